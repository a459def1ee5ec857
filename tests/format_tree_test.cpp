// Tree section: prologue, datatype, request and component records with their
// data blocks, epilogue, and the release of the subcase's model.
#include <string>
#include <vector>

#include "format/format.h"
#include "model/model.h"
#include "support.h"
#include "support/file_bytes.h"

namespace {

using namespace qsn::kts;
using kts_test::Bytes;
using kts_test::componentRecord;
using kts_test::datatypeRecord;
using kts_test::joinBytes;
using kts_test::requestRecord;
using kts_test::treeEpilogue;
using kts_test::treePrologue;

// Files one series the way the Writer does: open or create each level,
// append, close.
void addSeries(const char* datatype, const char* request, const char* component,
               const std::vector<double>& values) {
  if (ktsOpenDatatype(datatype) != 0) {
    ASSERT_EQ(0, ktsCreateDatatype(datatype));
    ASSERT_EQ(0, ktsOpenDatatype(datatype));
  }
  if (ktsOpenRequest(request) != 0) {
    ASSERT_EQ(0, ktsCreateRequest(request));
    ASSERT_EQ(0, ktsOpenRequest(request));
  }
  if (ktsOpenComponent(component) != 0) {
    ASSERT_EQ(0, ktsCreateComponent(component));
    ASSERT_EQ(0, ktsOpenComponent(component));
  }
  ASSERT_EQ(0, ktsAddValues(values.data(), static_cast<int32_t>(values.size())));
  ktsCloseComponent();
  ktsCloseRequest();
  ktsCloseDatatype();
}

class TreeTest : public kts_test::LibraryTest {
 protected:
  std::string path_ = kts_test::tempPath("tree.kts");

