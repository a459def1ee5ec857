// Faults a host meets in the field, each in a child process of its own:
// memory that runs out under an address-space limit, output that cannot be
// written, output files that cannot be opened. What the library reported as
// written must be in the file, whole; the process ends as the error says.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kts_io/Reader.h"
#include "kts_io/Writer.h"
#include "support.h"
#include "support/file_bytes.h"

namespace {

using namespace kts_test;
using qsn::kts::Reader;
using qsn::kts::Writer;

const std::string kWriteError = "error:  Could not write output file\n";
const std::string kOpenError = "error:  Could not open output file\n";
const std::string kStartLines = "ktsInit(enter)\nktsInitMemory(exit)\nktsInit(exit)\n";

// Exit statuses by which a child says why it could not run its case.
constexpr int kNoFault = 70;          // the fault it waited for never came
constexpr int kCannotDropRoot = 71;   // running as root, and setuid failed
constexpr int kNoWritableFolder = 72; // the control file could not be made
constexpr int kNoLimit = 73;          // the address-space limit could not be set

struct ChildResult {
  bool exited = false;  // ended through exit, not by a signal
  int status = -1;      // exit status, or minus the signal number
  std::string err;      // everything written to standard error
};

// Runs body in a forked child with standard error captured and standard
// output discarded. A body that returns ends the child with status 0.
ChildResult runChild(const std::function<void()>& body) {
  ChildResult result;
  std::fflush(nullptr);  // nothing buffered may be written twice
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.err.append(buffer, std::size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
  return result;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

qsMatrix column(std::vector<double> values) {
  return qsMatrix(int(values.size()), 1, values.data());
}

#ifdef KTS_TOOL
// `kts check FILE`: its exit status and standard output.
std::pair<int, std::string> ktsCheck(const std::string& path) {
  const std::string command = std::string(KTS_TOOL) + " check '" + path + "'";
  std::fflush(nullptr);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
#endif

// --- out of memory

// The two subcases written before memory runs out, as the file must hold them.
const std::vector<std::string> kSubcases = {"Load 1", "Load 2", "Load 3", "Load 4"};
const GoldenSubcase kFirst = {
    {"Displacement", {"Node 1", "Node 2"}, {"X", "Y"}, {{{0, 0}, {1, 2, 3}}, {{1, 1}, {4, 5}}}}};
const GoldenSubcase kSecond = {{"Stress", {"Element 1"}, {"Von Mises"}, {{{0, 0}, {6.5}}}}};

// Lets the process map only `headroom` more bytes than it has now.
bool limitAddressSpace(std::size_t headroom) {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return false;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  const rlim_t now = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = now + headroom;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

enum class Exhaustion {
  Appending,   // one series grows until its vector cannot grow any more
  NewSeries,   // a new series cannot get the room the longest one has
};

constexpr int kChunk = 1 << 20;       // values per append
constexpr int kLongSeries = 1 << 22;  // values of the series a new one sizes itself by

// A host that writes two subcases, then gathers a third until allocation
// fails. Never returns: the library ends the process.
void writeUntilOutOfMemory(const std::string& path, Exhaustion how) {
  Writer w(path);
  for (const std::string& name : kSubcases) w.CreateSubcase(name);
  qsMatrix a = column({1, 2, 3});
  qsMatrix b = column({4, 5});
  qsMatrix c = column({6.5});
  w.Write("Displacement", "Node 1", "X", a);
  w.Write("Displacement", "Node 2", "Y", b);
  w.CloseSubcase();
  w.Write("Stress", "Element 1", "Von Mises", c);
  w.CloseSubcase();

  // Names and tables of the third subcase exist before the limit, so the
  // allocation that fails is the one for the values.
  qsMatrix chunk(how == Exhaustion::Appending ? kChunk : kLongSeries, 1);
  w.Write("Big", "Run", "Value", chunk);
  if (!limitAddressSpace(std::size_t(16) << 20)) _exit(kNoLimit);
  if (how == Exhaustion::NewSeries) {
    qsMatrix one = column({7});
    w.Write("Big", "Run", "Other", one);
  } else {
    for (int i = 0; i < 100000; ++i) w.Write("Big", "Run", "Value", chunk);
  }
  _exit(kNoFault);
}

enum class Trace { Off, Stderr, File };

using OutOfMemoryTest = LibraryTest;

TEST_F(OutOfMemoryTest, EndsWithStatusOneAndKeepsTheSubcasesWrittenBefore) {
#ifdef KTS_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer maps its shadow memory: an address-space limit cannot apply";
#endif
  struct Case {
    const char* what;
    Exhaustion how;
    Trace trace;
    std::string errorLine;
    std::string lineBefore;  // the trace line just before it, when traced
  };
  const std::string insertLine =
      "error:  Out of memory in translator:  ktsVector::Insert(1048576, 8)\n";
  const Case cases[] = {
      {"append, trace off", Exhaustion::Appending, Trace::Off,
       "error:  Out of memory in translator\n", ""},
      {"append, trace on", Exhaustion::Appending, Trace::Stderr, insertLine,
       "ktsAddValues(length == 1048576)\n"},
      {"append, trace file", Exhaustion::Appending, Trace::File, insertLine,
       "ktsAddValues(length == 1048576)\n"},
      {"new series, trace off", Exhaustion::NewSeries, Trace::Off,
       "error:  Out of memory in translator\n", ""},
      {"new series, trace on", Exhaustion::NewSeries, Trace::Stderr,
       "error:  Out of memory in translator:  ktsVector::Reserve(4194304, 8)\n",
       "ktsAddValues(length == 1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tempPath("out.kts");
    const std::string tracePath = tempPath("trace.log");
    const ChildResult child = runChild([&] {
      if (c.trace == Trace::Off) unsetEnv("KTSLIB_DEBUG");
      if (c.trace == Trace::Stderr) setEnv("KTSLIB_DEBUG", "1");
      if (c.trace == Trace::File) setEnv("KTSLIB_DEBUG", tracePath.c_str());
      writeUntilOutOfMemory(path, c.how);
    });
    ASSERT_TRUE(child.exited) << "ended by signal " << -child.status;
    ASSERT_NE(child.status, kNoLimit) << "setrlimit(RLIMIT_AS) failed";
    ASSERT_NE(child.status, kNoFault) << "allocation never failed";
    EXPECT_EQ(child.status, 1);

    const std::string lines = c.trace == Trace::File ? readText(tracePath) : child.err;
    if (c.trace == Trace::Off) {
      EXPECT_EQ(lines, c.errorLine);
    } else {
      EXPECT_EQ(countOf(lines, "error:"), 1u);
      ASSERT_GE(lines.size(), c.lineBefore.size() + c.errorLine.size());
      EXPECT_EQ(lines.substr(lines.size() - c.lineBefore.size() - c.errorLine.size()),
                c.lineBefore + c.errorLine);
    }
    if (c.trace == Trace::File) {
      EXPECT_EQ(child.err, "");
    }

    // The two closed subcases are in the file, whole; the slots of the
    // third and fourth stay empty.
    const Bytes bytes = readBytes(path);
    const Bytes expected = goldenFile(kSubcases, {kFirst, kSecond});
    EXPECT_TRUE(bytes == expected) << describeDifference(expected, bytes);
    Reader reader;
    ASSERT_TRUE(reader.open(path)) << reader.error().describe();
    ASSERT_EQ(reader.subcases().size(), 4u);
    EXPECT_TRUE(reader.subcases()[0].written);
    EXPECT_TRUE(reader.subcases()[1].written);
    EXPECT_FALSE(reader.subcases()[2].written);
    EXPECT_FALSE(reader.subcases()[3].written);
    const qsn::kts::Component* y =
        reader.subcases()[0].datatypes.at(0).requests.at(1).findComponent("Y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->values(), (std::vector<double>{4, 5}));
    reader.close();
#ifdef KTS_TOOL
    EXPECT_EQ(ktsCheck(path), std::make_pair(0, std::string("ok: 4 subcases, 5 series, 6 values\n")));
#endif
    std::remove(path.c_str());
    std::remove(tracePath.c_str());
  }
}

// --- output that cannot be written

using OutputFaultTest = LibraryTest;

TEST_F(OutputFaultTest, FullDeviceFailsTheCloseAndNothingElse) {
  if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* what;
    bool traceOn;
    bool close;  // CloseSubcase before destruction
    std::string expected;
  };
  const Case cases[] = {
      // The close of a stream whose writes failed reports the loss again.
      {"close, then destroy", false, true,
       kWriteError + "CloseSubcase() == false\nCloseSubcase() == true\n" + kWriteError},
      {"the destructor writes the pending subcase", false, false, kWriteError + kWriteError},
      {"trace on", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult child = runChild([&] {
      if (c.traceOn) {
        setEnv("KTSLIB_DEBUG", "1");
      } else {
        unsetEnv("KTSLIB_DEBUG");
      }
      Writer w("/dev/full");
      w.CreateSubcase("Load");
      qsMatrix m(5000, 2);
      w.Write("Displacement", "Node 1", "X", m);
      if (c.close) {
        std::fprintf(stderr, "CloseSubcase() == %s\n", w.CloseSubcase() ? "true" : "false");
        std::fprintf(stderr, "CloseSubcase() == %s\n", w.CloseSubcase() ? "true" : "false");
      }
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 0) << "a write error is not fatal";
    if (!c.traceOn) {
      EXPECT_EQ(child.err, c.expected);
      continue;
    }
    EXPECT_EQ(countOf(child.err, "ktsWriteTree(exit)\n" + kWriteError + "CloseSubcase() == false\n"),
              1u)
        << child.err.substr(child.err.size() > 2000 ? child.err.size() - 2000 : 0);
    EXPECT_EQ(countOf(child.err, "ktsWriteHeaderAndData(exit)"), 0u);
  }
}

// --- output files that cannot be opened

// Becomes nobody when running as root, so that permissions apply; then
// proves that the folder itself can be written. Exits with a reason when
// either is impossible.
void actAsUnprivileged(const std::string& folder) {
  if (geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      _exit(kCannotDropRoot);
    }
  }
  const std::string control = folder + "/control";
  FILE* f = std::fopen(control.c_str(), "wb");
  if (!f) _exit(kNoWritableFolder);
  std::fclose(f);
  std::remove(control.c_str());
}

using OpenFaultTest = LibraryTest;

TEST_F(OpenFaultTest, UnopenableOutputEndsWithStatusOneAndTouchesNothing) {
  // A folder of the test's own, writable by everyone, holding a folder and a
  // file that nobody but root may write. The process's directory (mode 0700
  // from mkdtemp) lets others pass through to it, no more.
  chmod(kts_test::processTempDir().c_str(), 0711);
  const std::string folder = tempPath("folder");
  const std::string readOnlyFolder = folder + "/read-only";
  const std::string readOnlyFile = folder + "/read-only.kts";
  rmdir(readOnlyFolder.c_str());  // what an interrupted run left behind
  std::remove(readOnlyFile.c_str());
  rmdir(folder.c_str());
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0) << std::strerror(errno);
  chmod(folder.c_str(), 0777);
  ASSERT_EQ(mkdir(readOnlyFolder.c_str(), 0555), 0);
  chmod(readOnlyFolder.c_str(), 0555);
  {
    FILE* f = std::fopen(readOnlyFile.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
  }
  chmod(readOnlyFile.c_str(), 0444);

  struct Case {
    const char* what;
    std::string path;
    bool unprivileged;  // permissions must apply: run as nobody when root
    bool traceOn;
  };
  const Case cases[] = {
      {"folder that does not exist", folder + "/missing/out.kts", false, false},
      {"folder that does not exist, trace on", folder + "/missing/out.kts", false, true},
      {"the name of a folder", folder, false, false},
      // Not even root may create files in these.
      {"in /proc", "/proc/kts_io-out.kts", false, false},
      {"in /sys", "/sys/kernel/kts_io-out.kts", false, false},
      {"folder without write permission", readOnlyFolder + "/out.kts", true, false},
      {"read-only file", readOnlyFile, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult child = runChild([&] {
      if (c.unprivileged) actAsUnprivileged(folder);
      if (c.traceOn) {
        setEnv("KTSLIB_DEBUG", "1");
      } else {
        unsetEnv("KTSLIB_DEBUG");
      }
      Writer w(c.path);
      _exit(kNoFault);
    });
    ASSERT_TRUE(child.exited);
    if (child.status == kCannotDropRoot || child.status == kNoWritableFolder) {
      std::printf("[  SKIPPED ] %s: %s\n", c.what,
                  child.status == kCannotDropRoot ? "running as root and cannot become nobody"
                                                  : "nobody cannot write the test folder");
      continue;
    }
    ASSERT_NE(child.status, kNoFault) << "the file was opened";
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err,
              c.traceOn ? kStartLines + "ktsCreateFile(name == " + c.path + ")\n" + kOpenError
                        : kOpenError);
  }
  EXPECT_EQ(readText(readOnlyFile), "keep");
  EXPECT_FALSE(fileExists(readOnlyFolder + "/out.kts"));

  chmod(readOnlyFolder.c_str(), 0755);
  std::remove(readOnlyFile.c_str());
  rmdir(readOnlyFolder.c_str());
  rmdir(folder.c_str());
}

}  // namespace
