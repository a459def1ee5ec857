// The state record across start, open, per-subcase release and close.
#include "format/format.h"
#include "model/model.h"
#include "support.h"

namespace {

using namespace qsn::kts;
using namespace kts_test;

TEST_F(LibraryTest, StartSetsStreamsAndTheEmptyModel) {
  EXPECT_EQ(ktsOutputStream(), stdout);
  EXPECT_EQ(ktsOutputFileName(), nullptr);
  EXPECT_EQ(ktsFileProgressNow().headerWritten, 0);
  // A new request's series hold 8-byte floating-point values.
  ASSERT_EQ(ktsCreateDatatype("D"), 0);
  ASSERT_EQ(ktsOpenDatatype("D"), 0);
  ASSERT_EQ(ktsCreateRequest("R"), 0);
  EXPECT_EQ(ktsElementTypeOf(0, 0).size, 8);
  EXPECT_EQ(ktsElementTypeOf(0, 0).floatFlag, 1);
  // The first series gets room for 32 values.
  ASSERT_NE(ktsGetDataVector(0, 0, 0, 1), nullptr);
  EXPECT_EQ(ktsMeasureStore().reservedValues, 32);
  ktsCloseDatatype();
  ktsFreeMemory();
  EXPECT_EQ(ktsOpenTriple().datatype, -1);
  EXPECT_EQ(ktsOpenTriple().request, -1);
  EXPECT_EQ(ktsOpenTriple().component, -1);
  EXPECT_EQ(ktsFileConstantsNow().datatypeTagOne, -1);
  EXPECT_EQ(ktsFileConstantsNow().datatypeTagTwo, -1);
  EXPECT_EQ(ktsFileConstantsNow().formatVersion, 10.0100002288818359375);
  EXPECT_EQ(ktsFileConstantsNow().treeFactor, 1.0);
  EXPECT_EQ(ktsFileConstantsNow().compressionFlag, 0);
  EXPECT_TRUE(ktsFileConstantsNow().headerText.empty());
  EXPECT_TRUE(ktsFileConstantsNow().treeText.empty());
}

TEST_F(LibraryTest, CreateFileTruncatesAnExistingFile) {
  const std::string path = tempPath("out.kts");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("previous results", f);
    std::fclose(f);
  }
  EXPECT_EQ(ktsCreateFile(path.c_str()), 0);
  EXPECT_NE(ktsOutputStream(), stdout);
  EXPECT_STREQ(ktsOutputFileName(), path.c_str());
  EXPECT_TRUE(readBytes(path).empty());
  ktsCloseFile();
  EXPECT_EQ(ktsOutputStream(), stdout);
  EXPECT_EQ(ktsOutputFileName(), nullptr);
  EXPECT_TRUE(readBytes(path).empty());
}

TEST_F(LibraryTest, SecondFileStartsWithFreshFileScope) {
  ktsCreateFile(tempPath("a.kts").c_str());
  ktsCreateSubcase("Load");
  ktsCreateSubcase("Load 2");
  EXPECT_EQ(ktsWriteHeaderAndData(), 0);
  EXPECT_EQ(ktsWriteHeaderAndData(), 0);
  EXPECT_NE(ktsFileProgressNow().offsetTablePosition, 0);
  ktsCloseFile();
  EXPECT_EQ(ktsSubcaseCount(), 0);
  EXPECT_TRUE(ktsSubcaseNames().empty());
  EXPECT_EQ(ktsFileProgressNow().headerWritten, 1);  // kept until the next open
  EXPECT_EQ(ktsFileProgressNow().subcasesWritten, 2);

  ktsCreateFile(tempPath("b.kts").c_str());
  EXPECT_EQ(ktsFileProgressNow().headerWritten, 0);
  EXPECT_EQ(ktsFileProgressNow().offsetTablePosition, 0);
  EXPECT_EQ(ktsFileProgressNow().subcasesWritten, 0);
  EXPECT_EQ(ktsSubcaseCount(), 0);
}

