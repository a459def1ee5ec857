/*
 * Draws a percentage line on standard error, rewriting it in place after a carriage return.
 * Updates inside the first 500 ms, or within 200 ms of the last drawing, are dropped, so quick
 * work shows nothing. The width kept in shown_ tells finish, which the destructor also calls, what
 * to blank.
 */
#include "common/progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define KTS_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define KTS_ISATTY(f) isatty(fileno(f))
#endif

namespace kts_tool {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRefresh = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)),
      total_(total),
      terminal_(KTS_ISATTY(stderr) != 0),
      start_(Clock::now()),
      last_(start_) {}

void Progress::update(uint64_t done) {
  if (!terminal_ || total_ == 0) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kQuietStart || now - last_ < kRefresh) return;
  last_ = now;
  char line[160];
  const int n = std::snprintf(line, sizeof line, "\r%s: %3d%% (%.1f of %.1f MB)", label_.c_str(),
                              int(done * 100 / total_), double(done) / 1e6,
                              double(total_) / 1e6);
  if (n <= 0) return;
  std::fputs(line, stderr);
  // snprintf returns the untruncated length, so with a long label the screen holds at most 159
  // characters.
  const std::size_t len = std::size_t(n) < sizeof line ? std::size_t(n) : sizeof line - 1;
  // Spaces cover the tail of a longer earlier line.
  for (std::size_t i = len; i < shown_; ++i) std::fputc(' ', stderr);
  shown_ = len > shown_ ? len : shown_;
  std::fflush(stderr);
}

void Progress::finish() {
  if (shown_ == 0) return;
  std::fputc('\r', stderr);
  // Starts at 1 because shown_ also counts the leading carriage return.
  for (std::size_t i = 1; i < shown_; ++i) std::fputc(' ', stderr);
  std::fputc('\r', stderr);
  std::fflush(stderr);
  shown_ = 0;
}

}  // namespace kts_tool
