#include "text_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kts_tool {

std::size_t utf8Length(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < n || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

namespace {

void appendEscape(std::string& out, unsigned char byte) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u00";
  out += hex[byte >> 4];
  out += hex[byte & 15];
}

}  // namespace

void appendNumber(std::string& out, double v) {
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
  const bool quote = json && !std::isfinite(v);
  if (quote) out += '"';
  appendNumber(out, v);
  if (quote) out += '"';
}

void appendJsonString(std::string& out, std::string_view name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t size = name.size();
  out += '"';
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const std::size_t n = utf8Length(p + i, size - i);
      if (n == 0) {
        appendEscape(out, c);
        ++i;
      } else {
        out.append(name.data() + i, n);
        i += n;
      }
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
