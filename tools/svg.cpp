/*
 * Writes SVG elements and path numbers as text, appended to a string the caller owns and passes to
 * each call. Coordinates go through one clamp and are rounded to tenths, so NaN or an infinity
 * never reaches the markup. Attribute strings and path data are copied as they stand and must
 * already be well-formed XML; only the content of a text element is escaped here.
 */
#include "svg.h"

#include <charconv>
#include <cmath>

#include "utf8.h"

namespace kts_tool {

namespace {

// NaN fails both comparisons and then v == v, so it becomes 0; infinities become the limits.
double clamped(double v) { return v > 1e6 ? 1e6 : v < -1e6 ? -1e6 : v == v ? v : 0; }

void appendAttributes(std::string& out, std::string_view attributes) {
  if (attributes.empty()) return;
  out += ' ';
  out += attributes;
}

}  // namespace

void appendCoord(std::string& out, double v) {
  char buffer[32];
  // Adding 0.0 turns a negative zero into 0: -0.04 rounds to -0 and would otherwise print as "-0".
  const double r = std::round(clamped(v) * 10) / 10 + 0.0;
  const std::to_chars_result res =
      std::to_chars(buffer, buffer + sizeof buffer, r, std::chars_format::fixed, 1);
  std::string_view text(buffer, std::size_t(res.ptr - buffer));
  if (text.size() > 2 && text.substr(text.size() - 2) == ".0") text.remove_suffix(2);
  out += text;
}

// The clamp keeps the result within ±10,000,000, which fits even a 32-bit long.
long tenths(double v) { return std::lround(clamped(v) * 10); }

// A minus sign can stand in for the separator, but a leading 'l' is a path command and is always
// written. With ",", 125 gives ",12.5" and -3 gives "-0.3".
void appendTenths(std::string& out, long t, const char* separator) {
  if (t >= 0 || separator[0] == 'l') out += separator;
  const unsigned long u = static_cast<unsigned long>(t);
  const unsigned long a = t < 0 ? 0ul - u : u;
  // Written by hand because the whole part of -3 tenths is 0, which would lose the sign.
  if (t < 0) out += '-';
  out += std::to_string(a / 10);
  if (a % 10 != 0) {
    out += '.';
    out += char('0' + a % 10);
  }
}

void appendRect(std::string& out, const Box& box, std::string_view attributes,
                std::string_view lead, std::string_view end) {
  out += "<rect";
  appendAttributes(out, lead);
  out += " x=\"";
  appendCoord(out, box.x);
  out += "\" y=\"";
  appendCoord(out, box.y);
  out += "\" width=\"";
  appendCoord(out, box.width);
  out += "\" height=\"";
  appendCoord(out, box.height);
  out += '"';
  appendAttributes(out, attributes);
  out += "/>";
  out += end;
}

void appendText(std::string& out, double x, double y, std::string_view attributes,
                std::string_view text) {
  out += "<text x=\"";
  appendCoord(out, x);
  out += "\" y=\"";
  appendCoord(out, y);
  out += '"';
  appendAttributes(out, attributes);
  out += '>';
  appendXmlText(out, text);
  out += "</text>\n";
}

void appendLine(std::string& out, double x1, double y1, double x2, double y2,
                std::string_view attributes) {
  out += "<line x1=\"";
  appendCoord(out, x1);
  out += "\" y1=\"";
  appendCoord(out, y1);
  out += "\" x2=\"";
  appendCoord(out, x2);
  out += "\" y2=\"";
  appendCoord(out, y2);
  out += '"';
  appendAttributes(out, attributes);
  out += "/>\n";
}

void appendPath(std::string& out, std::string_view attributes, std::string_view data) {
  out += "<path";
  appendAttributes(out, attributes);
  out += " d=\"";
  out += data;
  out += "\"/>\n";
}

void appendXmlText(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const Utf8Char ch = utf8At(text, i);
      if (!ch.valid) {  // the character of the byte's number: two UTF-8 bytes
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
      } else if (ch.size == 3 && c == 0xEF && p[i + 1] == 0xBF && p[i + 2] >= 0xBE) {
        out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are no XML characters
      } else {
        out.append(text.data() + i, ch.size);
      }
      // An invalid sequence advances by ch.size too, so that must be at least 1 or the loop would
      // not end.
      i += ch.size;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Tab and line breaks are replaced as well.
        if (c < 0x20 || c == 0x7F) {
          out += "\xEF\xBF\xBD";
        } else {
          out += char(c);
        }
    }
    ++i;
  }
}

}  // namespace kts_tool
