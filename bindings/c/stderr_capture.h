// Internal to kts_io_c: catching the library's error lines.
//
// The library writes its error lines ("error:  <message>\n") and its trace
// lines to the C runtime's standard error, which it shares with this layer
// (one C runtime per process: glibc, or msvcrt.dll on Windows). For the
// length of one call, StderrCapture points file descriptor 2 at a temporary
// file; stop() points it back, passes every byte caught on to standard error
// and returns the message of the last error line. When the temporary file or
// the descriptors cannot be had, nothing is caught and the lines reach
// standard error directly.
#pragma once

#include <cstdio>
#include <string>

namespace kts_c {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Ends the capture; the message of the last error line, "" if none.
  std::string stop();

 private:
  std::FILE* file_ = nullptr;
  int savedFd_ = -1;
};

// The message of the last "error:  " line of text, "" if none; CR LF line
// ends count as LF.
std::string lastErrorLine(const std::string& text);

}  // namespace kts_c
