// File header: magic line, fixed fields, subcase table and offset table.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "format/format.h"
#include "format/layout.h"
#include "model/model.h"
#include "support.h"
#include "support/file_bytes.h"

namespace {

using namespace qsn::kts;
using kts_test::Bytes;
using kts_test::headerFixedFields;

// Checks the bytes ktsWriteFileHeader produces and the progress record it leaves behind. A test
// opens a file, declares subcases through ktsCreateSubcase or sets them in the global ktsModel,
// writes the header, then closes and reads the file back. Subcases must be in place before the
// header is written, since the table is not extended later. In a named file the table is followed
// by one zeroed 8-byte offset slot per subcase.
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
  using kts_test::joinBytes;
  using kts_test::subcaseEntry;
  // With two six-byte names each entry takes 2 length bytes, 6 characters and 4 zero bytes, so the
  // table is 24 bytes long. A count above the number of names yields entries with an empty name.
  const Case cases[] = {
      {"no subcases: 84 bytes", {}, 0, {}, {}},
      {"two six-byte names", {"Load 1", "Load 2"}, 2, {},
       joinBytes({subcaseEntry("Load 1"), subcaseEntry("Load 2")})},
      {"empty name", {""}, 1, {}, joinBytes({subcaseEntry("")})},
      {"count beyond the names", {"A"}, 2, {}, joinBytes({subcaseEntry("A"), subcaseEntry("")})},
      {"attached texts", {"A"}, 1, {{"xy", ""}}, joinBytes({subcaseEntry("A", {"xy", ""})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    // The lists are set directly because some cases need a count that disagrees with the names, or
    // attached texts.
    ktsModel.subcases.subcaseNames = c.names;
    ktsModel.subcases.subcaseCount = c.count;
    ktsModel.subcases.subcaseTextLists = c.textLists;
    EXPECT_EQ(0, ktsWriteFileHeader(0));
    const int64_t tablePosition = int64_t(layout::kSubcaseTableOffset + c.table.size());
    EXPECT_EQ(tablePosition, ktsFileProgressNow().offsetTablePosition);
    EXPECT_EQ(c.count, ktsFileProgressNow().offsetSlotCount);
    EXPECT_EQ(1, ktsFileProgressNow().headerWritten);

    Bytes expected = headerFixedFields(c.count);
    kts_test::putBytes(expected, c.table);
    // Slots follow the count, not the names: {"A"} with count 2 still reserves 16 bytes.
    expected.resize(expected.size() + layout::kOffsetSlotBytes * std::size_t(c.count), 0);
    EXPECT_BYTES_EQ(expected, closeAndRead());
  }
}

TEST_F(HeaderTest, TwoSixByteSubcasesPutTheTableAt84AndTheSlotsAt108) {
  open();
  ASSERT_EQ(0, ktsCreateSubcase("Load 1"));
  ASSERT_EQ(0, ktsCreateSubcase("Load 2"));
  ktsWriteFileHeader(0);
  EXPECT_EQ(108, ktsFileProgressNow().offsetTablePosition);
  const Bytes bytes = closeAndRead();
  // 84 fixed bytes, two 12-byte entries and two 8-byte slots: 84 + 24 + 16 = 124.
  ASSERT_EQ(124u, bytes.size());
  const Bytes entry0{6, 0, 'L', 'o', 'a', 'd', ' ', '1', 0, 0, 0, 0};
  EXPECT_BYTES_EQ(entry0, Bytes(bytes.begin() + 84, bytes.begin() + 96));
  EXPECT_BYTES_EQ(Bytes(16, 0), Bytes(bytes.begin() + 108, bytes.end()));
}

TEST_F(HeaderTest, WrittenOncePerFile) {
  captureTrace();
  open();
  ktsCreateSubcase("A");
  // Drops the lines traced so far, so that the next comparison sees the header call alone.
  takeTrace();
  ktsWriteFileHeader(0);
  EXPECT_EQ("ktsWriteFileHeader(delayed == 0)\nktsWriteFileHeader(exit)\n", takeTrace());

  // A subcase declared after the header is listed nowhere.
  ktsCreateSubcase("Late");
  takeTrace();
  ktsWriteFileHeader(0);
  // The missing exit line shows that the second call returned early.
  EXPECT_EQ("ktsWriteFileHeader(delayed == 0)\n", takeTrace());

  // One entry and one slot despite two declared subcases: 84 + 7 + 8 = 99 bytes.
  Bytes expected = headerFixedFields(1);
  kts_test::putBytes(expected, kts_test::subcaseEntry("A"));
  expected.resize(expected.size() + 8, 0);
  EXPECT_BYTES_EQ(expected, closeAndRead());
}

TEST_F(HeaderTest, EveryFileOfTheProcessGetsItsOwnHeader) {
  for (int file = 0; file < 2; ++file) {
    SCOPED_TRACE(file);
    open();
    // Were the written mark of the first file to survive, the second file would get no header.
    ktsWriteFileHeader(0);
    EXPECT_BYTES_EQ(headerFixedFields(0), closeAndRead());
  }
}

// Output to standard output has no offset table and records no position.
TEST_F(HeaderTest, StandardOutputGetsNoOffsetTable) {
  FILE* const capture = std::tmpfile();
  ASSERT_NE(nullptr, capture);
  ktsSetOutputStream(capture);
  // A copy, so the checks at the end compare against the values from before the write.
  const ktsFileProgress before = ktsFileProgressNow();
  ktsCreateSubcase("Load 1");
  ktsWriteFileHeader(0);
  ktsSetOutputStream(stdout);

  Bytes expected = headerFixedFields(1);
  kts_test::putBytes(expected, kts_test::subcaseEntry("Load 1"));
  // Eight spare bytes let an unwanted offset slot be read too and show up as a size mismatch.
  Bytes actual(expected.size() + 8, 0);
  std::fflush(capture);
  std::rewind(capture);
  actual.resize(std::fread(actual.data(), 1, actual.size(), capture));
  std::fclose(capture);
  EXPECT_BYTES_EQ(expected, actual);
  EXPECT_EQ(before.offsetTablePosition, ktsFileProgressNow().offsetTablePosition);
  EXPECT_EQ(before.offsetSlotCount, ktsFileProgressNow().offsetSlotCount);
  EXPECT_EQ(1, ktsFileProgressNow().headerWritten);
}

}  // namespace

namespace {

// A host that sets a locale with a decimal comma still gets "10.01".
TEST_F(HeaderTest, MagicLineIgnoresTheHostLocale) {
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252"}) {
    // A failed setlocale changes nothing, so skipping below leaves the locale as it was.
    if (std::setlocale(LC_NUMERIC, name)) {
      chosen = name;
      break;
    }
  }
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma on this machine";
  open();
  ktsWriteFileHeader(0);
  const Bytes bytes = closeAndRead();
  // The locale is process-wide; it is reset before the expected bytes are built and before other
  // tests run.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_BYTES_EQ(headerFixedFields(0), bytes);
}

}  // namespace