// A second open while a file is open closes the first as a close would:
// what it holds reaches its file, and its stream buffer is freed only once
// the stream is closed. Trace lines and result are those of any open.
TEST_F(LibraryTest, CreateFileWhileAFileIsOpenClosesTheFirst) {
  const std::string first = tempPath("first.kts");
  const std::string second = tempPath("second.kts");
  ktsCreateFile(first.c_str());
  std::fputs("first", ktsOutputStream());
  captureTrace();
  EXPECT_EQ(ktsCreateFile(second.c_str()), 0);
  EXPECT_EQ(trace(), "ktsCreateFile(name == " + second + ")\nktsCreateFile(exit)\n");
  ktsSetTrace(0, ktsTraceStream());
  EXPECT_EQ(readText(first), "first");
  EXPECT_STREQ(ktsOutputFileName(), second.c_str());
  std::fputs("second", ktsOutputStream());
  ktsCloseFile();
  EXPECT_EQ(readText(second), "second");
  EXPECT_EQ(readText(first), "first");
}

TEST_F(LibraryTest, CloseWithoutFileLeavesStandardOutputOpen) {
  ktsCreateSubcase("A");
  ktsCloseFile();
  EXPECT_EQ(ktsOutputStream(), stdout);
  EXPECT_EQ(std::fflush(stdout), 0);  // still open
  EXPECT_EQ(ktsSubcaseCount(), 0);
  EXPECT_TRUE(ktsSubcaseNames().empty());
}

TEST_F(LibraryTest, FreeMemoryKeepsConstantsAndTheSubcaseList) {
  ktsCreateSubcase("A");
  ktsCreateSubcase("B");
  ktsFileConstants constants = ktsFileConstantsNow();
  constants.headerText = "kept";
  constants.treeFactor = 3.0;
  ktsSetFileConstants(constants);
  ASSERT_EQ(ktsCreateDatatype("D"), 0);
  ASSERT_EQ(ktsOpenDatatype("D"), 0);
  ASSERT_EQ(ktsCreateRequest("R"), 0);
  ASSERT_EQ(ktsOpenRequest("R"), 0);
  ASSERT_EQ(ktsCreateComponent("C"), 0);
  ASSERT_EQ(ktsOpenComponent("C"), 0);
  const double values[7] = {};
  ASSERT_EQ(ktsAddValues(values, 7), 0);
  ASSERT_EQ(ktsMeasureStore().largestCount, 7);
  ktsFreeMemory();
  EXPECT_EQ(ktsSubcaseCount(), 2);
  EXPECT_EQ(ktsSubcaseNames().size(), 2u);
  EXPECT_EQ(ktsFileConstantsNow().headerText, "kept");
  EXPECT_EQ(ktsFileConstantsNow().formatVersion, 10.0100002288818359375);
  EXPECT_EQ(ktsMeasureStore().largestCount, 0);
  EXPECT_EQ(ktsFileConstantsNow().treeFactor, 1.0);
  EXPECT_EQ(ktsOpenTriple().datatype, -1);
}

TEST_F(LibraryTest, InitMemoryLeavesStoreAndSubcaseListAlone) {
  ktsCreateSubcase("A");
  ASSERT_EQ(ktsCreateDatatype("D"), 0);
  ASSERT_EQ(ktsOpenDatatype("D"), 0);
  ASSERT_EQ(ktsCreateRequest("R"), 0);
  ASSERT_NE(ktsGetDataVector(0, 0, 0, 1), nullptr);
  // ktsInitMemory sets the catalogue's tables to null without freeing them,
  // as at the library's start: the ones made above go first.
  ktsModel.catalogue.releaseTables();
  ktsInitMemory();
  EXPECT_EQ(ktsMeasureStore().series, 1u);
  EXPECT_EQ(ktsSubcaseCount(), 1);
  ktsFreeMemory();
  EXPECT_TRUE(ktsMeasureStore().series == 0);
}

#ifndef _WIN32
TEST_F(LibraryTest, FailedCloseOfTheOutputFileIsReported) {
  ktsCreateFile("/dev/full");
  std::fputs("bytes that cannot be flushed", ktsOutputStream());
  testing::internal::CaptureStderr();  // flushes every stream: the error shows at the close
  ktsCloseFile();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error:  Could not write output file\n");
  EXPECT_EQ(ktsOutputStream(), stdout);
  EXPECT_EQ(ktsOutputFileName(), nullptr);
}
#endif

}  // namespace
