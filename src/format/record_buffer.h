// Internal header of the file writer: the buffer through which the tree
// section reaches the output. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/core.h"

#ifndef _WIN32
#include <sys/uio.h>
#endif

namespace qsn {
namespace kts {

// The fields of the tree section's records, gathered so that they reach the
// output in few large writes instead of one write per field. The bytes and
// their order are those the primitives of format.h would write.
//
// Value blocks of up to kInlineValueBytes are copied in with their record: a
// write costs more than copying that many bytes. Larger ones go out from the
// vector's storage. On POSIX systems, for a named output file, the gathered
// records and the larger value blocks between them go to the file with one
// writev per batch, past the stream's buffer, so that no value is copied on
// the way. The vectors stay until the subcase's memory is freed, after the
// tree section is out. Elsewhere the records go through the stream and each larger
// block through kts_fwrite.
class RecordBuffer {
 public:
  static constexpr std::size_t kInlineValueBytes = 1024;

  RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  // Writes what is gathered; after direct writes the stream's position is
  // set to the end of what was written.
  ~RecordBuffer();

  // Inline: a component record is a dozen fields, written 200,000 times for
  // a subcase of many short series.
  void put8(uint8_t value) { putNumber(value, 1); }
  void put16(uint16_t value) { putNumber(value, 2); }
  void put32(int32_t value) { putNumber(static_cast<uint32_t>(value), 4); }
  void putFloat64(double value);
  void putCountedString(std::string_view text) {
    const std::size_t n = static_cast<uint16_t>(text.size());
    if (n > capacity_ - 2) {
      putLongText(text);
      return;
    }
    makeRoom(2 + n);
    storeCount(bytes_ + size_, n);
    ktsCopyBytes(bytes_ + size_ + 2, text.data(), n);
    size_ += 2 + n;
  }
  // An int32 count, then that many counted strings.
  void putTextList(const ktsTextList& texts);
  // A request record whose texts and text list are empty: name, 00 00,
  // 00 00, int32 0. The same bytes as the fields put one by one.
  void putPlainRequest(std::string_view name) {
    const std::size_t n = static_cast<uint16_t>(name.size());
    if (!hasRoom(n + 10)) {
      putCountedString(name);
      put32(0);  // two empty texts
      put32(0);  // empty text list
      return;
    }
    storePlainRequest(take(n + 10), name, n);
  }
  // A component record whose texts, text list and reference are empty, with
  // its data block: its head (name, 00 00, 00 00, int32 0, uint8 0), then
  // int32 count, element size and float flag, and the count values of size
  // bytes at values as putValues puts them. The same bytes as the fields put
  // one by one; a record whose values are copied in is stored after one
  // check for room.
  void putPlainComponent(std::string_view name, const void* values, std::size_t count,
                         int32_t size, int32_t flag) {
    const std::size_t n = static_cast<uint16_t>(name.size());
    const std::size_t inlined = inlinedBytes(size, count);
    if (!hasRoom(n + 23 + inlined)) {
      putLongComponent(name, static_cast<int32_t>(count), size, flag);
      putValues(values, static_cast<std::size_t>(size), count);
      return;
    }
    unsigned char* const at = take(n + 23 + inlined);
    storeCount(at, n);
    ktsCopyBytes(at + 2, name.data(), n);
    std::memset(at + 2 + n, 0, 9);
    putDataBlock(at + 11 + n, values, count, size, flag, inlined);
  }

