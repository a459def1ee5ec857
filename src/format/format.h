// Internal header of the file writer: output primitives, the file header,
// the subcase write sequence and the tree section. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/core.h"

namespace qsn {
namespace kts {

// --- output primitives (all numbers little-endian, no padding)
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

// The fields of one or more records, gathered so that they reach the output
// stream in one write instead of one write per field. The bytes and their
// order are those the primitives above would write. Value blocks never pass
// through it: write() the gathered fields first, then the values go out
// from the vector's storage.
class RecordBuffer {
 public:
  RecordBuffer() = default;
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  ~RecordBuffer() { write(); }

  // Inline: a component record is a dozen fields, written 200,000 times for
  // a subcase of many short series.
  void put8(uint8_t value) { putNumber(value, 1); }
  void put16(uint16_t value) { putNumber(value, 2); }
  void put32(int32_t value) { putNumber(static_cast<uint32_t>(value), 4); }
  void putFloat64(double value);
  void putCountedString(const std::string& text) {
    const std::size_t n = static_cast<uint16_t>(text.size());
    if (n > sizeof bytes_ - 2) {
      putLongText(text);
      return;
    }
    makeRoom(2 + n);
    bytes_[size_++] = static_cast<unsigned char>(n);
    bytes_[size_++] = static_cast<unsigned char>(n >> 8);
    for (std::size_t i = 0; i < n; ++i) bytes_[size_++] = static_cast<unsigned char>(text[i]);
  }
  // An int32 count, then that many counted strings.
  void putTextList(const ktsTextList& texts);
  // Writes what has been gathered to outputStream and empties the buffer.
  void write();

 private:
  void putNumber(uint64_t value, std::size_t width) {
    makeRoom(width);
    for (std::size_t i = 0; i < width; ++i) {
      bytes_[size_++] = static_cast<unsigned char>(value >> (8 * i));
    }
  }
  // Room for n more bytes (n at most the buffer's size): what is gathered
  // goes out first if they do not fit.
  void makeRoom(std::size_t n) {
    if (size_ + n > sizeof bytes_) write();
  }
  // A counted string that does not fit the buffer: its text follows the
  // gathered bytes through kts_fwrite.
  void putLongText(const std::string& text);

  unsigned char bytes_[4096];
  std::size_t size_ = 0;
};

// 64-bit positions of the output stream. A failure returns -1 (tell) or 1
// (seek) and is remembered in ktsState.positionFailed.
int64_t outputTell();
int32_t outputSeek(int64_t position);

// --- file header, subcase write sequence, tree section
int32_t ktsWriteFileHeader(int32_t delayed);
int32_t ktsWriteHeaderAndData();
int32_t ktsWriteSubcaseOffset();
int32_t ktsWriteValues();
int32_t ktsWriteTree(int32_t write_data);

}  // namespace kts
}  // namespace qsn
