// Test support shared by the test programs: a fixture that starts the
// library with a captured trace stream, and file helpers. The builders of
// expected file bytes are in support/file_bytes.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/core.h"
#include "format/format.h"

// Defined in a build with AddressSanitizer, whose shadow memory takes
// address space: a test that limits address space cannot run there.
#if defined(__SANITIZE_ADDRESS__)
#define KTS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KTS_ADDRESS_SANITIZER 1
#endif
#endif

namespace kts_test {

using Bytes = std::vector<uint8_t>;

void setEnv(const char* name, const char* value);
void unsetEnv(const char* name);

// The test process's own temporary directory, made fresh (mkdtemp) when the
// test program starts, below TEST_TMPDIR, TMPDIR or the system's temporary
// folder. TMPDIR points into it for the programs a test starts. It is
// removed when every test of the process passed, and kept and named
// otherwise.
const std::string& processTempDir();
// A fresh path in the process's temporary directory, named after the
// current test; the file does not exist.
std::string tempPath(const std::string& name);
Bytes readBytes(const std::string& path);
std::string readText(const std::string& path);
bool fileExists(const std::string& path);

// Hex dump of the first differing region, for readable failures.
std::string describeDifference(const Bytes& expected, const Bytes& actual);

// Starts the library (KTSLIB_DEBUG unset) and closes whatever a test left
// open. captureTrace() switches the trace log on into a temporary stream;
// trace() returns everything written to it so far.
// Seeded random numbers for the randomized tests (splitmix64): the same
// sequence on every platform and standard library, so a failing seed
// replays anywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // 0 to n - 1.
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  // True in p of 100 calls.
  bool percent(int p) { return below(100) < p; }

 private:
  uint64_t state_;
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void captureTrace();
  std::string trace();
  // Text written since the last call of trace() or takeTrace().
  std::string takeTrace();

 private:
  FILE* traceCapture_ = nullptr;
  std::size_t taken_ = 0;
};

}  // namespace kts_test

#define EXPECT_BYTES_EQ(expected, actual) \
  EXPECT_EQ((expected), (actual)) << kts_test::describeDifference((expected), (actual))