  // The head of a plain component record is the same under every request.
  // A head slot holds it built once, zeros after it: for names of up to
  // kSlotName bytes, whose records then take their head in one copy of the
  // whole slot. The buffer keeps kHeadSlot bytes past its capacity for the
  // copy's tail, which the record's later fields overwrite or which lies
  // past the bytes gathered.
  static constexpr std::size_t kHeadSlot = 32;
  static constexpr std::size_t kSlotName = kHeadSlot - 11;
  // The head slot of name, whose count (its length in 16 bits) is at most
  // kSlotName.
  static void makeHeadSlot(unsigned char* slot, std::string_view name) {
    const std::size_t n = static_cast<uint16_t>(name.size());
    std::memset(slot, 0, kHeadSlot);
    storeCount(slot, n);
    ktsCopyBytes(slot + 2, name.data(), n);
  }
  // putPlainComponent for the name of a head slot.
  void putPlainComponent(const unsigned char* slot, const void* values, std::size_t count,
                         int32_t size, int32_t flag) {
    const std::size_t head = slotHeadBytes(slot);
    const std::size_t inlined = inlinedBytes(size, count);
    // Always fits: inlined values are at most kInlineValueBytes, and the
    // buffer holds more than that with a head and its fields.
    const std::size_t total = head + 12 + inlined;
    makeRoom(total);
    unsigned char* const at = take(total);
    std::memcpy(at, slot, kHeadSlot);
    putDataBlock(at + head, values, count, size, flag, inlined);
  }
  // putPlainRequest(name), then putPlainComponent(slot, ...): a request
  // record and the record of its only component. Where both fit, the values
  // are copied in and the name is at most 16 bytes (as most are: it is then
  // copied without a call), they are stored after one check for room (the
  // checks one by one would then pass as well, writing nothing), and
  // nothing is called that the caller's loop must keep its values across;
  // else they are put one by one.
  void putPlainRequestAndComponent(std::string_view name, const unsigned char* slot,
                                   const void* values, std::size_t count, int32_t size,
                                   int32_t flag) {
    const std::size_t n = static_cast<uint16_t>(name.size());
    const std::size_t head = slotHeadBytes(slot);
    const std::size_t inlined = inlinedBytes(size, count);
    const std::size_t total = n + 10 + head + 12 + inlined;
    if (inlined == 0 || n > 16 || size_ + total > capacity_) {
      putPlainRequestThenComponent(name, slot, values, count, size, flag);
      return;
    }
    // The records' bytes in any order: nothing reads the buffer meanwhile.
    unsigned char* const at = take(total);
    unsigned char* const component = at + n + 10;
    std::memcpy(component, slot, kHeadSlot);
    storeDataFields(component + head, count, size, flag);
    storePlainRequest(at, name, n);
    ktsCopyBytes(component + head + 12, values, inlined);
  }
  // count elements of size bytes, as writeValueBlock writes them. The
  // storage must stay until the buffer is written (its destructor at the
  // latest).
  void putValues(const void* data, std::size_t size, std::size_t count) {
    const std::size_t bytes = size * count;
    // Short series, most of them in a subcase of many, are copied in with
    // their records.
    if (bytes != 0 && bytes <= kInlineValueBytes && inlineAsIs_) {
      makeRoom(bytes);
      ktsCopyBytes(bytes_ + size_, data, bytes);
      size_ += bytes;
      return;
    }
    putValueBlock(data, size, count);
  }
  // Writes everything gathered and empties the buffer.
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
    if (size_ + n > capacity_) write();
  }
  // makeRoom for any n: false, nothing written, when n is more than the
  // buffer holds.
  bool hasRoom(std::size_t n) { return size_ + n <= capacity_ || makeRoomFor(n); }
  bool makeRoomFor(std::size_t n);
  // The next n bytes, which there is room for, for the caller to store
  // before anything else is put.
  unsigned char* take(std::size_t n) {
    unsigned char* const at = bytes_ + size_;
    size_ += n;
    return at;
  }
  // A counted string that does not fit the buffer: its text follows the
  // gathered bytes.
  void putLongText(std::string_view text);
  // putPlainComponent field by field, for a name that does not fit the
  // buffer.
  void putLongComponent(std::string_view name, int32_t count, int32_t size, int32_t flag);
  // putValues for the blocks not copied in.
  void putValueBlock(const void* data, std::size_t size, std::size_t count);
  // The bytes of a data block's values that are copied in with its
  // record: all of a short series' (most of them in a subcase of many),
  // else none.
  std::size_t inlinedBytes(int32_t size, std::size_t count) const {
    const std::size_t bytes = static_cast<std::size_t>(size) * count;
    return bytes <= inlineLimit_ ? bytes : 0;
  }
  // A data block's fields, at at, and its values: inlined bytes of them
  // stored after the fields, else put as a block of their own.
  void putDataBlock(unsigned char* at, const void* values, std::size_t count, int32_t size,
                    int32_t flag, std::size_t inlined) {
    storeDataFields(at, count, size, flag);
    if (inlined != 0) {
      ktsCopyBytes(at + 12, values, inlined);
    } else {
      putValueBlock(values, static_cast<std::size_t>(size), count);
    }
  }
  // A data block's fields at at: int32 count, element size and float flag.
  static void storeDataFields(unsigned char* at, std::size_t count, int32_t size, int32_t flag) {
    storeLittleEndian32(at, static_cast<uint32_t>(count));
    storeLittleEndian32(at + 4, static_cast<uint32_t>(size));
    storeLittleEndian32(at + 8, static_cast<uint32_t>(flag));
  }
  // putPlainRequestAndComponent's records one by one.
  void putPlainRequestThenComponent(std::string_view name, const unsigned char* slot,
                                    const void* values, std::size_t count, int32_t size,
                                    int32_t flag);
  // The bytes of a head slot's head: its name's count, the name and the
  // nine bytes of empty fields.
  static std::size_t slotHeadBytes(const unsigned char* slot) {
    return (slot[0] | std::size_t{slot[1]} << 8) + 11;
  }
  // A plain request record at at: name, of count n, then 8 zero bytes.
  static void storePlainRequest(unsigned char* at, std::string_view name, std::size_t n) {
    storeCount(at, n);
    ktsCopyBytes(at + 2, name.data(), n);
    std::memset(at + 2 + n, 0, 8);
  }
  // A counted string's 16-bit count, least significant byte first.
  static void storeCount(unsigned char* at, std::size_t n) {
    at[0] = static_cast<unsigned char>(n);
    at[1] = static_cast<unsigned char>(n >> 8);
  }
  static void storeLittleEndian32(unsigned char* at, uint32_t value) {
    // One store where the host's order is the file's: the compilers do not
    // merge the four byte stores into the buffer.
    if (hostIsLittleEndian()) {
      std::memcpy(at, &value, 4);
      return;
    }
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
  }
  void writeThroughStream();

