// Output primitives: the block writer, counted strings, little-endian
// fixed-width fields and the 64-bit positions of the output stream.
#ifndef _WIN32
// off_t, ftello and fseeko in 64 bits also where long is 32 bits wide.
#define _FILE_OFFSET_BITS 64
#endif

#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "format/format.h"

namespace qsn {
namespace kts {

namespace {

// The most bytes one chunk of kts_fwrite asks of the C library. The Windows
// runtime writes through a call whose byte count is 32-bit: one write of a
// block of several GiB can come back short, or fail, where chunks of this
// size do not. The chunks of a block go out one after another, unchanged.
constexpr std::size_t kWriteChunkBytes = std::size_t{64} << 20;

// A value block that fell short: the subcase write reports it, whether or
// not the stream's error indicator shows it.
void noteShortWrite() { ktsFormat.writeFailed = 1; }

#ifndef _WIN32
static_assert(sizeof(off_t) >= 8, "file positions must be 64-bit");
#endif

void writeField(uint64_t value, int width) {
  unsigned char bytes[8];
  putLittleEndian(bytes, value, width);
  streamWrite(bytes, 1, static_cast<std::size_t>(width), ktsFormat.outputStream);
}

// Big-endian hosts only: each element byte-reversed through a small buffer.
void writeSwapped(const unsigned char* data, std::size_t size, std::size_t count) {
  unsigned char chunk[4096];
  const std::size_t perChunk = size <= sizeof chunk ? sizeof chunk / size : 0;
  if (perChunk == 0) return;
  while (count > 0) {
    const std::size_t n = count < perChunk ? count : perChunk;
    for (std::size_t e = 0; e < n; ++e) {
      for (std::size_t b = 0; b < size; ++b) chunk[e * size + b] = data[e * size + size - 1 - b];
    }
    if (kts_fwrite(chunk, size, n, ktsFormat.outputStream) != n) {
      noteShortWrite();
      return;
    }
    data += n * size;
    count -= n;
  }
}

}  // namespace

std::size_t kts_fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream) {
  if (size == 0) return 0;
  const auto write = ktsFormat.blockWrite ? ktsFormat.blockWrite : streamWrite;
  const std::size_t perChunk = size < kWriteChunkBytes ? kWriteChunkBytes / size : 1;
  const unsigned char* at = static_cast<const unsigned char*>(data);
  std::size_t written = 0;
  // Each chunk is checked: after a short one nothing more of the block is
  // asked for, and the count says how far it got.
  while (written < count) {
    const std::size_t n = count - written < perChunk ? count - written : perChunk;
    const std::size_t done = write(at, size, n, stream);
    written += done;
    if (done != n) break;
    at += n * size;
  }
  return written;
}

void ktsWriteCountedString(const char* text, std::size_t length) {
  // 16-bit length: the byte count modulo 65,536; no terminator follows.
  const uint16_t n = static_cast<uint16_t>(length);
  ktsWriteInt16(n);
  if (n != 0) kts_fwrite(text, 1, n, ktsFormat.outputStream);
}

void ktsWriteCountedString(const std::string& text) {
  ktsWriteCountedString(text.data(), text.size());
}

void ktsWriteInt8(uint8_t value) { writeField(value, 1); }

void ktsWriteInt16(uint16_t value) { writeField(value, 2); }

void ktsWriteInt32(int32_t value) { writeField(static_cast<uint32_t>(value), 4); }

void ktsWriteFloat64(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  writeField(bits, 8);
}

void ktsWriteOffset(uint64_t offset) {
  ktsWriteInt32(static_cast<int32_t>(static_cast<uint32_t>(offset)));
  ktsWriteInt32(static_cast<int32_t>(static_cast<uint32_t>(offset >> 32)));
}

void writeValueBlock(const void* data, std::size_t size, std::size_t count) {
  if (count == 0 || size == 0) return;
  // The file is little-endian: on such a host the values go out straight
  // from the caller's storage.
  if (size == 1 || hostIsLittleEndian()) {
    if (kts_fwrite(data, size, count, ktsFormat.outputStream) != count) noteShortWrite();
  } else {
    writeSwapped(static_cast<const unsigned char*>(data), size, count);
  }
}

int64_t outputTell() {
#ifdef _WIN32
  const int64_t position = _ftelli64(ktsFormat.outputStream);
#else
  const int64_t position = ftello(ktsFormat.outputStream);
#endif
  if (position < 0) {
    ktsFormat.positionFailed = 1;
    return -1;
  }
  return position;
}

int32_t outputSeek(int64_t position) {
  int failed = position < 0;
  if (!failed) {
#ifdef _WIN32
    failed = _fseeki64(ktsFormat.outputStream, position, SEEK_SET) != 0;
#else
    failed = fseeko(ktsFormat.outputStream, static_cast<off_t>(position), SEEK_SET) != 0;
#endif
  }
  if (failed) ktsFormat.positionFailed = 1;
  return failed ? 1 : 0;
}

}  // namespace kts
}  // namespace qsn
