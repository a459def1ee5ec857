// Bounds-checked reads of the format's fields.
#include <cstring>

#include "reader_internal.h"

namespace qsn {
namespace kts {
namespace reader {

namespace {

// Decodes fields at a moving position and turns the first fault into a message with the offset
// where it lies. need() is the gate: the fixed-width reads pass through it before load() touches
// the data, and counted(), count() and textList() are built on those reads. Once a fault is
// recorded, later reads fail without moving or replacing it, so the earliest cause is the one
// reported.
std::string foundEnd(uint64_t left) {
  if (left == 0) return "found end of file";
  return "found only " + std::to_string(left) + (left == 1 ? " byte" : " bytes") +
         " before the end of the file";
}

}  // namespace

std::string quoted(std::string_view name) {
  static const char kHexDigits[] = "0123456789abcdef";
  const std::size_t shown = name.size() > 40 ? 40 : name.size();
  std::string out = "\"";
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // A quote or backslash inside the name is written as hex too, so it cannot be taken for the
    // closing quote or an escape: a quote, 0x22, becomes \x22.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += char(c);
    } else {
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    }
  }
  if (shown < name.size()) out += "...";
  return out + "\"";
}

bool Cursor::fail(uint64_t offset, std::string message) {
  if (failed()) return false;
  error_.kind = ReadError::Kind::Format;
  error_.offset = offset;
  error_.message = std::move(message);
  return false;
}

bool Cursor::need(uint64_t n, const char* what) {
  if (failed()) return false;
  // Comparing with left() avoids pos_ + n, which could wrap for a huge n; it relies on pos_ not
  // being past size_.
  if (n <= left()) return true;
  return fail(pos_, std::string("expected ") + what + " (" + std::to_string(n) +
                        (n == 1 ? " byte), " : " bytes), ") + foundEnd(left()));
}

uint64_t Cursor::load(unsigned width) {
  uint64_t v = 0;
  // The cast comes before the shift, which reaches 56 bits for an 8-byte field. Bytes 34 12 give
  // 0x34 | 0x12 << 8 = 0x1234. Callers run need() first, as nothing is checked here.
  for (unsigned i = 0; i < width; ++i) v |= uint64_t(data_[pos_ + i]) << (8 * i);
  pos_ += width;
  return v;
}

bool Cursor::u8(const char* what, uint8_t& v) {
  if (!need(1, what)) return false;
  v = uint8_t(load(1));
  return true;
}

bool Cursor::u16(const char* what, uint16_t& v) {
  if (!need(2, what)) return false;
  v = uint16_t(load(2));
  return true;
}

bool Cursor::i32(const char* what, int32_t& v) {
  if (!need(4, what)) return false;
  const uint32_t u = uint32_t(load(4));
  // Copies the bits unchanged: FF FF FF FF gives -1.
  std::memcpy(&v, &u, 4);
  return true;
}

bool Cursor::u64(const char* what, uint64_t& v) {
  if (!need(8, what)) return false;
  v = load(8);
  return true;
}

bool Cursor::f64(const char* what, double& v) {
  if (!need(8, what)) return false;
  const uint64_t u = load(8);
  std::memcpy(&v, &u, 8);
  return true;
}

bool Cursor::counted(const char* what, std::string_view& text) {
  uint16_t n = 0;
  if (!u16(what, n)) return false;
  if (n > left()) {
    // pos_ is already past the length field, so the fault is placed 2 bytes back, on the length
    // itself.
    return fail(pos_ - 2, std::string("expected ") + what + " of " + std::to_string(n) +
                              " bytes, " + foundEnd(left()));
  }
  text = std::string_view(reinterpret_cast<const char*>(data_ + pos_), n);
  pos_ += n;
  return true;
}

bool Cursor::count(const char* what, uint64_t minBytes, int32_t& n) {
  const uint64_t at = pos_;
  if (!i32(what, n)) return false;
  if (n < 0) {
    return fail(at, std::string("expected a ") + what + " of 0 or more, found " +
                        std::to_string(n));
  }
  // Bounds n before a caller sizes a container by it: 1000 records of at least 2 bytes need 2000,
  // so with 500 left the count is refused. Saturating keeps an overflowing product from looking
  // small.
  const uint64_t needed = saturatingProduct(uint64_t(n), minBytes);
  if (needed > left()) {
    return fail(at, std::string(what) + " " + std::to_string(n) + " needs at least " +
                        std::to_string(needed) + " bytes, only " + std::to_string(left()) +
                        " are left in the file");
  }
  return true;
}

bool Cursor::textList(const char* what) {
  int32_t n = 0;
  // Even an empty text takes its 2-byte length, hence the minimum of 2.
  if (!count(what, 2, n)) return false;
  std::string_view text;
  for (int32_t i = 0; i < n; ++i) {
    if (!counted("a text of a text list", text)) return false;
  }
  return true;
}

std::string Cursor::context() const {
  std::string out;
  for (auto it = context_.rbegin(); it != context_.rend(); ++it) {
    if (!out.empty()) out += ", ";
    out += *it;
  }
  return out;
}

bool Cursor::skip(uint64_t n, const char* what) {
  if (!need(n, what)) return false;
  pos_ += n;
  return true;
}

}  // namespace reader
}  // namespace kts
}  // namespace qsn
