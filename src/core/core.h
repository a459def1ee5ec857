// Internal header of the library core: its part of the process-wide state
// record, the trace log, fatal errors and checked allocation. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/name_table.h"

#if defined(__GNUC__) || defined(__clang__)
#define KTS_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#define KTS_NORETURN [[noreturn]]
#define KTS_NOINLINE __attribute__((noinline))
#define KTS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define KTS_PRINTF_FORMAT(fmt, args)
#define KTS_NORETURN [[noreturn]]
#define KTS_NOINLINE __declspec(noinline)
#define KTS_INLINE __forceinline
#else
#define KTS_PRINTF_FORMAT(fmt, args)
#define KTS_NORETURN [[noreturn]]
#define KTS_NOINLINE
#define KTS_INLINE inline
#endif

namespace qsn {
namespace kts {

// The core's part of the process-wide record: the trace log and what a
// fatal error must do before the process ends.
struct ktsCoreState {
  int32_t traceEnabled = 0;
  FILE* traceStream = nullptr;
  FILE* traceFile = nullptr;  // opened for KTSLIB_DEBUG; closed at the next start
  // Closes the output file, so that what was written before a fatal error
  // stays in it. Set by the layer that opens the file; null while none was.
  void (*closeOutputFile)() = nullptr;
};

// The core's member of the record (ktsState), which the layer above
// assembles: the core cannot name the record's other members.
extern ktsCoreState& ktsCore;

using ktsTextList = std::vector<std::string>;

// --- trace log and errors
// Writes one formatted trace line while the trace log is on.
void ktsTrace(const char* format, ...) KTS_PRINTF_FORMAT(1, 2);
// The switch is tested where the line is traced: a Write passes some twenty
// trace points, and with the log off a call to each would cost more than
// the name lookups. The routine itself tests it again.
#define ktsTrace(...) \
  (::qsn::kts::ktsCore.traceEnabled ? ::qsn::kts::ktsTrace(__VA_ARGS__) : static_cast<void>(0))
// The trace switch as the start left it or a caller set it: whether the log
// is on, and the stream of trace and error lines.
int32_t ktsTraceEnabled();
FILE* ktsTraceStream();
// Turns the log on (non-zero) or off and sends the lines to stream
// (standard error for null); a trace file the start opened stays open.
void ktsSetTrace(int32_t enabled, FILE* stream);
// Writes "error:  <message>\n" to the trace stream, whether tracing is on or off.
void ktsErrorLine(const char* message);
KTS_NORETURN void ktsFatalError(const char* message);
KTS_NORETURN void ktsOutOfMemory(const char* routine, int32_t a, int32_t b);

// --- checked allocation
// A block of num x size bytes; never null (out of memory ends the process).
void* ktsRealloc(void* mem, int32_t num, int32_t size);
// ktsRealloc for a table whose capacity, in entries of size bytes, the
// caller keeps (0 for a new table): the same trace lines and failure, and
// the same block while num fits the capacity; growth takes half the
// capacity again, and capacity receives what the block now holds.
void* ktsReallocWithin(void* mem, int32_t num, int32_t size, int32_t& capacity);
// ktsReallocWithin for a table of growTableBlock (a table of millions of
// entries in huge pages, grown without a copy), given back with
// ktsReleaseTableWithin and its last capacity, never with free.
void* ktsGrowTableWithin(void* mem, int32_t num, int32_t size, int32_t& capacity);
void ktsReleaseTableWithin(void* mem, int32_t size, int32_t capacity);

// Grows a table of the subcase list or the catalogue to n entries; a failure
// of the container is the out-of-memory error ("ktsRealloc", n, 32).
template <class List>
void ktsGrowList(List& list, std::size_t n) {
  try {
    if (list.size() < n) list.resize(n);
  } catch (...) {
  }
  if (list.size() < n) ktsOutOfMemory("ktsRealloc", static_cast<int32_t>(n), 32);
}

// Stores a copy of text as entry i of list, growing the list to at least
// i + 1 entries; failures as for ktsGrowList with n = i + 1.
void ktsStoreText(ktsTextList& list, std::size_t i, const char* text, std::size_t length);

}  // namespace kts
}  // namespace qsn
