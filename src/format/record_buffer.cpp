// The record buffer of the tree section: records gathered in one block,
// written with the value blocks between them in few large writes.
#ifndef _WIN32
// off_t and fseeko in 64 bits also where long is 32 bits wide.
#define _FILE_OFFSET_BITS 64
#endif

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "format/format.h"
#include "model/model.h"

namespace qsn {
namespace kts {

namespace {

// Large enough that a subcase of many short series goes out in few writes,
// small enough to stay in the caches while it fills.
constexpr std::size_t kRecordBufferBytes = std::size_t{256} << 10;

// Bytes to the library's output stream.
std::size_t writeToOutput(const void* data, std::size_t bytes) {
  return streamWrite(data, 1, bytes, ktsFormat.outputStream);
}

}  // namespace

RecordBuffer::RecordBuffer()
    : bytes_(static_cast<unsigned char*>(std::malloc(kRecordBufferBytes + kHeadSlot))),
      capacity_(kRecordBufferBytes) {
  if (!bytes_) {
    bytes_ = fallback_;
    capacity_ = kFallbackBytes;
  }
  // A stream write of kts_fwrite's standing in for the C library's (a
  // test's) sees every value block.
  inlineValues_ = !ktsFormat.blockWrite;
  inlineAsIs_ = inlineValues_ && kInlineValueBytes <= capacity_ && hostIsLittleEndian();
  inlineLimit_ = inlineAsIs_ ? kInlineValueBytes : 0;
#ifndef _WIN32
  // Only a named file: its stream is the library's own, and the offset
  // table already takes positions on it. Values go out as they lie in
  // memory, so only on a little-endian host.
  if (ktsFormat.outputFileName && ktsFormat.outputStream && hostIsLittleEndian() &&
      !ktsFormat.blockWrite) {
    fd_ = fileno(ktsFormat.outputStream);
    direct_ = fd_ >= 0;
  }
#endif
}

RecordBuffer::~RecordBuffer() {
  write();
#ifndef _WIN32
  // The stream still counts its position from before the direct writes,
  // which went to the end of the file.
  if (wroteDirectly_ && fseeko(ktsFormat.outputStream, 0, SEEK_END) != 0) {
    ktsFormat.positionFailed = 1;
  }
#endif
  if (bytes_ != fallback_) std::free(bytes_);
}

void RecordBuffer::putFloat64(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  putNumber(bits, 8);
}

void RecordBuffer::putLongText(std::string_view text) {
  const uint16_t n = static_cast<uint16_t>(text.size());
  put16(n);
#ifndef _WIN32
  if (direct_) {
    // The text stays where it is (a name of the catalogue) until the batch
    // is written.
    if (pieceCount_ + 2 > kMaxPieces) writeBatch();
    addRecordPiece();
    pieces_[pieceCount_++] = iovec{const_cast<char*>(text.data()), n};
    endPiece();
    return;
  }
#endif
  write();
  kts_fwrite(text.data(), 1, n, ktsFormat.outputStream);
}

bool RecordBuffer::makeRoomFor(std::size_t n) {
  if (n > capacity_) return false;
  write();
  return true;
}

void RecordBuffer::putTextList(const ktsTextList& texts) {
  put32(static_cast<int32_t>(texts.size()));
  for (const std::string& text : texts) putCountedString(text);
}

void RecordBuffer::putLongComponent(std::string_view name, int32_t count, int32_t size,
                                    int32_t flag) {
  putCountedString(name);
  put32(0);  // two empty texts
  put32(0);  // empty text list
  put8(0);
  put32(count);
  put32(size);
  put32(flag);
}

void RecordBuffer::putPlainRequestThenComponent(std::string_view name, const unsigned char* slot,
                                                const void* values, std::size_t count,
                                                int32_t size, int32_t flag) {
  putPlainRequest(name);
  putPlainComponent(slot, values, count, size, flag);
}

void RecordBuffer::putValueBlock(const void* data, std::size_t size, std::size_t count) {
  if (count == 0 || size == 0) return;
  const std::size_t bytes = size * count;
  const bool asIs = size == 1 || hostIsLittleEndian();
  if (inlineValues_ && bytes <= kInlineValueBytes && bytes <= capacity_ && asIs) {
    makeRoom(bytes);
    std::memcpy(bytes_ + size_, data, bytes);
    size_ += bytes;
    return;
  }
#ifndef _WIN32
  if (direct_ && asIs) {
    if (pieceCount_ + 2 > kMaxPieces) writeBatch();
    addRecordPiece();
    pieces_[pieceCount_++] = iovec{const_cast<void*>(data), bytes};
    batchBytes_ += bytes;
    endPiece();
    return;
  }
#endif
  // The fields gathered so far precede the values in the file.
  write();
  writeValueBlock(data, size, count);
}

void RecordBuffer::writeThroughStream() {
  if (size_ == 0) return;
  writeToOutput(bytes_, size_);
  size_ = 0;
}

void RecordBuffer::write() {
#ifndef _WIN32
  if (direct_) {
    writeBatch();
    return;
  }
#endif
  writeThroughStream();
}

#ifndef _WIN32

// A full batch goes out at once: the records gathered next need a piece of
// their own, and writeBatch adds it.
void RecordBuffer::endPiece() {
  if (batchBytes_ >= kMaxBatchBytes || pieceCount_ + 2 > kMaxPieces) writeBatch();
}

void RecordBuffer::addRecordPiece() {
  if (size_ == recordStart_) return;
  pieces_[pieceCount_++] = iovec{bytes_ + recordStart_, size_ - recordStart_};
  recordStart_ = size_;
}

// The batch in as many writev calls as the system needs; a failure is
// remembered in ktsFormat.writeFailed, and the rest of the batch dropped.
void RecordBuffer::writeBatch() {
  addRecordPiece();
  if (pieceCount_ != 0) {
    if (!streamEmptied_) {
      // What the stream holds (header, offset, values section) comes first.
      std::fflush(ktsFormat.outputStream);
      streamEmptied_ = true;
    }
    wroteDirectly_ = true;
    iovec* piece = pieces_;
    std::size_t left = pieceCount_;
    while (left != 0 && !ktsFormat.writeFailed) {
      const ssize_t written = writev(fd_, piece, static_cast<int>(left));
      if (written < 0) {
        if (errno != EINTR) ktsFormat.writeFailed = 1;
        continue;
      }
      std::size_t done = static_cast<std::size_t>(written);
      while (left != 0 && done >= piece->iov_len) {
        done -= piece->iov_len;
        ++piece;
        --left;
      }
      if (left != 0) {
        piece->iov_base = static_cast<char*>(piece->iov_base) + done;
        piece->iov_len -= done;
      }
    }
  }
  pieceCount_ = 0;
  batchBytes_ = 0;
  size_ = recordStart_ = 0;
}

#endif

}  // namespace kts
}  // namespace qsn
