/*
 * Decodes and encodes UTF-8 one character at a time. utf8At classifies the bytes at a position,
 * leaving sequences beyond ASCII to multiByteLength, and isUtf8 steps through a text by the sizes
 * it returns. appendUtf8 goes the other way, from code point to bytes.
 */
#include "common/utf8.h"

namespace kts_tool {

namespace {

// Length of the valid sequence of two to four bytes at p, of at most `left`
// bytes, or 0.
std::size_t multiByteLength(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // A narrower second byte rules out overlong forms (E0, F0), surrogates (ED) and code points
    // past U+10FFFF (F4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so a sequence cut off by the end of the text is never read past
  // it.
  if (left < n || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

}  // namespace

// `i` must be less than text.size(), as the first byte is read unchecked.
Utf8Char utf8At(std::string_view text, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  if (p[0] < 0x80) return {1, true};
  const std::size_t n = multiByteLength(p, text.size() - i);
  // An invalid byte still has size 1, so a walk always advances.
  return n == 0 ? Utf8Char{1, false} : Utf8Char{n, true};
}

bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = utf8At(text, i);
    if (!ch.valid) return false;
    i += ch.size;
  }
  return true;
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    // U+00E9 gives C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into the
    // second.
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace kts_tool
