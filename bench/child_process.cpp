// One run per child process: each contender starts from the same memory
// picture (the host's data, shared copy-on-write with the parent) and its
// peak resident set is its own, read by wait4 when the child ends.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench.h"

namespace kts_bench {

namespace {

// What the child sends back through the pipe.
struct Report {
  int ok;
  double seconds;
  long startKb;
  long faults;
};

long residentPeakKb() {
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reads one byte of every page of the host's buffers and names.
void touchPages(const HostData& host) {
  constexpr std::size_t kPage = 4096;
  unsigned sum = 0;
  const auto touch = [&](const void* data, std::size_t bytes) {
    const auto* const at = static_cast<const volatile unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; i += kPage) sum += at[i];
    // The last page too, where the data does not start on a page boundary.
    if (bytes != 0) sum += at[bytes - 1];
  };
  touch(host.values.data(), host.values.size() * sizeof(double));
  touch(host.fileBytes.data(), host.fileBytes.size());
  for (const std::vector<qsString>* names : {&host.requests, &host.components}) {
    touch(names->data(), names->size() * sizeof(qsString));
    // Names too long for the string object itself lie in blocks of their own.
    for (const qsString& name : *names) {
      const auto* const object = reinterpret_cast<const char*>(&name);
      const bool inside = name.data() >= object && name.data() < object + sizeof name;
      if (!inside) touch(name.data(), name.size());
    }
  }
  static_cast<void>(sum);  // the reads are volatile: none is left out
}

[[noreturn]] void childMain(bool (*body)(void*), void* context, std::size_t limit,
                            const HostData* host, int out) {
  Report report{0, 0.0, 0, 0};
  bool limited = true;
  if (limit > 0) {
    const struct rlimit space = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    limited = setrlimit(RLIMIT_AS, &space) == 0;
  }
  if (host) touchPages(*host);
  // The high-water mark of a new child starts at its resident set at fork:
  // the parent's data that it shares.
  report.startKb = residentPeakKb();
  if (limited) {
    const long faults = minorFaults();
    const double start = now();
    report.ok = body(context) ? 1 : 0;
    report.seconds = now() - start;
    report.faults = minorFaults() - faults;
  }
  const ssize_t written = write(out, &report, sizeof report);
  _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 3);
}

}  // namespace

long minorFaults() {
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double now() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

RunResult runChildProcess(bool (*body)(void*), void* context, std::size_t addressLimitBytes,
                          const HostData* host) {
  RunResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  std::fflush(nullptr);  // no buffered output is written twice
#if defined(__GLIBC__)
  // Free heap pages of the parent stay resident and would be reused by the
  // child without growing its resident set: given back first, every block
  // the child takes from the heap shows in its RSS growth, as it would in a
  // fresh host process.
  malloc_trim(0);
#endif
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    childMain(body, context, addressLimitBytes, host, fds[1]);
  }
  close(fds[1]);
  Report report{0, 0.0, 0, 0};
  const ssize_t got = read(fds[0], &report, sizeof report);
  close(fds[0]);

  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.ok = exited && got == static_cast<ssize_t>(sizeof report) && report.ok == 1;
  result.seconds = report.seconds;
  result.startKb = report.startKb;
  result.faults = report.faults;
  result.peakKb = usage.ru_maxrss;
  return result;
}

}  // namespace kts_bench
