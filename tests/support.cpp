#include "support.h"

#include "writer/library_state.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#include <process.h>

#include <random>
#else
#include <unistd.h>
#endif

namespace kts_test {

void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

void unsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

namespace {

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return int(getpid());
#endif
}

std::string tempBase() {
  for (const char* name : {"TEST_TMPDIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return ::testing::TempDir();
}

// A new directory below `base` that no other process has.
std::string makeFreshDir(std::string base) {
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
#ifdef _WIN32
  // No mkdtemp: CreateDirectory fails on a name that exists, so a random
  // name that could be created is this process's own.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string dir = base + "\\kts-test." + std::to_string(random());
    std::error_code error;
    if (std::filesystem::create_directory(dir, error)) return dir;
  }
#else
  std::string pattern = base + "/kts-test.XXXXXX";
  if (mkdtemp(&pattern[0])) return pattern;
#endif
  std::cerr << "kts_test: cannot make a temporary directory in " << base << "\n";
  std::abort();
}

// A test program started by a test (a death test's child on Windows, which
// runs the program again) works in its parent's directory, named by this
// variable, and leaves it to the parent.
constexpr const char* kInheritedDirVariable = "KTS_TEST_PROCESS_DIR";

struct ProcessTempDir {
  std::string path;
  int owner = 0;  // the process that removes it; forked children do not
};

ProcessTempDir& processDirRecord() {
  static ProcessTempDir record;
  return record;
}

// Makes the directory when the test program starts (not when ctest only
// lists the tests) and removes it at the end if every test passed.
class TempDirListener : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override { processTempDir(); }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    ProcessTempDir& dir = processDirRecord();
    if (dir.path.empty() || dir.owner != processId()) return;
    if (unit.Passed()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir.path, ignored);
    } else {
      std::cerr << "kts_test: files of this run kept in " << dir.path << "\n";
    }
  }
};

[[maybe_unused]] const bool listenerAdded = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TempDirListener);
  return true;
}();

}  // namespace

const std::string& processTempDir() {
  ProcessTempDir& dir = processDirRecord();
  if (dir.path.empty()) {
    const char* inherited = std::getenv(kInheritedDirVariable);
    if (inherited && *inherited) {
      dir.path = inherited;
      dir.owner = -1;
      return dir.path;
    }
    dir.path = makeFreshDir(tempBase());
    dir.owner = processId();
    setEnv(kInheritedDirVariable, dir.path.c_str());
#ifdef _WIN32
    setEnv("TMP", dir.path.c_str());
    setEnv("TEMP", dir.path.c_str());
#else
    setEnv("TMPDIR", dir.path.c_str());
#endif
  }
  return dir.path;
}

std::string tempPath(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix = info ? std::string(info->test_suite_name()) + "." + info->name() : "kts";
  for (char& c : prefix) {
    if (c == '/' || c == '\\') c = '_';
  }
#ifdef _WIN32
  const std::string path = processTempDir() + "\\" + prefix + "." + name;
#else
  const std::string path = processTempDir() + "/" + prefix + "." + name;
#endif
  std::remove(path.c_str());
  return path;
}

Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
  const Bytes b = readBytes(path);
  return std::string(b.begin(), b.end());
}

bool fileExists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

std::string describeDifference(const Bytes& expected, const Bytes& actual) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  std::ostringstream out;
  out << "sizes " << expected.size() << " (expected) and " << actual.size()
      << " (actual); first difference at offset " << i << "\n";
  auto dump = [&](const char* label, const Bytes& b) {
    out << label << ":";
    const std::size_t from = i < 8 ? 0 : i - 8;
    for (std::size_t k = from; k < b.size() && k < i + 16; ++k) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", b[k]);
      out << (k == i ? " [" : "") << hex + (k == i ? 1 : 0) << (k == i ? "]" : "");
    }
    out << "\n";
  };
  dump("expected", expected);
  dump("actual  ", actual);
  return out.str();
}

void LibraryTest::SetUp() {
  unsetEnv("KTSLIB_DEBUG");
  qsn::kts::ktsInit();
}

void LibraryTest::TearDown() {
  qsn::kts::ktsSetTrace(0, qsn::kts::ktsTraceStream());
  // Closes a file left open and releases any catalogue or store a test built.
  qsn::kts::ktsCloseFile();
  qsn::kts::ktsSetTrace(0, nullptr);
  // A Writer a failed test left behind must not refuse the next test's.
  qsn::kts::ktsState.activeWriter = nullptr;
  if (traceCapture_) std::fclose(traceCapture_);
  traceCapture_ = nullptr;
}

void LibraryTest::captureTrace() {
  // A file of the test's own folder: the Windows runtime's tmpfile names its
  // files by a counter of the process, so test programs run side by side
  // (ctest -j under Wine) would share one.
  if (!traceCapture_) traceCapture_ = std::fopen(tempPath("trace.txt").c_str(), "w+b");
  ASSERT_NE(traceCapture_, nullptr);
  qsn::kts::ktsSetTrace(1, traceCapture_);
}

std::string LibraryTest::trace() {
  if (!traceCapture_) return {};
  std::fflush(traceCapture_);
  const long end = std::ftell(traceCapture_);
  std::string text(static_cast<std::size_t>(end), '\0');
  std::rewind(traceCapture_);
  const std::size_t got = std::fread(&text[0], 1, text.size(), traceCapture_);
  text.resize(got);
  std::fseek(traceCapture_, 0, SEEK_END);
  taken_ = text.size();
  return text;
}

std::string LibraryTest::takeTrace() {
  const std::size_t from = taken_;
  const std::string all = trace();
  return all.substr(from < all.size() ? from : all.size());
}

}  // namespace kts_test
