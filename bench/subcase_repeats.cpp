// Repeated subcase names: a host that calls every load case "Load" declares
// one name thousands of times, and each repeat is stored under the first
// free suffix ("Load (2)", "Load (3)", ...). Times the declarations alone,
// one child process per count.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench.h"
#include "kts_io/Writer.h"

namespace kts_bench {

namespace {

bool declareRepeats(const std::string& path, long repeats) {
  qsn::kts::Writer writer{qsString(path)};
  const qsString name("Load");
  bool ok = true;
  for (long i = 0; i < repeats; ++i) ok = writer.CreateSubcase(name) && ok;
  return ok;
}

}  // namespace

bool runSubcaseRepeats(const std::vector<long>& counts, const std::string& dir) {
  std::printf("\nrepeats: one subcase name declared N times (no data), one child per N\n");
  std::printf("  %10s %10s %14s\n", "N", "seconds", "us per repeat");
  const std::string path = dir + "/kts_bench_" + std::to_string(getpid()) + ".repeats";
  std::vector<double> seconds;
  bool ok = true;
  for (const long n : counts) {
    const RunResult run = runInChild([&] { return declareRepeats(path, n); });
    std::remove(path.c_str());
    if (!run.ok) {
      std::printf("  %10ld %10s\n", n, "failed");
      ok = false;
      continue;
    }
    seconds.push_back(run.seconds);
    std::printf("  %10ld %10.4f %14.3f\n", n, run.seconds, 1e6 * run.seconds / double(n));
  }
  if (!ok || counts.size() < 2 || seconds.front() <= 0) return ok;
  const double countRatio = double(counts.back()) / double(counts.front());
  std::printf("  growth: %ldx the repeats take %.1fx the time (linear: %.0fx)\n",
              counts.back() / counts.front(), seconds.back() / seconds.front(), countRatio);
  std::printf("  target %ld repeats well under 1 s: %.4f s %s\n", counts.back(), seconds.back(),
              seconds.back() < 0.5 ? "met" : "MISSED");
  return ok;
}

}  // namespace kts_bench
