// A series of 256 MiB gathered in runs of 1 MiB: its array grows in place
// (remapped on Linux, committed in a reservation on Windows), so the memory
// the process takes stays within 1.1 x the values, where growth by copying
// would hold two arrays at once. A program of its own: the figures are the
// process's resident set and its high-water mark.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#endif

#include "model/model.h"
#include "support.h"

namespace {

using namespace qsn::kts;

struct Resident {
  double now = 0;   // bytes
  double peak = 0;  // bytes, the high-water mark so far
};

#ifdef _WIN32
Resident resident() {
  PROCESS_MEMORY_COUNTERS counters;
  std::memset(&counters, 0, sizeof counters);
  Resident r;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    r.now = static_cast<double>(counters.WorkingSetSize);
    r.peak = static_cast<double>(counters.PeakWorkingSetSize);
  }
  return r;
}
#else
// VmRSS and VmHWM of /proc/self/status, in kB.
Resident resident() {
  Resident r;
  FILE* const status = std::fopen("/proc/self/status", "r");
  if (!status) return r;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    double kb = 0;
    if (std::sscanf(line, "VmRSS: %lf", &kb) == 1) r.now = kb * 1024;
    if (std::sscanf(line, "VmHWM: %lf", &kb) == 1) r.peak = kb * 1024;
  }
  std::fclose(status);
  return r;
}
#endif

// A sanitizer's shadow and quarantine hide the figure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

using LargeSeriesTest = kts_test::LibraryTest;

TEST_F(LargeSeriesTest, AGrowingSeriesNeverExistsTwice) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own memory hides the figure";
  if (resident().peak <= 0) GTEST_SKIP() << "the process's memory figures cannot be read";
  const std::size_t runValues = std::size_t{1} << 17;  // 1 MiB of values
  const int runs = 256;
  std::vector<double> run(runValues);
  for (std::size_t i = 0; i < runValues; ++i) run[i] = static_cast<double>(i);

  ASSERT_EQ(ktsCreateDatatype("D"), 0);
  ASSERT_EQ(ktsOpenDatatype("D"), 0);
  ASSERT_EQ(ktsCreateRequest("R"), 0);
  ASSERT_EQ(ktsOpenRequest("R"), 0);
  ASSERT_EQ(ktsCreateComponent("C"), 0);
  ASSERT_EQ(ktsOpenComponent("C"), 0);
  const Resident before = resident();
  for (int i = 0; i < runs; ++i) {
    ASSERT_EQ(ktsAddValues(run.data(), static_cast<int32_t>(runValues)), 0);
  }
  const Resident after = resident();
  const double values = static_cast<double>(runValues) * runs * sizeof(double);

  ktsVector* const vector = ktsGetDataVector(0, 0, 0, 0);
  ASSERT_NE(vector, nullptr);
  ASSERT_EQ(vector->Count(), runValues * runs);
  const double* const stored = static_cast<const double*>(vector->Data());
  for (int i = 0; i < runs; i += 51) {
    ASSERT_EQ(stored[static_cast<std::size_t>(i) * runValues + 77], 77.0) << i;
  }
  ktsCloseComponent();
  ktsCloseRequest();
  ktsCloseDatatype();
  ktsFreeMemory();

  const double grown = after.peak - before.now;
  EXPECT_LE(grown, 1.1 * values) << "peak " << after.peak << ", at the start " << before.now;
  EXPECT_GE(grown, 0.9 * values);
}

}  // namespace