  void SetUp() override {
    LibraryTest::SetUp();
    ktsCreateFile(path_.c_str());
  }
  Bytes writeTree() {
    EXPECT_EQ(0, ktsWriteTree(1));
    ktsCloseFile();
    return kts_test::readBytes(path_);
  }
};

TEST_F(TreeTest, SubcaseWithoutDatatypesIs26Bytes) {
  const Bytes bytes = writeTree();
  EXPECT_EQ(26u, bytes.size());
  EXPECT_BYTES_EQ(joinBytes({treePrologue(0, 0, 0), treeEpilogue()}), bytes);
}

TEST_F(TreeTest, OneSeriesOfTwoValuesIs116Bytes) {
  addSeries("D", "R", "C", {1.0, 2.0});
  const Bytes expected =
      joinBytes({treePrologue(2, 1, 1), datatypeRecord("D", 1, 1), requestRecord("R"),
                 componentRecord("C", {1.0, 2.0}), treeEpilogue()});
  ASSERT_EQ(116u, expected.size());
  EXPECT_BYTES_EQ(expected, writeTree());
}

// R x K component records per datatype; each block holds its own triple's
// values, and triples without values (or with an empty run) get count 0.
TEST_F(TreeTest, EveryRequestCarriesEveryComponentOfItsDatatype) {
  addSeries("Stress", "E1", "XX", {11, 12, 13});
  addSeries("Stress", "E2", "YY", {21});
  addSeries("Stress", "E2", "XX", {});
  addSeries("Stress", "E1", "XX", {14, 15, 16, 17});  // appended: 7 values
  addSeries("Disp", "N1", "X", {5});

  const Bytes expected = joinBytes({
      treePrologue(7, 2, 3),
      datatypeRecord("Stress", 2, 2),
      requestRecord("E1"),
      componentRecord("XX", {11, 12, 13, 14, 15, 16, 17}),
      componentRecord("YY", {}),
      requestRecord("E2"),
      componentRecord("XX", {}),
      componentRecord("YY", {21}),
      datatypeRecord("Disp", 1, 1),
      requestRecord("N1"),
      componentRecord("X", {5}),
      treeEpilogue(),
  });
  EXPECT_BYTES_EQ(expected, writeTree());
}

TEST_F(TreeTest, DatatypeWithoutRequestsOrWithoutComponents) {
  ASSERT_EQ(0, ktsCreateDatatype("NoRequests"));
  ASSERT_EQ(0, ktsOpenDatatype("NoRequests"));
  ASSERT_EQ(0, ktsCreateComponent("C"));
  ktsCloseDatatype();
  ASSERT_EQ(0, ktsCreateDatatype("NoComponents"));
  ASSERT_EQ(0, ktsOpenDatatype("NoComponents"));
  ASSERT_EQ(0, ktsCreateRequest("R1"));
  ASSERT_EQ(0, ktsCreateRequest("R2"));
  ktsCloseDatatype();

  const Bytes expected = joinBytes({treePrologue(0, 2, 2), datatypeRecord("NoRequests", 0, 1),
                                    datatypeRecord("NoComponents", 2, 0), requestRecord("R1"),
                                    requestRecord("R2"), treeEpilogue()});
  EXPECT_BYTES_EQ(expected, writeTree());
}

// Records are gathered before they are written; names longer than the
// gathering room, and the 16-bit length of a longer one, come out the same.
TEST_F(TreeTest, LongNamesComeOutAsCountedStrings) {
  const std::string datatype(4096, 'd');
  const std::string request(70000, 'r');  // counted as 4,464 bytes
  const std::string component(5000, 'c');
  addSeries(datatype.c_str(), request.c_str(), component.c_str(), {1.0});
  addSeries(datatype.c_str(), "R", "K", {2.0, 3.0});
  const Bytes expected =
      joinBytes({treePrologue(2, 1, 2), datatypeRecord(datatype, 2, 2), requestRecord(request),
                 componentRecord(component, {1.0}), componentRecord("K", {}), requestRecord("R"),
                 componentRecord(component, {}), componentRecord("K", {2.0, 3.0}), treeEpilogue()});
  EXPECT_BYTES_EQ(expected, writeTree());
}

// Component names of every short length, in a datatype whose names are all
// at most 21 bytes and in one with a 22-byte name, with series of up to four
// values or none, over several fills of the record buffer: every record
// lands whole at any offset.
TEST_F(TreeTest, ShortComponentNamesAcrossBufferFills) {
  constexpr int kRequests = 400;
  const std::vector<std::pair<std::string, int>> datatypes = {{"D21", 21}, {"D22", 22}};
  std::vector<Bytes> parts = {treePrologue(4, 2, 2 * kRequests)};
  for (const auto& [datatype, longest] : datatypes) {
    parts.push_back(datatypeRecord(datatype, kRequests, longest));
    for (int r = 0; r < kRequests; ++r) {
      const std::string request = "R" + std::to_string(r);
      parts.push_back(requestRecord(request));
      for (int k = 0; k < longest; ++k) {
        const std::string component = std::string(std::size_t(k), 'c') + char('A' + k % 26);
        // 5: no series (the first request names every component in order).
        const int count = r == 0 ? 1 : (r + k) % 6;
        std::vector<double> values;
        for (int i = 0; i < count && count < 5; ++i) values.push_back(r * 100.0 + k + i / 8.0);
        if (count < 5) addSeries(datatype.c_str(), request.c_str(), component.c_str(), values);
        parts.push_back(componentRecord(component, values));
      }
    }
  }
  parts.push_back(treeEpilogue());
  EXPECT_BYTES_EQ(joinBytes(parts), writeTree());
}

// A datatype of one component, whose request and component records are
// stored together where they can be: request names of 1 to 44 bytes, series
// of none, one to three values or more than are copied in, over several
// fills of the record buffer.
TEST_F(TreeTest, OneComponentRequestsAcrossBufferFills) {
  constexpr int kRequests = 10000;
  std::vector<Bytes> parts = {treePrologue(200, 1, kRequests),
                              datatypeRecord("D", kRequests, 1)};
  for (int r = 0; r < kRequests; ++r) {
    const std::string request = std::string(std::size_t(r % 40), 'r') + std::to_string(r);
    const int count = r % 500 == 499 ? 200 : r % 4;  // 0: no series
    std::vector<double> values;
    for (int i = 0; i < count; ++i) values.push_back(r + i / 8.0);
    if (count != 0 || r == 0) {
      addSeries("D", request.c_str(), "C", values);
    } else {
      ASSERT_EQ(0, ktsOpenDatatype("D"));
      ASSERT_EQ(0, ktsCreateRequest(request.c_str()));
      ktsCloseDatatype();
    }
    parts.push_back(requestRecord(request));
    parts.push_back(componentRecord("C", values));
  }
  parts.push_back(treeEpilogue());
  EXPECT_BYTES_EQ(joinBytes(parts), writeTree());
}

TEST_F(TreeTest, TraceFollowsTheRecords) {
  addSeries("D", "R1", "C", {1.0, 2.0});
  ASSERT_EQ(0, ktsOpenDatatype("D"));
  ASSERT_EQ(0, ktsCreateRequest("R2"));
  ktsCloseDatatype();
  captureTrace();
  ktsWriteTree(1);
  EXPECT_EQ(
      "ktsWriteTree(write_data == 1)\n"
      "    Writing datatype:  D\n"
      "        Writing request:  R1\n"
      "            Writing component:  C\n"
      "                Writing data...  (2 steps)\n"
      "        Writing request:  R2\n"
      "            Writing component:  C\n"
      "ktsFreeMemory(enter)\n"
      "ktsInitMemory(exit)\n"
      "ktsFreeMemory(exit)\n"
      "ktsWriteTree(exit)\n",
      trace());
}

// Value blocks larger than those copied in with their records go out
// between them, many batches of pieces in a row: every byte in its place.
TEST_F(TreeTest, ManyLargeValueBlocksKeepTheirOrder) {
  constexpr int kRequests = 3;
  constexpr int kComponents = 50;
  std::vector<Bytes> parts = {treePrologue(200, 1, kRequests),
                              datatypeRecord("D", kRequests, kComponents)};
  for (int r = 0; r < kRequests; ++r) {
    const std::string request = "R" + std::to_string(r);
    parts.push_back(requestRecord(request));
    for (int k = 0; k < kComponents; ++k) {
      std::vector<double> values(200);
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = r * 1e6 + k * 1e3 + double(i);
      const std::string component = "C" + std::to_string(k);
      addSeries("D", request.c_str(), component.c_str(), values);
      parts.push_back(componentRecord(component, values));
    }
  }
  parts.push_back(treeEpilogue());
  EXPECT_BYTES_EQ(joinBytes(parts), writeTree());
}

TEST_F(TreeTest, ReleasesTheSubcaseAndCountsItWritten) {
  addSeries("D", "R", "C", {1.0, 2.0, 3.0});
  ASSERT_EQ(0, ktsWriteTree(1));
  EXPECT_TRUE(ktsMeasureStore().series == 0);
  EXPECT_EQ(0, ktsDatatypeCount());
  EXPECT_EQ(0, ktsMeasureStore().largestCount);
  EXPECT_EQ(-1, ktsOpenTriple().datatype);
  EXPECT_EQ(1, ktsFileProgressNow().subcasesWritten);
  EXPECT_EQ(-1, ktsFindDatatype("D"));

  // The next subcase starts from index 0 with its own largest count.
  addSeries("E", "S", "K", {4.0});
  const Bytes first =
      joinBytes({treePrologue(3, 1, 1), datatypeRecord("D", 1, 1), requestRecord("R"),
                 componentRecord("C", {1.0, 2.0, 3.0}), treeEpilogue()});
  const Bytes second = joinBytes({treePrologue(1, 1, 1), datatypeRecord("E", 1, 1),
                                  requestRecord("S"), componentRecord("K", {4.0}), treeEpilogue()});
  EXPECT_BYTES_EQ(joinBytes({first, second}), writeTree());
  EXPECT_EQ(2, ktsFileProgressNow().subcasesWritten);
}

TEST_F(TreeTest, MissingCountEntryEndsTheProcess) {
  ktsModel.catalogue.datatypeCount = 1;
  ASSERT_TRUE(ktsModel.catalogue.datatypeNames.append("D"));
  EXPECT_EXIT(ktsWriteTree(1), ::testing::ExitedWithCode(1),
              "error:  Out of memory in translator\n");
  ktsSetTrace(1, ktsTraceStream());
  EXPECT_EXIT(ktsWriteTree(1), ::testing::ExitedWithCode(1),
              "error:  Out of memory in translator:  ktsRealloc\\(0, 32\\)");
  ktsSetTrace(0, ktsTraceStream());
  ktsModel.catalogue.datatypeCount = 0;
}

}  // namespace
