// The one walk through names that may hold invalid UTF-8, which every text
// form of the tool (JSON, XML, file names, label widths) takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kts_tool {

// The character that starts at byte i of `text`: a well-formed UTF-8
// sequence of `size` bytes (ASCII included; no overlong forms, no
// surrogates, nothing past U+10FFFF), or, with `valid` false, the one byte
// there, which starts none.
struct Utf8Char {
  std::size_t size;
  bool valid;
};
Utf8Char utf8At(std::string_view text, std::size_t i);

// Whether all of `text` is well-formed UTF-8.
bool isUtf8(std::string_view text);

// Appends the UTF-8 of the code point `c` (at most U+10FFFF) to `out`.
void appendUtf8(std::string& out, uint32_t c);

// Walks `text` character by character: ascii(c) for a byte below 0x80,
// sequence(bytes) for a valid sequence beyond ASCII, invalid(c) for a byte
// that starts none.
template <class Ascii, class Sequence, class Invalid>
void forEachUtf8(std::string_view text, Ascii ascii, Sequence sequence, Invalid invalid) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = utf8At(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!ch.valid) {
      invalid(c);
    } else if (c < 0x80) {
      ascii(c);
    } else {
      sequence(text.substr(i, ch.size));
    }
    i += ch.size;
  }
}

}  // namespace kts_tool
