// The one walk through names that may hold invalid UTF-8, which every text
// form of the tool (JSON, XML, file names, label widths) takes.
#pragma once

#include <cstddef>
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

}  // namespace kts_tool
