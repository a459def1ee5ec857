// Internal header of the reader: the file mapping, the bounds-checked byte
// cursor and the section parsers. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kts_io/Reader.h"

namespace qsn {
namespace kts {
namespace reader {

// A read-only mapping of a whole regular file (mmap on POSIX, a file mapping
// object on Windows). A file of 0 bytes has no mapping and data() null.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Returns false with a message (the path and the system's reason).
  bool open(const std::string& path, std::string& message);
  void close();
  const unsigned char* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
#ifdef _WIN32
  void* mapping_ = nullptr;  // HANDLE of the file mapping object
#endif
};

// a * b, or UINT64_MAX when the product does not fit.
inline uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// Reads the little-endian fields of the format from [data, data + size).
// Every read checks that its bytes lie inside the range; the first failing
// check records a format fault in `error` and every later read fails too,
// so a parser may test once after a run of reads.
class Cursor {
 public:
  Cursor(const unsigned char* data, uint64_t size, ReadError& error)
      : data_(data), size_(size), error_(error) {}

  uint64_t pos() const { return pos_; }
  uint64_t left() const { return size_ - pos_; }
  uint64_t size() const { return size_; }
  const unsigned char* at(uint64_t pos) const { return data_ + pos; }
  bool failed() const { return error_.kind != ReadError::Kind::None; }
  void seek(uint64_t pos) { pos_ = pos; }

  // Records a fault at `offset` unless one is recorded already; returns false.
  bool fail(uint64_t offset, std::string message);
  // Fails unless n bytes are left at pos(); `what` names the field.
  bool need(uint64_t n, const char* what);

  bool u8(const char* what, uint8_t& v);
  bool u16(const char* what, uint16_t& v);
  bool i32(const char* what, int32_t& v);
  bool u64(const char* what, uint64_t& v);
  bool f64(const char* what, double& v);
  // A 16-bit length and that many bytes, returned as a view.
  bool counted(const char* what, std::string_view& text);
  // An int32 count of 0 or more whose records need at least `minBytes` each
  // in what is left of the file.
  bool count(const char* what, uint64_t minBytes, int32_t& n);
  // An int32 count followed by that many counted strings, all skipped.
  bool textList(const char* what);
  bool skip(uint64_t n, const char* what);

  // After a fault: names a record that holds it, innermost first.
  void addContext(std::string where) { context_.push_back(std::move(where)); }
  // "subcase 0 \"Load\", datatype \"D\", ...": the records named, outermost
  // first; empty when none was.
  std::string context() const;

 private:
  uint64_t load(unsigned width);

  const unsigned char* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
  ReadError& error_;
  std::vector<std::string> context_;
};

// Quotes a name from the file for a message: printable ASCII as it is,
// every other byte as \xNN, cut after 40 bytes.
std::string quoted(std::string_view name);

struct Header {
  std::string_view version;
  std::vector<Subcase> subcases;  // names only; the slots in slotValues
  std::vector<uint64_t> slotValues;
  uint64_t slotTable = 0;  // offset of slot 0
  uint64_t end = 0;        // first byte after the slots
};

// What the walk over the subcases found besides the listed subcases.
struct Layout {
  std::vector<Subcase> unlisted;
  std::vector<Problem> problems;
};

// Reads the header from the start of the range.
bool readHeader(Cursor& in, Header& header);
// Reads the values section and the tree section of the subcase that begins
// at in.pos(); on success in.pos() is one past its tree section. On a fault
// `label` ("subcase 3 \"Load\"") names the subcase in the context.
bool readSubcase(Cursor& in, const std::string& label, Subcase& subcase);
// Reads every subcase after the header of [data, data + size): the listed
// ones into header.subcases, the rest and every problem into out. Never
// fails: what cannot be read is a problem.
void readLayout(const unsigned char* data, uint64_t size, Header& header, Layout& out);

}  // namespace reader
}  // namespace kts
}  // namespace qsn
