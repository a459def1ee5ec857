// The reader on hand-built files: golden layouts read back field by field,
// and a table of damaged files, each reported at its offset.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "damaged_files.h"
#include "format/layout.h"
#include "kts_io/Reader.h"
#include "support.h"
#include "support/file_bytes.h"

namespace {

using kts_test::Bytes;
using kts_test::componentHead;
using kts_test::componentRecord;
using kts_test::datatypeRecord;
using kts_test::joinBytes;
using kts_test::put16;
using kts_test::put32;
using kts_test::putBytes;
using kts_test::putDouble;
using kts_test::requestRecord;
using kts_test::set16;
using kts_test::set32;
using kts_test::set64;
using kts_test::treeEpilogue;
using kts_test::treePrologue;
using kts_test::valuesSection;
using qsn::kts::Component;
using qsn::kts::Reader;
using qsn::kts::ReadError;
using qsn::kts::ReadMode;
using qsn::kts::ValueType;
namespace layout = qsn::kts::layout;

// Header with zero slots: magic line, fixed fields, subcase table, slots.
Bytes header(const std::vector<std::string>& names) {
  // One zero per name, so the header already has its final length and later offsets do not move
  // when a slot is filled. A slot left at zero marks a subcase never written.
  return kts_test::fileHeader(names, std::vector<uint64_t>(names.size(), 0));
}

// Sets slot k to the file's current length, then appends the subcase.
void appendSubcase(Bytes& file, const std::vector<std::string>& names, std::size_t k,
                   const Bytes& subcase) {
  // The slot must be set before the bytes go in, while file.size() is still the offset where the
  // subcase will begin. With the single name "S" the table starts at 84 + 2 + 1 + 4 = 91, and slot
  // 0 receives 91 + 8 = 99, the end of the header.
  set64(file, kts_test::offsetTableStart(names) + layout::kOffsetSlotBytes * k, file.size());
  putBytes(file, subcase);
}

// One datatype with one request and one component; {0, 0} ties the values to the first request and
// the first component. The length is 4 + 22 + (38 + d) + (10 + r) + (23 + c) + 8 per value + 4,
// with d, r and c the name lengths: 112 bytes for "D", "R", "X" and one value.
Bytes oneSeriesSubcase(const std::string& d, const std::string& r, const std::string& c,
                       const std::vector<double>& values) {
  return kts_test::goldenSubcase({{d, {r}, {c}, {{{0, 0}, values}}}});
}

// A written subcase whose tree has no datatypes. It still takes up bytes and needs a nonzero slot,
// unlike a subcase never written.
Bytes emptySubcase() { return kts_test::goldenSubcase({}); }

// Where the fields of twoSubcaseFile() begin. As built: the header's slots
// at 108 and 116; subcase 0 at 124 (tree text 128, largest count 130,
// datatype count 142, total request count 146); datatype record 150 (text
// count 157, request count 177, component count 181, request form 185);
// request 189; component 200 (reference tag 211, value count 212, element
// size 216, values 224); epilogue 240; subcase 1 at 244; end 274.
struct TwoSubcaseFields {
  // The members here are absolute offsets into the file, not the values stored there, so a test
  // can damage a field and expect the fault at the same number.
  kts_test::HeaderFields header;
  // Also the least length a cut file needs before salvaging can open it.
  uint64_t headerEnd = 0;
  uint64_t subcase[2] = {};  // each begins with its value record count
  uint64_t largestCount = 0;
  uint64_t datatypeCount = 0;
  uint64_t totalRequestCount = 0;
  uint64_t datatype = 0;
  uint64_t datatypeTextCount = 0;
  uint64_t requestCount = 0;
  uint64_t componentCount = 0;
  uint64_t requestForm = 0;
  uint64_t referenceTag = 0;
  uint64_t valueCount = 0;
  uint64_t elementSize = 0;
  // The epilogue begins with this count, so its offset is also where the epilogue begins.
  uint64_t keyRecordCount = 0;
  // One past the last byte, which makes it the file size and the offset at which surplus bytes are
  // reported.
  uint64_t end = 0;
};

// Header of "Load A" and "Load B"; subcase 0 holds D/R/X with 1.0 and 2.0
// (values section 4 bytes, tree 116), subcase 1 has an empty tree (30 bytes
// in all). *at receives where the fields begin.
Bytes twoSubcaseFile(TwoSubcaseFields* at = nullptr) {
  TwoSubcaseFields f;
  kts_test::PrologueFields prologue;
  kts_test::DatatypeFields datatype;
  kts_test::ComponentFields component;
  // The slots start as zeros because the subcase offsets are known only once the parts are
  // appended; they are filled in below.
  Bytes b = kts_test::fileHeader({"Load A", "Load B"}, {0, 0}, &f.header);
  // Appends a part and returns where it begins.
  const auto append = [&b](const Bytes& part) {
    // Taken before the append, when the size is still the offset of the new part.
    const uint64_t start = b.size();
    putBytes(b, part);
    return start;
  };
  f.headerEnd = b.size();
  f.subcase[0] = append(valuesSection());
  // The arguments must agree with the records that follow: longest series 2 (X has two values), 1
  // datatype, 1 request. The reader checks these totals against the tree.
  const uint64_t tree = append(treePrologue(2, 1, 1, &prologue));
  f.datatype = append(datatypeRecord("D", 1, 1, &datatype));
  append(requestRecord("R"));
  const uint64_t x = append(componentRecord("X", {1.0, 2.0}, &component));
  f.keyRecordCount = append(treeEpilogue());
  f.subcase[1] = append(emptySubcase());
  f.end = b.size();
  // Slots must hold the exact start of their subcases, 124 and 244 here, since the reader accepts
  // no gap between one subcase and the next.
  set64(b, f.header.offsetTable, f.subcase[0]);
  set64(b, f.header.offsetTable + layout::kOffsetSlotBytes, f.subcase[1]);

  // The builders report fields relative to their own part, so the part's start is added: the tree
  // begins at 128 and its largest count lies 2 bytes in, at 130. In the same way the text count is
  // 150 + 7 = 157 and the reference tag 200 + 11 = 211.
  f.largestCount = tree + prologue.largestCount;
  f.datatypeCount = tree + prologue.datatypeCount;
  f.totalRequestCount = tree + prologue.totalRequestCount;
  f.datatypeTextCount = f.datatype + datatype.textCount;
  f.requestCount = f.datatype + datatype.requestCount;
  f.componentCount = f.datatype + datatype.componentCount;
  f.requestForm = f.datatype + datatype.requestForm;
  f.referenceTag = x + component.referenceTag;
  f.valueCount = x + component.valueCount;
  f.elementSize = x + component.elementSize;
  // Callers that need just the bytes pass no pointer.
  if (at) *at = f;
  return b;
}

// The reader keeps pointers into b instead of copying the values, so b must outlive the use of r's
// components. The default mode is Salvage; tests that expect a failure on damage past the header
// must ask for Strict.
bool openBytes(Reader& r, const Bytes& b, ReadMode mode = ReadMode::Salvage) {
  return r.openMemory(b.data(), b.size(), mode);
}

void writeFile(const std::string& path, const Bytes& b) {
  // Binary mode keeps bytes of value 10 from being expanded on platforms that translate line ends,
  // which would shift the offsets after them. The stream is flushed and closed when the function
  // returns, before a test opens the path.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(ReaderGolden, TwoSubcasesOfSixByteNames) {
  const Bytes f = twoSubcaseFile();
  ASSERT_EQ(f.size(), 274u);
  Reader r;
  ASSERT_TRUE(openBytes(r, f)) << r.error().describe();
  EXPECT_EQ(r.version(), "10.01");
  EXPECT_EQ(r.fileSize(), 274u);
  EXPECT_EQ(r.headerSize(), 124u);
  ASSERT_EQ(r.subcases().size(), 2u);

  const qsn::kts::Subcase& s0 = r.subcases()[0];
  EXPECT_EQ(s0.name, "Load A");
  EXPECT_TRUE(s0.written);
  EXPECT_EQ(s0.offset, 124u);
  // Ends where subcase 1 begins; the four epilogue bytes at 240 belong to subcase 0.
  EXPECT_EQ(s0.end, 244u);
  EXPECT_EQ(s0.largestCount, 2);
  EXPECT_EQ(s0.factor, 1.0);
  ASSERT_EQ(s0.datatypes.size(), 1u);
  const qsn::kts::Datatype& d = s0.datatypes[0];
  EXPECT_EQ(d.name, "D");
  EXPECT_EQ(d.offset, 150u);  // 124 + 4 values section + 22 prologue
  EXPECT_EQ(d.componentCount, 1);
  ASSERT_EQ(d.requests.size(), 1u);
  EXPECT_EQ(d.requests[0].name, "R");
  EXPECT_EQ(d.requests[0].offset, 189u);  // + 39
  ASSERT_EQ(d.requests[0].components.size(), 1u);
  const Component& c = d.requests[0].components[0];
  EXPECT_EQ(c.name, "X");
  EXPECT_EQ(c.offset, 200u);        // + 11
  EXPECT_EQ(c.valuesOffset, 224u);  // + 24
  EXPECT_EQ(c.count, 2);
  EXPECT_EQ(c.elementSize, 8);
  EXPECT_EQ(c.floatFlag, 1);
  EXPECT_EQ(c.type, ValueType::Float64);
  // Compares addresses, not content: the values are viewed in place in the caller's buffer.
  EXPECT_EQ(c.bytes, f.data() + 224);
  EXPECT_EQ(c.values(), (std::vector<double>{1.0, 2.0}));

  const qsn::kts::Subcase& s1 = r.subcases()[1];
  EXPECT_EQ(s1.name, "Load B");
  EXPECT_EQ(s1.offset, 244u);
  EXPECT_EQ(s1.end, 274u);
  EXPECT_TRUE(s1.datatypes.empty());
  EXPECT_EQ(r.seriesCount(), 1u);
  EXPECT_EQ(r.valueCount(), 2u);
  // Lookups return the address of the stored element, not a copy, which is why pointers are
  // compared here and for the component below.
  EXPECT_EQ(r.findSubcase("Load B"), &s1);
  EXPECT_EQ(s0.findDatatype("D")->findRequest("R")->findComponent("X"), &c);
  EXPECT_EQ(r.findSubcase("Load C"), nullptr);
}

TEST(ReaderGolden, MappedFileReadsLikeMemory) {
  const std::string path = kts_test::tempPath("two.kts");
  writeFile(path, twoSubcaseFile());
  Reader r;
  ASSERT_TRUE(r.open(path)) << r.error().describe();
  ASSERT_EQ(r.subcases().size(), 2u);
  EXPECT_EQ(r.subcases()[0].datatypes[0].requests[0].components[0].values(),
            (std::vector<double>{1.0, 2.0}));
  // Moving keeps the mapping and every view into it.
  Reader moved = std::move(r);
  // The name and the values are read through the new owner, so the mapping must have changed hands
  // without being released.
  EXPECT_EQ(moved.subcases()[1].name, "Load B");
  EXPECT_EQ(moved.subcases()[0].datatypes[0].requests[0].components[0].value(1), 2.0);
}

TEST(ReaderGolden, EveryValueType) {
  const std::vector<std::string> names = {"S"};
  Bytes f = header(names);
  // Five components share one request, and the largest count of 2 covers each of them: four series
  // hold two values, i32 holds one.
  Bytes s = joinBytes({valuesSection(), treePrologue(2, 1, 1), datatypeRecord("Types", 1, 5),
                       requestRecord("R"), componentRecord("f64", {-1.5, 1e300}),
                       componentHead("f32", 2, 4, 1)});
  float f32[2] = {0.1f, -3.0f};
  // The floats are appended as raw bytes, two of 4 bytes each, because their object representation
  // already matches the file.
  const auto* p = reinterpret_cast<const uint8_t*>(f32);
  s.insert(s.end(), p, p + 8);  // the host is little-endian, as the format
  putBytes(s, componentHead("u8", 2, 1, 0));
  s.insert(s.end(), {0, 255});
  putBytes(s, componentHead("i16", 2, 2, 0));
  // As a signed 16-bit number 0x8000 is -32768, so a reader that took the type for unsigned would
  // return 32768 and fail.
  put16(s, 0x8000);
  put16(s, 7);
  putBytes(s, componentHead("i32", 1, 4, 0));
  put32(s, -100000);
  putBytes(s, treeEpilogue());
  appendSubcase(f, names, 0, s);

  Reader r;
  ASSERT_TRUE(openBytes(r, f)) << r.error().describe();
  const auto& cs = r.subcases()[0].datatypes[0].requests[0].components;
  ASSERT_EQ(cs.size(), 5u);
  // Rows stand in the order in which the components were appended, since the loop pairs them by
  // index. The float32 row expects double(0.1f), not 0.1: widening a float keeps its rounding
  // error, so the two differ.
  const struct {
    ValueType type;
    const char* typeName;
    std::vector<double> values;
  } expected[] = {
      {ValueType::Float64, "float64", {-1.5, 1e300}},
      {ValueType::Float32, "float32", {double(0.1f), -3.0}},
      {ValueType::UInt8, "uint8", {0, 255}},
      {ValueType::Int16, "int16", {-32768, 7}},
      {ValueType::Int32, "int32", {-100000}},
  };
  for (std::size_t i = 0; i < cs.size(); ++i) {
    SCOPED_TRACE(std::string(cs[i].name));
    EXPECT_EQ(cs[i].type, expected[i].type);
    EXPECT_STREQ(qsn::kts::valueTypeName(cs[i].type), expected[i].typeName);
    EXPECT_EQ(cs[i].values(), expected[i].values);
  }
}

TEST(ReaderGolden, ValueTypeTable) {
  // Neither field decides the type alone: 4 bytes are Float32 with flag 1 but Int32 with flag 0. A
  // flag of -1 counts as a float flag too. Sizes without a type, such as 0, -8 or 16, must be
  // refused.
  const struct {
    int32_t size, flag;
    bool known;
    ValueType type;
  } table[] = {
      {8, 1, true, ValueType::Float64}, {8, -1, true, ValueType::Float64},
      {4, 1, true, ValueType::Float32}, {1, 0, true, ValueType::UInt8},
      {2, 0, true, ValueType::Int16},   {4, 0, true, ValueType::Int32},
      {8, 0, false, {}},                {1, 1, false, {}},
      {2, 1, false, {}},                {0, 0, false, {}},
      {-8, 1, false, {}},               {16, 1, false, {}},
  };
  for (const auto& row : table) {
    ValueType type = ValueType::Float64;
    EXPECT_EQ(qsn::kts::valueTypeOf(row.size, row.flag, type), row.known)
        << row.size << "/" << row.flag;
    // For an unknown pair just the return value counts; what the out parameter holds then is left
    // open.
    if (row.known) {
      EXPECT_EQ(type, row.type);
    }
  }
}

// Every request lists every component of its datatype; a datatype without
// requests lists none, one without components lists bare requests.
TEST(ReaderGolden, RequestsTimesComponents) {
  const std::vector<std::string> names = {"S"};
  Bytes f = header(names);
  // The prologue announces 3 datatypes and 2 + 0 + 2 = 4 requests over A, B and C. The largest
  // count is 1 because x has one value and y none.
  Bytes s = joinBytes({valuesSection(), treePrologue(1, 3, 4), datatypeRecord("A", 2, 2)});
  for (const char* r : {"r0", "r1"}) {
    putBytes(s,
             joinBytes({requestRecord(r), componentRecord("x", {1.0}), componentRecord("y", {})}));
  }
  // B announces 3 components, yet no component records follow it, since components are stored
  // under requests and B has none. C is the reverse case, two requests with nothing beneath them.
  putBytes(s, joinBytes({datatypeRecord("B", 0, 3), datatypeRecord("C", 2, 0), requestRecord("c0"),
                         requestRecord("c1"), treeEpilogue()}));
  appendSubcase(f, names, 0, s);

  Reader r;
  ASSERT_TRUE(openBytes(r, f)) << r.error().describe();
  const auto& ds = r.subcases()[0].datatypes;
  ASSERT_EQ(ds.size(), 3u);
  ASSERT_EQ(ds[0].requests.size(), 2u);
  EXPECT_EQ(ds[0].requests[1].name, "r1");
  ASSERT_EQ(ds[0].requests[1].components.size(), 2u);
  EXPECT_EQ(ds[0].requests[1].components[1].name, "y");
  EXPECT_EQ(ds[0].requests[1].components[1].count, 0);
  EXPECT_EQ(ds[1].componentCount, 3);
  EXPECT_TRUE(ds[1].requests.empty());
  ASSERT_EQ(ds[2].requests.size(), 2u);
  EXPECT_TRUE(ds[2].requests[0].components.empty());
  // Series are requests times components, summed over the datatypes: 2 x 2 + 0 x 3 + 2 x 0 = 4.
  // The empty y blocks count as series but add no values.
  EXPECT_EQ(r.seriesCount(), 4u);
  EXPECT_EQ(r.valueCount(), 2u);
}

TEST(ReaderGolden, SlotsHoldingZeroAreSubcasesNeverWritten) {
  const std::vector<std::string> names = {"First", "Second", "Third"};
  Bytes f = header(names);
  // Fills slot 0 and leaves slots 1 and 2 at zero. Zeros may stand only at the end of the table,
  // as slots are filled in write order.
  appendSubcase(f, names, 0, emptySubcase());
  Reader r;
  ASSERT_TRUE(openBytes(r, f)) << r.error().describe();
  ASSERT_EQ(r.subcases().size(), 3u);
  EXPECT_TRUE(r.subcases()[0].written);
  for (std::size_t k : {1u, 2u}) {
    EXPECT_EQ(r.subcases()[k].name, names[k]);
    EXPECT_FALSE(r.subcases()[k].written);
    EXPECT_EQ(r.subcases()[k].offset, 0u);
  }
}

TEST(ReaderGolden, HeaderWithoutSubcases) {
  // No subcase declared: an 84-byte header, no table, no slots.
  Reader r;
  Bytes f = header({});
  ASSERT_EQ(f.size(), 84u);
  ASSERT_TRUE(openBytes(r, f, ReadMode::Strict)) << r.error().describe();
  EXPECT_TRUE(r.subcases().empty());
  EXPECT_TRUE(r.unlistedSubcases().empty());
  // Data written without a subcase declared has no slot: unlisted subcases,
  // which are no damage.
  const Bytes s = oneSeriesSubcase("D", "R", "X", {4.0});
  const Bytes e = emptySubcase();
  // Plain appends, because there is no slot to set. The reader has to find these subcases by
  // walking on from the end of the header, each beginning where the one before it ended.
  f.insert(f.end(), s.begin(), s.end());
  f.insert(f.end(), e.begin(), e.end());
  ASSERT_TRUE(openBytes(r, f, ReadMode::Strict)) << r.error().describe();
  EXPECT_TRUE(r.problems().empty());
  ASSERT_EQ(r.unlistedSubcases().size(), 2u);
  const qsn::kts::Subcase& u0 = r.unlistedSubcases()[0];
  EXPECT_FALSE(u0.listed);
  EXPECT_TRUE(u0.written);
  EXPECT_EQ(u0.name, "");
  // Unlisted subcases are numbered among themselves from 0, in file order.
  EXPECT_EQ(u0.index, 0u);
  EXPECT_EQ(u0.offset, 84u);
  EXPECT_EQ(u0.end, 84u + s.size());
  EXPECT_EQ(u0.datatypes[0].requests[0].components[0].values(), std::vector<double>{4.0});
  EXPECT_EQ(r.unlistedSubcases()[1].offset, 84u + s.size());
  EXPECT_EQ(r.unlistedSubcases()[1].index, 1u);
  // The total takes in series of unlisted subcases, as no listed one exists here.
  EXPECT_EQ(r.seriesCount(), 1u);
  // Unlisted subcases carry an empty name, but a lookup by the empty name must not return one of
  // them.
  EXPECT_EQ(r.findSubcase(""), nullptr);
}

TEST(ReaderGolden, EmptyFile) {
  // What a Writer leaves when no subcase held data: no header, no subcases.
  Reader r;
  for (const ReadMode mode : {ReadMode::Salvage, ReadMode::Strict}) {
    // A null pointer is accepted together with length 0, in both modes.
    ASSERT_TRUE(r.openMemory(nullptr, 0, mode));
    EXPECT_EQ(r.fileSize(), 0u);
    EXPECT_EQ(r.headerSize(), 0u);
    EXPECT_EQ(r.version(), "");
    EXPECT_TRUE(r.subcases().empty());
    EXPECT_TRUE(r.problems().empty());
  }
  const std::string path = kts_test::tempPath("empty.kts");
  // POSIX mmap refuses a length of zero, so an empty file on disk is a case of its own beside the
  // empty buffer.
  writeFile(path, {});
  ASSERT_TRUE(r.open(path, ReadMode::Strict)) << r.error().describe();
  // An empty file counts as open; having no subcases does not mean that nothing is open.
  EXPECT_TRUE(r.isOpen());
  EXPECT_TRUE(r.subcases().empty());
  std::remove(path.c_str());
}

TEST(ReaderGolden, IoErrors) {
  Reader r;
  const std::string missing = kts_test::tempPath("missing.kts");
  EXPECT_FALSE(r.open(missing));
  EXPECT_EQ(r.error().kind, ReadError::Kind::Io);
  // rfind(text, 0) can match only at position 0, so comparing the result with 0 tests for a
  // prefix. The rest of the message comes from the system and is not compared.
  EXPECT_EQ(r.error().describe().rfind(missing + ": ", 0), 0u) << r.error().describe();
  // A folder exists but cannot be read as a file, and must give an Io error, not a Format one.
  EXPECT_FALSE(r.open(kts_test::processTempDir()));
  EXPECT_EQ(r.error().kind, ReadError::Kind::Io);
}

TEST(ReaderGolden, ReopenReplacesTheFile) {
  Reader r;
  const Bytes f = twoSubcaseFile();
  ASSERT_TRUE(openBytes(r, f));
  // Ten zero bytes do not hold the magic line, so even the default salvage mode refuses them.
  const Bytes bad(10, 0);
  EXPECT_FALSE(openBytes(r, bad));
  // A failed open must also drop the subcases of the file opened before; their views would
  // otherwise outlast it.
  EXPECT_TRUE(r.subcases().empty());
  ASSERT_TRUE(openBytes(r, f));
  EXPECT_EQ(r.subcases().size(), 2u);
  r.close();
  EXPECT_FALSE(r.isOpen());
  EXPECT_EQ(r.fileSize(), 0u);
}

// Each fault of twoSubcaseFile() (its offsets at TwoSubcaseFields) is
// reported at the field it lies in.
TEST(ReaderDamage, FirstFaultWithItsOffset) {
  TwoSubcaseFields at;
  const Bytes sound = twoSubcaseFile(&at);
  // The offset just past the version text. sizeof counts the terminating zero of kVersion, hence
  // the - 1.
  const uint64_t magicText = layout::kMagicPrefixSize + sizeof layout::kVersion - 1;
  const uint64_t slot0 = at.header.offsetTable;
  const uint64_t slot1 = slot0 + layout::kOffsetSlotBytes;
  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
    // Where the reader notices the fault, which need not be the field that was damaged. A huge
    // component count is reported at the request count, because the check covers both: 1 request x
    // (10 + 23 x 2147483647) = 49392123891 bytes. A zero in slot 0 is reported at slot 1, the
    // first written slot after it.
    uint64_t offset;
    const char* message;  // the start of the message
  } table[] = {
      {"not a KTS file", [](Bytes& b) { b[0] = 'X'; }, 0,
       "expected the magic line \"QUILLSCOPE EXTERNAL XY READER 10.01\": not a KTS file"},
      {"another version", [](Bytes& b) { std::memcpy(&b[layout::kMagicPrefixSize], "09.00", 5); },
       layout::kMagicPrefixSize, "expected version 10.01, found \"09.00\""},
      {"text after the magic line", [&](Bytes& b) { b[magicText + 5] = 'x'; }, magicText + 5,
       "expected zero bytes after the magic line's text"},
      {"compressed", [](Bytes& b) { set32(b, layout::kCompressionFlagOffset, 1); },
       layout::kCompressionFlagOffset, "expected compression flag 0, found 1"},
      {"header marker", [](Bytes& b) { set16(b, layout::kHeaderMarkerOffset, 0x537C); },
       layout::kHeaderMarkerOffset, "expected header marker 31827 (0x7C53), found 21372"},
      {"format tag", [](Bytes& b) { b[layout::kFormatTagOffset + 3] = 'X'; },
       layout::kFormatTagOffset, "expected format tag \"BNRY\", found \"BNRX\""},
      {"default element size", [](Bytes& b) { set32(b, layout::kDefaultElementSizeOffset, 4); },
       layout::kDefaultElementSizeOffset, "expected default element size 8, found 4"},
      {"negative subcase count", [](Bytes& b) { set32(b, layout::kSubcaseCountOffset, -1); },
       layout::kSubcaseCountOffset, "expected a subcase count of 0 or more, found -1"},
      {"subcase count past the end",
       [](Bytes& b) { set32(b, layout::kSubcaseCountOffset, 0x7FFFFFFF); },
       layout::kSubcaseCountOffset,
       "subcase count 2147483647 needs at least 30064771058 bytes, only 190 are left"},
      {"subcase text count past the end",
       [&](Bytes& b) { set32(b, at.header.textCounts[0], 0x7FFFFFFF); }, at.header.textCounts[0],
       "subcase text count 2147483647 needs at least"},
      {"subcase name past the end", [&](Bytes& b) { set16(b, at.header.names[1], 0xFFFF); },
       at.header.names[1],
       "expected subcase name of 65535 bytes, found only 176 bytes before the end of the file"},
      {"slot into the header", [&](Bytes& b) { set64(b, slot0, 100); }, slot0,
       "slot 0 points into the header (offset 100, the header ends at 124)"},
      {"slot past the end", [&](Bytes& b) { set64(b, slot1, uint64_t(1) << 40); }, slot1,
       "slot 1 points past the end of the file (offset 1099511627776, the file has 274 bytes)"},
      {"slot at the end", [&](Bytes& b) { set64(b, slot1, at.end); }, slot1,
       "slot 1 points past the end of the file"},
      {"gap before a subcase", [&](Bytes& b) { set64(b, slot1, at.subcase[1] + 1); }, slot1,
       "expected slot 1 to hold 244 (the end of subcase 0), found 245"},
      {"first subcase not after the header", [&](Bytes& b) { set64(b, slot0, at.subcase[0] + 4); },
       slot0, "expected slot 0 to hold 124 (the end of the header), found 128"},
      {"written slot after a zero slot", [&](Bytes& b) { set64(b, slot0, 0); }, slot1,
       "expected slot 1 to hold 0 like slot 0 before it (slots are filled in write order), "
       "found 244"},
      {"value records", [&](Bytes& b) { set32(b, at.subcase[0], 1); }, at.subcase[0],
       "expected value record count 0, found 1 (in subcase 0 \"Load A\")"},
      {"largest count", [&](Bytes& b) { set32(b, at.largestCount, 3); }, at.largestCount,
       "expected largest count 2 (the longest series), found 3 (in subcase 0 \"Load A\")"},
      {"datatype count past the end", [&](Bytes& b) { set32(b, at.datatypeCount, 0x7FFFFFFF); },
       at.datatypeCount,
       "datatype count 2147483647 needs at least 81604378586 bytes, only 128 are left"},
      {"total request count", [&](Bytes& b) { set32(b, at.totalRequestCount, 2); },
       at.totalRequestCount,
       "expected total request count 1 (the requests of all datatypes), found 2"},
      {"datatype name past the end", [&](Bytes& b) { set16(b, at.datatype, 60000); }, at.datatype,
       "expected datatype name of 60000 bytes, found only 122 bytes before the end of the file "
       "(in subcase 0 \"Load A\")"},
      {"negative text count", [&](Bytes& b) { set32(b, at.datatypeTextCount, -1); },
       at.datatypeTextCount,
       "expected a datatype text count of 0 or more, found -1 (in subcase 0 \"Load A\", "
       "datatype \"D\")"},
      {"request count past the end", [&](Bytes& b) { set32(b, at.requestCount, 0x7FFFFFFF); },
       at.requestCount, "request count 2147483647 needs at least"},
      {"component count past the end", [&](Bytes& b) { set32(b, at.componentCount, 0x7FFFFFFF); },
       at.requestCount,
       "request count 1 with 2147483647 components needs at least 49392123891 bytes"},
      {"request form", [&](Bytes& b) { set32(b, at.requestForm, 1); }, at.requestForm,
       "expected request form 0 (requests with names), found 1"},
      {"reference tag", [&](Bytes& b) { b[at.referenceTag] = 1; }, at.referenceTag,
       "expected reference tag 0, found 1 (in subcase 0 \"Load A\", datatype \"D\", "
       "request \"R\", component \"X\")"},
      {"value count past the end", [&](Bytes& b) { set32(b, at.valueCount, 0x7FFFFFFF); },
       at.valueCount,
       "value count 2147483647 needs 17179869176 bytes of values, only 50 are left in the file "
       "(in subcase 0 \"Load A\", datatype \"D\", request \"R\", component \"X\")"},
      {"negative value count", [&](Bytes& b) { set32(b, at.valueCount, -1); }, at.valueCount,
       "expected a value count of 0 or more, found -1"},
      {"no value type", [&](Bytes& b) { set32(b, at.elementSize, 3); }, at.elementSize,
       "expected an element size and float flag of a value type (8 and 1, 4 and 1, 1 and 0, "
       "2 and 0, 4 and 0), found 3 and 1"},
      {"key records past the end", [&](Bytes& b) { set32(b, at.keyRecordCount, 0x7FFFFFFF); },
       at.keyRecordCount, "key record count 2147483647 needs at least"},
      {"bytes after the last subcase", [](Bytes& b) { putBytes(b, {1, 2, 3}); }, at.end,
       "expected end of file after the last subcase, found 3 more bytes"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    // Each row damages a fresh copy, so faults do not add up.
    Bytes f = sound;
    row.damage(f);
    Reader r;
    ASSERT_FALSE(openBytes(r, f, ReadMode::Strict));
    EXPECT_EQ(r.error().kind, ReadError::Kind::Format);
    EXPECT_EQ(r.error().offset, row.offset);
    // Rows give just the start of a message, so long texts may stop before their numbers or the
    // "(in subcase ...)" part.
    EXPECT_EQ(r.error().message.rfind(row.message, 0), 0u) << r.error().message;
    // Strict mode keeps nothing after a fault, not even the subcases that were read before it.
    EXPECT_TRUE(r.subcases().empty());
    // Salvaging reports the same fault first, unless it lies in the header.
    if (openBytes(r, f)) {
      ASSERT_FALSE(r.problems().empty());
      EXPECT_EQ(r.problems()[0].offset, row.offset);
      EXPECT_EQ(r.problems()[0].message, r.problems()[0].message);
      EXPECT_EQ(r.problems()[0].message.rfind(row.message, 0), 0u) << r.problems()[0].message;
    } else {
      // Holds in one direction: a file that cannot be salvaged must have its fault before offset
      // 124. It does not say that each fault below 124, a slot's for instance, prevents salvaging.
      EXPECT_LT(row.offset, at.headerEnd);
      EXPECT_EQ(r.error().offset, row.offset);
    }
  }
}

TEST(ReaderDamage, TruncatedAtEveryLength) {
  TwoSubcaseFields at;
  const Bytes f = twoSubcaseFile(&at);
  // Starts at 1 because a file of 0 bytes is valid and opens without problems. The full length is
  // left out, being the sound file.
  for (std::size_t n = 1; n < f.size(); ++n) {
    SCOPED_TRACE(n);
    // A copy of exactly n bytes, so that a read past them is caught by the
    // address sanitizer as well as by the reader.
    const Bytes cut(f.begin(), f.begin() + std::ptrdiff_t(n));
    Reader r;
    ASSERT_FALSE(openBytes(r, cut, ReadMode::Strict));
    EXPECT_EQ(r.error().kind, ReadError::Kind::Format);
    // Equality is allowed: a field missing at the cut is reported at offset n itself, one past the
    // last byte.
    EXPECT_LE(r.error().offset, n);
    // Salvaging needs the header; then subcase 0 is kept once it is whole.
    ASSERT_EQ(openBytes(r, cut), n >= at.headerEnd) << r.error().describe();
    if (n < at.headerEnd) continue;
    // Subcase 0 ends where subcase 1 begins, at 244. Cuts from 124 to 243 bytes damage both
    // subcases and give 2 problems; cuts from 244 to 273 damage just the second and give 1.
    const bool firstWhole = n >= at.subcase[1];
    EXPECT_EQ(r.subcases()[0].damaged, !firstWhole);
    // A damaged subcase offers no datatypes at all, even where part of its tree could be read.
    EXPECT_EQ(r.subcases()[0].datatypes.size(), firstWhole ? 1u : 0u);
    EXPECT_TRUE(r.subcases()[1].damaged);
    EXPECT_EQ(r.problems().size(), firstWhole ? 1u : 2u);
    for (const qsn::kts::Problem& p : r.problems()) EXPECT_LE(p.offset, n);
  }
}

class ReaderSalvage : public kts_test::LibraryTest {};

TEST_F(ReaderSalvage, EveryIntactSubcaseIsKept) {
  const Bytes sound = kts_test::tenSubcaseFile();
  for (const kts_test::DamagedFile& row : kts_test::damagedFiles()) {
    SCOPED_TRACE(row.what);
    Reader r;
    ASSERT_EQ(openBytes(r, row.bytes), row.opens) << r.error().describe();
    // Strict mode must open exactly those files that salvaging opens without a problem.
    const bool sound = row.opens && row.problems == 0;
    Reader strict;
    EXPECT_EQ(openBytes(strict, row.bytes, ReadMode::Strict), sound);
    if (!row.opens) {
      EXPECT_EQ(r.error().message.rfind(row.firstProblem, 0), 0u) << r.error().message;
      // Without an open file there are no subcases or problems left to compare.
      continue;
    }
    ASSERT_EQ(r.problems().size(), row.problems);
    if (row.problems != 0) {
      EXPECT_EQ(r.problems()[0].message.rfind(row.firstProblem, 0), 0u)
          << r.problems()[0].describe();
      // Strict mode stops at the very fault that salvaging lists first, with the same offset and
      // text.
      EXPECT_EQ(strict.error().offset, r.problems()[0].offset);
      EXPECT_EQ(strict.error().message, r.problems()[0].message);
    }
    for (const qsn::kts::Problem& p : r.problems()) {
      EXPECT_LE(p.offset, row.bytes.size());
      // A null subcase means that the problem is not tied to a listed one, so there is nothing to
      // check as damaged.
      if (p.subcase == nullptr) continue;
      EXPECT_TRUE(p.subcase->damaged);
      EXPECT_TRUE(p.subcase->datatypes.empty());
      // The pointer must lead into the reader's own list, at the position its index names, and not
      // to a copy.
      EXPECT_EQ(&r.subcases()[p.subcase->index], p.subcase);
      // The message names the subcase it costs.
      const std::string name = "subcase " + std::to_string(p.subcase->index) + " \"" +
                               std::string(p.subcase->name) + "\"";
      EXPECT_NE(p.message.find(name), std::string::npos) << p.message;
    }
    std::size_t intact = 0;
    for (const qsn::kts::Subcase& s : r.subcases()) {
      if (!s.written || s.damaged) continue;
      // Guards the index into row.intact below; an assertion that fails here ends the test before
      // a read past the list.
      ASSERT_LT(intact, row.intact.size());
      EXPECT_EQ(s.index, row.intact[intact++]);
      // Subcase k holds X = {k + 1, k + 1.5} (and, in the file of ten, Y).
      const double k = double(s.index + 1);
      const qsn::kts::Request& req = s.datatypes.at(0).requests.at(0);
      EXPECT_EQ(req.components.at(0).values(), (std::vector<double>{k, k + 0.5}));
    }
    // The loop proves that no unexpected subcase was kept; this proves that none is missing.
    EXPECT_EQ(intact, row.intact.size());
    ASSERT_EQ(r.unlistedSubcases().size(), row.unlisted);
    for (const qsn::kts::Subcase& s : r.unlistedSubcases()) {
      // No names identify unlisted subcases, so their values do: with firstUnlisted = 4, index 1
      // must hold {5, 5.5}.
      const double k = row.firstUnlisted + double(s.index);
      EXPECT_EQ(s.datatypes.at(0).requests.at(0).components.at(0).values(),
                (std::vector<double>{k, k + 0.5}));
    }
  }
}

// The second subcase begins past 4 GiB. The first one's values are a hole
// of a sparse file, and the reader never touches them.
TEST(ReaderLarge, SubcaseBeyondFourGiB) {
#ifdef _WIN32
  // The st_blocks field used below to check for sparseness is not part of stat on Windows.
  GTEST_SKIP() << "needs a sparse file";
#else
  const std::vector<std::string> names = {"Big", "After"};
  // Fits a 32-bit count, while 8 x 600000000 = 4800000000 bytes exceeds 4294967296, so sizes and
  // offsets must be computed in 64 bits.
  const int32_t n = 600000000;  // 4.8 GB of values
  Bytes head = header(names);
  const uint64_t s0 = head.size();
  const uint64_t slots = kts_test::offsetTableStart(names);
  set64(head, slots, s0);
  // Written as far as the component's head only; the values that it announces come from the hole
  // and from tail.
  putBytes(head, joinBytes({valuesSection(), treePrologue(n, 1, 1), datatypeRecord("D", 1, 1),
                            requestRecord("R"), componentHead("X", n, 8, 1)}));
  const uint64_t valuesAt = head.size();
  // The values are followed by the 4-byte epilogue. Here the header ends at 120 and the values
  // begin at 120 + 4 + 22 + 39 + 11 + 24 = 220, so s1 is 220 + 4800000000 + 4 = 4800000224.
  const uint64_t s1 = valuesAt + 8 * uint64_t(n) + 4;
  ASSERT_GT(s1, uint64_t(1) << 32);
  // Both slots must be set before head is written, as the file is not patched afterwards.
  set64(head, slots + layout::kOffsetSlotBytes, s1);
  Bytes tail;
  putDouble(tail, 7.5);  // the last value of X
  putBytes(tail, treeEpilogue());
  const Bytes after = oneSeriesSubcase("Displacement", "Node 1", "Z", {-1.0, 0.5});
  tail.insert(tail.end(), after.begin(), after.end());

  const std::string path = kts_test::tempPath("large.kts");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    // Seeks to 8 bytes before the end of the values, where 7.5 goes. The skipped range is never
    // written and reads as zeros; on a file system with sparse files it takes no space.
    out.seekp(std::streamoff(valuesAt + 8 * uint64_t(n) - 8));
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
    ASSERT_TRUE(out.good());
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // st_blocks counts units of 512 bytes. The written parts need far less than 64 MiB, so more than
  // that means the hole was filled with real blocks.
  if (uint64_t(st.st_blocks) * 512 > (uint64_t(64) << 20)) {
    // Must come before the skip, which returns from the test and would leave several gigabytes
    // behind.
    std::remove(path.c_str());
    GTEST_SKIP() << "the temporary folder does not keep files sparse";
  }

  Reader r;
  ASSERT_TRUE(r.open(path)) << r.error().describe();
  EXPECT_EQ(r.fileSize(), s1 + after.size());
  const Component& x = r.subcases()[0].datatypes[0].requests[0].components[0];
  EXPECT_EQ(x.count, n);
  EXPECT_EQ(x.valuesOffset, valuesAt);
  // Reads a single element at the far end of the block. Calling values() instead would build a
  // vector of 4.8 GB.
  EXPECT_EQ(x.value(uint64_t(n) - 1), 7.5);
  EXPECT_EQ(r.subcases()[1].offset, s1);
  const Component& z = r.subcases()[1].datatypes[0].requests[0].components[0];
  EXPECT_EQ(z.name, "Z");
  // Values section 4, prologue 22, datatype 38 plus 12 for "Displacement", request 10 + 6 for
  // "Node 1", component head 23 + 1 for "Z": 116 bytes after s1.
  EXPECT_EQ(z.valuesOffset, s1 + 4 + 22 + 38 + 12 + 16 + 24);
  EXPECT_EQ(z.values(), (std::vector<double>{-1.0, 0.5}));
  // Closing first releases the mapping, so the removal can free the disk space at once.
  r.close();
  std::remove(path.c_str());
#endif
}

}  // namespace
