/*
 * Turns numbers and names into text by appending to a string the caller owns. Component values go
 * through appendValue, which prints integer types itself and hands floating-point ones to
 * appendNumber. Names are walked by forEachUtf8, whose three callbacks decide what is copied and
 * what is escaped.
 */
#include "common/text_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/utf8.h"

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
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  // Non-finite values return early, or the ".0" rule below would turn "inf" into "inf.0".
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[32];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
  const std::string_view text(buffer, std::size_t(r.ptr - buffer));
  out += text;
  // 2 is written as "2" and gains ".0"; "0.5" and "1e+100" already look like floating point.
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
  // JSON has no literal for NaN or infinity, so they go out as strings.
  const bool quote = json && !std::isfinite(v);
  if (quote) out += '"';
  appendNumber(out, v);
  if (quote) out += '"';
}

void appendJsonString(std::string& out, std::string_view name) {
  const auto ascii = [&out](unsigned char c) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          appendEscape(out, c);
        } else {
          out += char(c);
        }
    }
  };
  out += '"';
  forEachUtf8(name, ascii, [&out](std::string_view bytes) { out += bytes; },
              [&out](unsigned char c) { appendEscape(out, c); });
  out += '"';
}

}  // namespace kts_tool