  static constexpr std::size_t kFallbackBytes = 4096;
  static_assert(kFallbackBytes >= kInlineValueBytes + kHeadSlot + 12, "a record fits");

  unsigned char* bytes_;  // from the heap; fallback_ when that cannot be had
  std::size_t capacity_;  // kHeadSlot bytes short of the memory at bytes_
  std::size_t size_ = 0;
  bool inlineValues_ = true;
  // Values are copied in as they lie in memory: inlineValues_, and the
  // buffer holds a whole inline block, on a little-endian host (or for
  // single bytes, which putValueBlock passes on as they are).
  bool inlineAsIs_ = true;
  std::size_t inlineLimit_ = kInlineValueBytes;  // inlineAsIs_: kInlineValueBytes, else 0
  unsigned char fallback_[kFallbackBytes + kHeadSlot];

#ifndef _WIN32
  // Direct writes: pieces_ are the batch, records (ranges of bytes_ from
  // recordStart_) and value blocks by turns.
  static constexpr std::size_t kMaxPieces = 64;
  static constexpr std::size_t kMaxBatchBytes = std::size_t{8} << 20;
  void addRecordPiece();
  void endPiece();
  void writeBatch();
  bool direct_ = false;
  bool streamEmptied_ = false;
  bool wroteDirectly_ = false;
  int fd_ = -1;
  std::size_t recordStart_ = 0;
  std::size_t batchBytes_ = 0;
  std::size_t pieceCount_ = 0;
  iovec pieces_[kMaxPieces];
#endif
};

}  // namespace kts
}  // namespace qsn
