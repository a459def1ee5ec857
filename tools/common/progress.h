// A progress line on standard error for long inputs, shown only when
// standard error is a terminal and the work has taken a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kts_tool {

class Progress {
 public:
  Progress(std::string label, uint64_t total);
  ~Progress() { finish(); }
  // `done` of `total` units (bytes) are through.
  void update(uint64_t done);
  // Clears the line, if one was shown.
  void finish();

 private:
  std::string label_;
  uint64_t total_;
  bool terminal_;
  std::size_t shown_ = 0;  // length of the line on screen
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace kts_tool
