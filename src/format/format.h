// Internal header of the file writer: output primitives, the file header,
// the subcase write sequence and the tree section. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"

namespace qsn {
namespace kts {

// --- byte order and the stream write under the primitives
// The output stream belongs to the library, and all calls come from one
// thread at a time: where the C library offers it, the write skips the
// stream's lock.
inline std::size_t streamWrite(const void* data, std::size_t size, std::size_t count,
                               FILE* stream) {
#if defined(__GLIBC__)
  return fwrite_unlocked(data, size, count, stream);
#else
  return std::fwrite(data, size, count, stream);
#endif
}

// Whether the host stores numbers least significant byte first; value
// blocks then go out as they lie in memory.
inline bool hostIsLittleEndian() {
  const uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// Encodes value into width bytes, least significant first.
inline void putLittleEndian(unsigned char* out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// --- output primitives (all numbers little-endian, no padding)
// The block writer: counted strings' text bytes and value blocks pass
// through it. Its name breaks the kts + verb + object rule because it stands
// for the C library's fwrite and keeps fwrite's parameters and result, which
// the callers and the test seam (blockWrite) are written against.
// Writes count elements of size bytes in chunks of at most 64 MiB, each one
// checked; stops after the first short chunk. Returns the whole elements
// written.
std::size_t kts_fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream);
void ktsWriteCountedString(const char* text, std::size_t length);
void ktsWriteCountedString(const std::string& text);
void ktsWriteInt8(uint8_t value);
void ktsWriteInt16(uint16_t value);
void ktsWriteInt32(int32_t value);
void ktsWriteFloat64(double value);
// Low 32 bits first, then the high 32 bits.
void ktsWriteOffset(uint64_t offset);
// count elements of size bytes each, little-endian in the file whatever the
// host's byte order; on a little-endian host one kts_fwrite from data. A
// short write sets ktsState.writeFailed, which fails the subcase's write.
void writeValueBlock(const void* data, std::size_t size, std::size_t count);

// 64-bit positions of the output stream. A failure returns -1 (tell) or 1
// (seek) and is remembered in ktsState.positionFailed.
int64_t outputTell();
int32_t outputSeek(int64_t position);

// --- file header, subcase write sequence, tree section
int32_t ktsWriteFileHeader(int32_t delayed);
int32_t ktsWriteHeaderAndData();
int32_t ktsWriteSubcaseOffset();
int32_t ktsWriteValues();
// write_data is always 1 and changes nothing: the parameter is kept because
// the routine's trace line prints it ("ktsWriteTree(write_data == 1)"),
// and traces are compared verbatim.
int32_t ktsWriteTree(int32_t write_data);

}  // namespace kts
}  // namespace qsn

#include "format/record_buffer.h"
