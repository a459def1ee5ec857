// The state record across start, open, per-subcase release and close.
#include "model/data_vector.h"
#include "support.h"

namespace {

using namespace qsn::kts;
using namespace kts_test;

TEST_F(LibraryTest, StartSetsStreamsAndTheEmptyModel) {
  EXPECT_EQ(ktsFormat.outputStream, stdout);
  EXPECT_EQ(ktsFormat.outputFileName, nullptr);
  EXPECT_EQ(ktsModel.store.initialReserve, 32);
  EXPECT_EQ(ktsFormat.headerWritten, 0);
  EXPECT_EQ(ktsModel.catalogue.defaultElementSize, 8);
  EXPECT_EQ(ktsModel.catalogue.currentDatatype, -1);
  EXPECT_EQ(ktsModel.catalogue.currentRequest, -1);
  EXPECT_EQ(ktsModel.catalogue.currentComponent, -1);
  EXPECT_EQ(ktsFormat.datatypeTagOne, -1);
  EXPECT_EQ(ktsFormat.datatypeTagTwo, -1);
  EXPECT_EQ(ktsFormat.formatVersion, 10.0100002288818359375);
  EXPECT_EQ(ktsFormat.treeFactor, 1.0);
  EXPECT_EQ(ktsFormat.compressionFlag, 0);
  EXPECT_TRUE(ktsFormat.headerText.empty());
  EXPECT_TRUE(ktsFormat.treeText.empty());
}

TEST_F(LibraryTest, CreateFileTruncatesAnExistingFile) {
  const std::string path = tempPath("out.kts");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("previous results", f);
    std::fclose(f);
  }
  EXPECT_EQ(ktsCreateFile(path.c_str()), 0);
  EXPECT_NE(ktsFormat.outputStream, stdout);
  EXPECT_STREQ(ktsFormat.outputFileName, path.c_str());
  EXPECT_TRUE(readBytes(path).empty());
  ktsCloseFile();
  EXPECT_EQ(ktsFormat.outputStream, stdout);
  EXPECT_EQ(ktsFormat.outputFileName, nullptr);
  EXPECT_TRUE(readBytes(path).empty());
}

TEST_F(LibraryTest, SecondFileStartsWithFreshFileScope) {
  ktsCreateFile(tempPath("a.kts").c_str());
  ktsFormat.headerWritten = 1;
  ktsFormat.offsetTablePosition = 99;
  ktsFormat.subcasesWritten = 2;
  ktsModel.subcases.subcaseCount = 1;
  ktsModel.subcases.subcaseNames = {"Load"};
  ktsCloseFile();
  EXPECT_EQ(ktsModel.subcases.subcaseCount, 0);
  EXPECT_TRUE(ktsModel.subcases.subcaseNames.empty());
  EXPECT_EQ(ktsFormat.headerWritten, 1);  // kept until the next open
  EXPECT_EQ(ktsFormat.subcasesWritten, 2);

  ktsCreateFile(tempPath("b.kts").c_str());
  EXPECT_EQ(ktsFormat.headerWritten, 0);
  EXPECT_EQ(ktsFormat.offsetTablePosition, 0);
  EXPECT_EQ(ktsFormat.subcasesWritten, 0);
  EXPECT_EQ(ktsModel.subcases.subcaseCount, 0);
}

// A second open while a file is open closes the first as a close would:
// what it holds reaches its file, and its stream buffer is freed only once
// the stream is closed. Trace lines and result are those of any open.
TEST_F(LibraryTest, CreateFileWhileAFileIsOpenClosesTheFirst) {
  const std::string first = tempPath("first.kts");
  const std::string second = tempPath("second.kts");
  ktsCreateFile(first.c_str());
  std::fputs("first", ktsFormat.outputStream);
  captureTrace();
  EXPECT_EQ(ktsCreateFile(second.c_str()), 0);
  EXPECT_EQ(trace(), "ktsCreateFile(name == " + second + ")\nktsCreateFile(exit)\n");
  ktsCore.traceEnabled = 0;
  EXPECT_EQ(readText(first), "first");
  EXPECT_STREQ(ktsFormat.outputFileName, second.c_str());
  std::fputs("second", ktsFormat.outputStream);
  ktsCloseFile();
  EXPECT_EQ(readText(second), "second");
  EXPECT_EQ(readText(first), "first");
}

TEST_F(LibraryTest, CloseWithoutFileLeavesStandardOutputOpen) {
  ktsModel.subcases.subcaseNames = {"A"};
  ktsModel.subcases.subcaseCount = 1;
  ktsModel.catalogue.datatypeCount = 0;
  ktsCloseFile();
  EXPECT_EQ(ktsFormat.outputStream, stdout);
  EXPECT_EQ(std::fflush(stdout), 0);  // still open
  EXPECT_EQ(ktsModel.subcases.subcaseCount, 0);
  EXPECT_TRUE(ktsModel.subcases.subcaseNames.empty());
}

TEST_F(LibraryTest, FreeMemoryKeepsConstantsAndTheSubcaseList) {
  ktsModel.subcases.subcaseNames = {"A", "B"};
  ktsModel.subcases.subcaseCount = 2;
  ktsFormat.headerText = "kept";
  ktsModel.store.largestDataCount = 7;
  ktsFormat.treeFactor = 3.0;
  ktsModel.catalogue.currentDatatype = 4;
  ktsFreeMemory();
  EXPECT_EQ(ktsModel.subcases.subcaseCount, 2);
  EXPECT_EQ(ktsModel.subcases.subcaseNames.size(), 2u);
  EXPECT_EQ(ktsFormat.headerText, "kept");
  EXPECT_EQ(ktsFormat.formatVersion, 10.0100002288818359375);
  EXPECT_EQ(ktsModel.store.largestDataCount, 0);
  EXPECT_EQ(ktsFormat.treeFactor, 1.0);
  EXPECT_EQ(ktsModel.catalogue.currentDatatype, -1);
}

TEST_F(LibraryTest, InitMemoryLeavesStoreAndSubcaseListAlone) {
  ktsModel.subcases.subcaseNames = {"A"};
  ktsModel.subcases.subcaseCount = 1;
  ktsVectorPtr vector(new ktsVectorImpl<double>());
  ktsModel.store.dataStore.put(ktsDataKey{0, 0, 0}, vector);
  ktsInitMemory();
  EXPECT_EQ(ktsModel.store.dataStore.size(), 1u);
  EXPECT_EQ(ktsModel.subcases.subcaseCount, 1);
  ktsFreeMemory();
  EXPECT_TRUE(ktsModel.store.dataStore.empty());
}

#ifndef _WIN32
TEST_F(LibraryTest, FailedCloseOfTheOutputFileIsReported) {
  ktsCreateFile("/dev/full");
  std::fputs("bytes that cannot be flushed", ktsFormat.outputStream);
  testing::internal::CaptureStderr();  // flushes every stream: the error shows at the close
  ktsCloseFile();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error:  Could not write output file\n");
  EXPECT_EQ(ktsFormat.outputStream, stdout);
  EXPECT_EQ(ktsFormat.outputFileName, nullptr);
}
#endif

}  // namespace
