// The trace switch, the trace lines of the library's start and close, fatal
// errors and checked allocation.
#include <cstring>

#include "support.h"

namespace {

using namespace qsn::kts;
using namespace kts_test;

// Tests compare whole captures with this text, so one extra or missing line at the start fails
// them.
const char kStartLines[] = "ktsInit(enter)\nktsInitMemory(exit)\nktsInit(exit)\n";

// ktsInit reads KTSLIB_DEBUG, so a changed variable takes effect only at the next start. Each test
// sets the variable first and then calls ktsInit.
class TraceSwitchTest : public LibraryTest {
 protected:
  void TearDown() override {
    // The variable goes before the restart; in the other order ktsInit would open the trace file
    // again and leave tracing on for the next test.
    unsetEnv("KTSLIB_DEBUG");
    ktsInit();  // closes a trace file this test opened
    LibraryTest::TearDown();
  }
};

TEST_F(TraceSwitchTest, UnsetMeansNoTraceLine) {
  unsetEnv("KTSLIB_DEBUG");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ktsInit(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ktsTraceEnabled(), 0);
  EXPECT_EQ(ktsTraceStream(), stderr);
}

TEST_F(TraceSwitchTest, EmptyOrDigitValueTracesToStandardError) {
  // Only the first character decides here: "0" does not switch tracing off, and "9trace.log" is
  // not taken as a file name.
  for (const char* value : {"", "1", "0", "9trace.log"}) {
    SCOPED_TRACE(value);
    setEnv("KTSLIB_DEBUG", value);
#ifdef _WIN32
    if (value[0] == '\0') continue;  // an empty value unsets the variable there
#endif
    testing::internal::CaptureStderr();
    EXPECT_EQ(ktsInit(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kStartLines);
    EXPECT_EQ(ktsTraceEnabled(), 1);
    EXPECT_EQ(ktsTraceStream(), stderr);
  }
}

TEST_F(TraceSwitchTest, FileNameTracesIntoThatFileTruncatingIt) {
  // The old contents are there to show truncation: if the trace were appended, they would precede
  // the start lines in the final comparison.
  const std::string path = tempPath("trace.log");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("old contents that must go\n", f);
    std::fclose(f);
  }
  setEnv("KTSLIB_DEBUG", path.c_str());
  testing::internal::CaptureStderr();
  ktsInit();
  ktsCloseFile();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetEnv("KTSLIB_DEBUG");
  // With the variable unset, this start writes no lines of its own, so the file holds just the
  // first start and the close when it is read.
  ktsInit();  // the next start flushes and closes the earlier trace file
  EXPECT_EQ(readText(path), std::string(kStartLines) +
                                "ktsCloseFile(enter)\nktsFreeMemory(enter)\nktsInitMemory(exit)\n"
                                "ktsFreeMemory(exit)\nktsCloseFile(exit)\n");
}

TEST_F(TraceSwitchTest, EachStartReopensTheTraceFile) {
  const std::string path = tempPath("trace.log");
  setEnv("KTSLIB_DEBUG", path.c_str());
  ktsInit();
  FILE* const first = ktsTraceStream();
  ASSERT_NE(first, stderr);
  ktsInit();
  // The stream is compared with stderr and not with first, because first is closed by now and a
  // new FILE may get the same address.
  EXPECT_NE(ktsTraceStream(), stderr);
  unsetEnv("KTSLIB_DEBUG");
  ktsInit();
  EXPECT_EQ(ktsTraceStream(), stderr);
  // Truncated by the second start: only its lines are there.
  EXPECT_EQ(readText(path), kStartLines);
}

TEST_F(TraceSwitchTest, UnopenableTraceFileFallsBackToStandardErrorSilently) {
  // The parent folder does not exist, so opening the trace file for writing fails.
  const std::string path = tempPath("no-such-folder") + "/trace.log";
  setEnv("KTSLIB_DEBUG", path.c_str());
  testing::internal::CaptureStderr();
  ktsInit();
  // An exact match also proves the silence: a message about the failed open would appear beside
  // the start lines.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kStartLines);
  EXPECT_EQ(ktsTraceStream(), stderr);
}

// The lines nest as the calls do: closing frees the memory, which in turn resets it. ktsInitMemory
// writes an exit line but no enter line.
TEST_F(LibraryTest, CloseFileWritesItsLinesAroundFreeMemory) {
  captureTrace();
  ktsCloseFile();
  EXPECT_EQ(trace(),
            "ktsCloseFile(enter)\nktsFreeMemory(enter)\nktsInitMemory(exit)\n"
            "ktsFreeMemory(exit)\nktsCloseFile(exit)\n");
}

TEST_F(LibraryTest, CreateFileTracesTheName) {
  captureTrace();
  const std::string path = tempPath("out.kts");
  ktsCreateFile(path.c_str());
  EXPECT_EQ(trace(), "ktsCreateFile(name == " + path + ")\nktsCreateFile(exit)\n");
}

// --- fatal errors, each in a child process

using FatalErrorDeathTest = LibraryTest;

// EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
// pattern is anchored at both ends, so the child may print nothing else on standard error.
TEST_F(FatalErrorDeathTest, UnopenableOutputFileEndsWithStatusOne) {
  const std::string path = tempPath("missing-folder") + "/out.kts";
  EXPECT_EXIT(ktsCreateFile(path.c_str()), testing::ExitedWithCode(1),
              "^error:  Could not open output file\n$");
}

TEST_F(FatalErrorDeathTest, OutOfMemoryMessageDependsOnTheTraceSwitch) {
  EXPECT_EXIT(ktsOutOfMemory("ktsRealloc", 3, 8), testing::ExitedWithCode(1),
              "^error:  Out of memory in translator\n$");
  // The switch is turned on inside the child, so the parent's tracing stays as it was. With it on,
  // the message gains the function name and the two numbers, here 3 and 8.
  EXPECT_EXIT(
      {
        ktsSetTrace(1, ktsTraceStream());
        ktsOutOfMemory("ktsRealloc", 3, 8);
      },
      testing::ExitedWithCode(1), "error:  Out of memory in translator:  ktsRealloc\\(3, 8\\)\n$");
}

TEST_F(FatalErrorDeathTest, ErrorLineGoesIntoTheTraceFileAndKeepsTheOutput) {
  const std::string tracePath = tempPath("trace.log");
  const std::string outPath = tempPath("out.kts");
  // The child's standard error must be empty, because the error line follows the trace into its
  // file. The environment change stays in the child, while both files outlive it and are read by
  // the parent.
  EXPECT_EXIT(
      {
        setEnv("KTSLIB_DEBUG", tracePath.c_str());
        ktsInit();
        ktsCreateFile(outPath.c_str());
        std::fputs("partial", ktsOutputStream());
        ktsFatalError("Something failed");
      },
      testing::ExitedWithCode(1), "^$");
  EXPECT_EQ(readText(tracePath), std::string(kStartLines) + "ktsCreateFile(name == " + outPath +
                                     ")\nktsCreateFile(exit)\nerror:  Something failed\n");
  // The text was never flushed explicitly, so finding it shows that the fatal exit still writes
  // out buffered output.
  EXPECT_EQ(readText(outPath), "partial");
}

// --- checked allocation

TEST_F(LibraryTest, ReallocOfNoBlockIsZeroFilled) {
  captureTrace();
  auto* block = static_cast<unsigned char*>(ktsRealloc(nullptr, 5, 4));
  ASSERT_NE(block, nullptr);
  // 5 entries of 4 bytes make the 20 bytes checked.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(trace(), "ktsRealloc(num == 5, size == 4)\nktsRealloc(exit)\n");
  std::free(block);
}

TEST_F(LibraryTest, ReallocToZeroReturnsAFreshZeroByte) {
  void* block = ktsRealloc(nullptr, 3, 8);
  // Filling all 3 * 8 = 24 bytes with a nonzero value ensures that the zero read below is not left
  // over from the old block.
  std::memset(block, 0xAB, 24);
  auto* fresh = static_cast<unsigned char*>(ktsRealloc(block, 0, 8));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh[0], 0);
  std::free(fresh);
}

TEST_F(LibraryTest, ReallocGrowthKeepsTheContents) {
  auto* block = static_cast<int32_t*>(ktsRealloc(nullptr, 1, 4));
  block[0] = 42;
  block = static_cast<int32_t*>(ktsRealloc(block, 1000, 4));
  EXPECT_EQ(block[0], 42);
  std::free(block);
}

// The count of -1 serves as a size that cannot be met, and the message prints it as it was passed.
TEST_F(FatalErrorDeathTest, ReallocThatCannotBeSatisfiedIsOutOfMemory) {
  EXPECT_EXIT(
      {
        ktsSetTrace(1, ktsTraceStream());
        ktsRealloc(nullptr, -1, 8);
      },
      testing::ExitedWithCode(1), "error:  Out of memory in translator:  ktsRealloc\\(-1, 8\\)\n$");
}

}  // namespace
