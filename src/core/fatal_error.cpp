// Fatal errors: one error line, the output file closed, the process ended.
#include <cstdio>
#include <cstdlib>

#include "core/core.h"

namespace qsn {
namespace kts {

void ktsFatalError(const char* message) {
  ktsErrorLine(message);
  if (ktsCore.closeOutputFile) ktsCore.closeOutputFile();
  // Status 1: a fatal error must not look like success to a parent process.
  std::exit(1);
}

void ktsOutOfMemory(const char* routine, int32_t a, int32_t b) {
  if (!ktsCore.traceEnabled || !ktsCore.traceStream) ktsFatalError("Out of memory in translator");
  char message[256];
  std::snprintf(message, sizeof message, "Out of memory in translator:  %s(%d, %d)", routine,
                static_cast<int>(a), static_cast<int>(b));
  ktsFatalError(message);
}

}  // namespace kts
}  // namespace qsn
