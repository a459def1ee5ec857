// File header: magic line, fixed fields, subcase table and offset table.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "format/format.h"
#include "model/model.h"
#include "support.h"

namespace {

using namespace qsn::kts;
using kts_test::Bytes;

// Bytes 0 to 83 of every header, with the subcase count n.
Bytes fixedFields(int32_t n) {
  const std::string magic = "QUILLSCOPE EXTERNAL XY READER 10.01";
  Bytes out(magic.begin(), magic.end());
  out.resize(64, 0);
  kts_test::put32(out, 0);       // compression flag
  kts_test::put16(out, 0x7C53);  // header marker
  for (char c : std::string("BNRY")) out.push_back(static_cast<uint8_t>(c));
  kts_test::put32(out, 8);        // default element size
  kts_test::putCounted(out, "");  // header text
  kts_test::put32(out, n);
  return out;
}

class HeaderTest : public kts_test::LibraryTest {
 protected:
  std::string path_ = kts_test::tempPath("header.kts");

  void open() { ktsCreateFile(path_.c_str()); }
  Bytes closeAndRead() {
    ktsCloseFile();
    return kts_test::readBytes(path_);
  }
};

TEST_F(HeaderTest, LayoutByDeclaredSubcases) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // declared through ktsCreateSubcase
    int32_t count;                   // subcaseCount when the header is written
    std::vector<ktsTextList> textLists;
    Bytes table;  // bytes from offset 84 up to the offset table
  };
  auto entry = [](const std::string& name, const ktsTextList& texts = {}) {
    Bytes out;
    kts_test::putCounted(out, name);
    kts_test::put32(out, static_cast<int32_t>(texts.size()));
    for (const std::string& t : texts) kts_test::putCounted(out, t);
    return out;
  };
  auto join = [](std::vector<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) kts_test::putBytes(out, p);
    return out;
  };
  const Case cases[] = {
      {"no subcases: 84 bytes", {}, 0, {}, {}},
      {"two six-byte names", {"Load 1", "Load 2"}, 2, {}, join({entry("Load 1"), entry("Load 2")})},
      {"empty name", {""}, 1, {}, join({entry("")})},
      {"count beyond the names", {"A"}, 2, {}, join({entry("A"), entry("")})},
      {"attached texts", {"A"}, 1, {{"xy", ""}}, join({entry("A", {"xy", ""})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    ktsState.subcaseNames = c.names;
    ktsState.subcaseCount = c.count;
    ktsState.subcaseTextLists = c.textLists;
    EXPECT_EQ(0, ktsWriteFileHeader(0));
    const int64_t tablePosition = 84 + static_cast<int64_t>(c.table.size());
    EXPECT_EQ(tablePosition, ktsState.offsetTablePosition);
    EXPECT_EQ(c.count, ktsState.offsetSlotCount);
    EXPECT_EQ(1, ktsState.headerWritten);

    Bytes expected = fixedFields(c.count);
    kts_test::putBytes(expected, c.table);
    expected.resize(expected.size() + 8 * static_cast<std::size_t>(c.count), 0);
    EXPECT_BYTES_EQ(expected, closeAndRead());
  }
}

TEST_F(HeaderTest, TwoSixByteSubcasesPutTheTableAt84AndTheSlotsAt108) {
  open();
  ASSERT_EQ(0, ktsCreateSubcase("Load 1"));
  ASSERT_EQ(0, ktsCreateSubcase("Load 2"));
  ktsWriteFileHeader(0);
  EXPECT_EQ(108, ktsState.offsetTablePosition);
  const Bytes bytes = closeAndRead();
  ASSERT_EQ(124u, bytes.size());
  const Bytes entry0{6, 0, 'L', 'o', 'a', 'd', ' ', '1', 0, 0, 0, 0};
  EXPECT_BYTES_EQ(entry0, Bytes(bytes.begin() + 84, bytes.begin() + 96));
  EXPECT_BYTES_EQ(Bytes(16, 0), Bytes(bytes.begin() + 108, bytes.end()));
}

TEST_F(HeaderTest, WrittenOncePerFile) {
  captureTrace();
  open();
  ktsCreateSubcase("A");
  takeTrace();
  ktsWriteFileHeader(0);
  EXPECT_EQ("ktsWriteFileHeader(delayed == 0)\nktsWriteFileHeader(exit)\n", takeTrace());

  // A subcase declared after the header is listed nowhere.
  ktsCreateSubcase("Late");
  takeTrace();
  ktsWriteFileHeader(0);
  EXPECT_EQ("ktsWriteFileHeader(delayed == 0)\n", takeTrace());

  Bytes expected = fixedFields(1);
  kts_test::putCounted(expected, "A");
  kts_test::put32(expected, 0);
  expected.resize(expected.size() + 8, 0);
  EXPECT_BYTES_EQ(expected, closeAndRead());
}

TEST_F(HeaderTest, EveryFileOfTheProcessGetsItsOwnHeader) {
  for (int file = 0; file < 2; ++file) {
    SCOPED_TRACE(file);
    open();
    ktsWriteFileHeader(0);
    EXPECT_BYTES_EQ(fixedFields(0), closeAndRead());
  }
}

// Output to standard output has no offset table and records no position.
TEST_F(HeaderTest, StandardOutputGetsNoOffsetTable) {
  FILE* const capture = std::tmpfile();
  ASSERT_NE(nullptr, capture);
  ktsState.outputStream = capture;
  ktsState.offsetTablePosition = 0;
  ktsState.offsetSlotCount = 0;
  ktsState.subcaseNames = {"Load 1"};
  ktsState.subcaseCount = 1;
  ktsWriteFileHeader(0);
  ktsState.outputStream = stdout;

  Bytes expected = fixedFields(1);
  kts_test::putCounted(expected, "Load 1");
  kts_test::put32(expected, 0);
  Bytes actual(expected.size() + 8, 0);
  std::fflush(capture);
  std::rewind(capture);
  actual.resize(std::fread(actual.data(), 1, actual.size(), capture));
  std::fclose(capture);
  EXPECT_BYTES_EQ(expected, actual);
  EXPECT_EQ(0, ktsState.offsetTablePosition);
  EXPECT_EQ(0, ktsState.offsetSlotCount);
  EXPECT_EQ(1, ktsState.headerWritten);
}

}  // namespace

namespace {

// A host that sets a locale with a decimal comma still gets "10.01".
TEST_F(HeaderTest, MagicLineIgnoresTheHostLocale) {
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      chosen = name;
      break;
    }
  }
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma on this machine";
  open();
  ktsWriteFileHeader(0);
  const Bytes bytes = closeAndRead();
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_BYTES_EQ(fixedFields(0), bytes);
}

}  // namespace
