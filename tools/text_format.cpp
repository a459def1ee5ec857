/*
 * Turns numbers, component values and names into text, appended to the caller's string. Values
 * choose between integer and floating form by their type, and names are walked one character at a
 * time, with escapes for what cannot stand as it is. No state is kept between calls.
 */
#include "text_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "utf8.h"

namespace kts_tool {

namespace {

void appendEscape(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

void appendNumber(std::string& out, double v) {
  // NaN and infinities leave early; otherwise the suffix test at the end would make "inf" into
  // "inf.0".
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[32];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
  const std::string_view text(buffer, std::size_t(r.ptr - buffer));
  out += text;
  // Keeps whole floats distinct from integers: 3 becomes "3.0", while "0.01" and "1e+30" stay as
  // they are.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendValue(std::string& out, const qsn::kts::Component& c, uint64_t i, bool json) {
  const double v = c.value(i);
  if (c.type != qsn::kts::ValueType::Float64 && c.type != qsn::kts::ValueType::Float32) {
    char buffer[16];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, int64_t(v));
    out.append(buffer, std::size_t(r.ptr - buffer));
    return;
  }
  // JSON has no literal for NaN or infinity, so there they become strings such as "nan".
  const bool quote = json && !std::isfinite(v);
  if (quote) out += '"';
  appendNumber(out, v);
  if (quote) out += '"';
}

void appendJsonString(std::string& out, std::string_view name) {
  out += '"';
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      const Utf8Char ch = utf8At(name, i);
      if (ch.valid) {
        out.append(name.data() + i, ch.size);
      } else {
        appendEscape(out, c);
      }
      i += ch.size;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        // JSON requires escapes below 0x20; DEL is escaped as well.
        if (c < 0x20 || c == 0x7F) {
          appendEscape(out, c);
        } else {
          out += char(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace kts_tool
