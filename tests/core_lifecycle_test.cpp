// The state record across start, open, per-subcase release and close.
#include "model/data_vector.h"
#include "support.h"

namespace {

using namespace qsn::kts;
using namespace kts_test;

TEST_F(LibraryTest, StartSetsStreamsAndTheEmptyModel) {
  EXPECT_EQ(ktsState.outputStream, stdout);
  EXPECT_EQ(ktsState.outputFileName, nullptr);
  EXPECT_EQ(ktsState.initialReserve, 32);
  EXPECT_EQ(ktsState.headerWritten, 0);
  EXPECT_EQ(ktsState.defaultElementSize, 8);
  EXPECT_EQ(ktsState.currentDatatype, -1);
  EXPECT_EQ(ktsState.currentRequest, -1);
  EXPECT_EQ(ktsState.currentComponent, -1);
  EXPECT_EQ(ktsState.datatypeTagOne, -1);
  EXPECT_EQ(ktsState.datatypeTagTwo, -1);
  EXPECT_EQ(ktsState.formatVersion, 10.0100002288818359375);
  EXPECT_EQ(ktsState.treeFactor, 1.0);
  EXPECT_EQ(ktsState.compressionFlag, 0);
  EXPECT_TRUE(ktsState.headerText.empty());
  EXPECT_TRUE(ktsState.treeText.empty());
}

TEST_F(LibraryTest, CreateFileTruncatesAnExistingFile) {
  const std::string path = tempPath("out.kts");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("previous results", f);
    std::fclose(f);
  }
  EXPECT_EQ(ktsCreateFile(path.c_str()), 0);
  EXPECT_NE(ktsState.outputStream, stdout);
  EXPECT_STREQ(ktsState.outputFileName, path.c_str());
  EXPECT_TRUE(readBytes(path).empty());
  ktsCloseFile();
  EXPECT_EQ(ktsState.outputStream, stdout);
  EXPECT_EQ(ktsState.outputFileName, nullptr);
  EXPECT_TRUE(readBytes(path).empty());
}

TEST_F(LibraryTest, SecondFileStartsWithFreshFileScope) {
  ktsCreateFile(tempPath("a.kts").c_str());
  ktsState.headerWritten = 1;
  ktsState.offsetTablePosition = 99;
  ktsState.subcasesWritten = 2;
  ktsState.subcaseCount = 1;
  ktsState.subcaseNames = {"Load"};
  ktsCloseFile();
  EXPECT_EQ(ktsState.subcaseCount, 0);
  EXPECT_TRUE(ktsState.subcaseNames.empty());
  EXPECT_EQ(ktsState.headerWritten, 1);  // kept until the next open
  EXPECT_EQ(ktsState.subcasesWritten, 2);

  ktsCreateFile(tempPath("b.kts").c_str());
  EXPECT_EQ(ktsState.headerWritten, 0);
  EXPECT_EQ(ktsState.offsetTablePosition, 0);
  EXPECT_EQ(ktsState.subcasesWritten, 0);
  EXPECT_EQ(ktsState.subcaseCount, 0);
}

// A second open while a file is open closes the first as a close would:
// what it holds reaches its file, and its stream buffer is freed only once
// the stream is closed. Trace lines and result are those of any open.
TEST_F(LibraryTest, CreateFileWhileAFileIsOpenClosesTheFirst) {
  const std::string first = tempPath("first.kts");
  const std::string second = tempPath("second.kts");
  ktsCreateFile(first.c_str());
  std::fputs("first", ktsState.outputStream);
  captureTrace();
  EXPECT_EQ(ktsCreateFile(second.c_str()), 0);
  EXPECT_EQ(trace(), "ktsCreateFile(name == " + second + ")\nktsCreateFile(exit)\n");
  ktsState.traceEnabled = 0;
  EXPECT_EQ(readText(first), "first");
  EXPECT_STREQ(ktsState.outputFileName, second.c_str());
  std::fputs("second", ktsState.outputStream);
  ktsCloseFile();
  EXPECT_EQ(readText(second), "second");
  EXPECT_EQ(readText(first), "first");
}

TEST_F(LibraryTest, CloseWithoutFileLeavesStandardOutputOpen) {
  ktsState.subcaseNames = {"A"};
  ktsState.subcaseCount = 1;
  ktsState.datatypeCount = 0;
  ktsCloseFile();
  EXPECT_EQ(ktsState.outputStream, stdout);
  EXPECT_EQ(std::fflush(stdout), 0);  // still open
  EXPECT_EQ(ktsState.subcaseCount, 0);
  EXPECT_TRUE(ktsState.subcaseNames.empty());
}

TEST_F(LibraryTest, FreeMemoryKeepsConstantsAndTheSubcaseList) {
  ktsState.subcaseNames = {"A", "B"};
  ktsState.subcaseCount = 2;
  ktsState.headerText = "kept";
  ktsState.largestDataCount = 7;
  ktsState.treeFactor = 3.0;
  ktsState.currentDatatype = 4;
  ktsFreeMemory();
  EXPECT_EQ(ktsState.subcaseCount, 2);
  EXPECT_EQ(ktsState.subcaseNames.size(), 2u);
  EXPECT_EQ(ktsState.headerText, "kept");
  EXPECT_EQ(ktsState.formatVersion, 10.0100002288818359375);
  EXPECT_EQ(ktsState.largestDataCount, 0);
  EXPECT_EQ(ktsState.treeFactor, 1.0);
  EXPECT_EQ(ktsState.currentDatatype, -1);
}

TEST_F(LibraryTest, InitMemoryLeavesStoreAndSubcaseListAlone) {
  ktsState.subcaseNames = {"A"};
  ktsState.subcaseCount = 1;
  ktsVectorPtr vector(new ktsVectorImpl<double>());
  ktsState.dataStore.put(ktsDataKey{0, 0, 0}, vector);
  ktsInitMemory();
  EXPECT_EQ(ktsState.dataStore.size(), 1u);
  EXPECT_EQ(ktsState.subcaseCount, 1);
  ktsFreeMemory();
  EXPECT_TRUE(ktsState.dataStore.empty());
}

#ifndef _WIN32
TEST_F(LibraryTest, FailedCloseOfTheOutputFileIsReported) {
  ktsCreateFile("/dev/full");
  std::fputs("bytes that cannot be flushed", ktsState.outputStream);
  testing::internal::CaptureStderr();  // flushes every stream: the error shows at the close
  ktsCloseFile();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error:  Could not write output file\n");
  EXPECT_EQ(ktsState.outputStream, stdout);
  EXPECT_EQ(ktsState.outputFileName, nullptr);
}
#endif

}  // namespace
