// Trace log: the KTSLIB_DEBUG switch and the writing of trace and error lines.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/core.h"
#include "core/trace_switch.h"

namespace qsn {
namespace kts {

// In parentheses: the name is also the macro that tests the switch first.
void (ktsTrace)(const char* format, ...) {
  if (!ktsCore.traceEnabled || !ktsCore.traceStream) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(ktsCore.traceStream, format, args);
  va_end(args);
}

int32_t ktsTraceEnabled() { return ktsCore.traceEnabled; }

FILE* ktsTraceStream() { return ktsCore.traceStream; }

void ktsSetTrace(int32_t enabled, FILE* stream) {
  ktsCore.traceEnabled = enabled != 0;
  ktsCore.traceStream = stream ? stream : stderr;
}

void ktsErrorLine(const char* message) {
  if (ktsCore.traceStream) std::fprintf(ktsCore.traceStream, "error:  %s\n", message);
}

// KTSLIB_DEBUG unset: tracing off. Set to an empty value or to one that
// begins with a digit: tracing to standard error. Anything else names a
// trace file, created or truncated; if it cannot be opened, the trace goes
// to standard error without a word.
void applyTraceSwitch() {
  if (ktsCore.traceFile) {
    // An earlier start opened it: flush and close it rather than leak one
    // stream per Writer.
    std::fclose(ktsCore.traceFile);
    ktsCore.traceFile = nullptr;
  }
  ktsCore.traceStream = stderr;
  const char* const value = std::getenv("KTSLIB_DEBUG");
  if (!value) {
    ktsCore.traceEnabled = 0;
    return;
  }
  ktsCore.traceEnabled = 1;
  if (value[0] == '\0' || std::isdigit(static_cast<unsigned char>(value[0]))) return;
  if (FILE* const file = std::fopen(value, "wb")) {
    ktsCore.traceFile = file;
    ktsCore.traceStream = file;
  }
}

}  // namespace kts
}  // namespace qsn
