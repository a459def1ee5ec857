/*
 * Builds SVG text by appending to a string the caller owns, so elements appear in the order of the
 * calls. The element writers send their coordinates through appendCoord, which clamps and rounds
 * them. Path data can instead be built from whole tenths with tenths() and appendTenths(). Only
 * text content is escaped, by appendXmlText; attribute strings and path data go out unchanged, so
 * callers must pass them ready for XML.
 */
#include "plot/svg.h"

#include <charconv>
#include <cmath>

#include "common/utf8.h"

namespace kts_tool {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// NaN fails both comparisons and also v == v, so it ends as 0; infinities take the nearer limit.
double clamped(double v) { return v > 1e6 ? 1e6 : v < -1e6 ? -1e6 : v == v ? v : 0; }

// ` name="v"`, v a coordinate.
void appendCoordAttribute(std::string& out, const char* name, double v) {
  out += ' ';
  out += name;
  out += "=\"";
  appendCoord(out, v);
  out += '"';
}

void appendAttributes(std::string& out, std::string_view attributes) {
  if (attributes.empty()) return;
  out += ' ';
  out += attributes;
}

}  // namespace

void appendCoord(std::string& out, double v) {
  char buffer[32];
  // Adding 0.0 turns a negative zero into plain zero: -0.04 rounds to -0 and is written "0", not
  // "-0".
  const double r = std::round(clamped(v) * 10) / 10 + 0.0;
  const std::to_chars_result res =
      std::to_chars(buffer, buffer + sizeof buffer, r, std::chars_format::fixed, 1);
  std::string_view text(buffer, std::size_t(res.ptr - buffer));
  if (text.size() > 2 && text.substr(text.size() - 2) == ".0") text.remove_suffix(2);
  out += text;
}

long tenths(double v) { return std::lround(clamped(v) * 10); }

void appendTenths(std::string& out, long t, const char* separator) {
  if (t >= 0 || separator[0] == 'l') out += separator;
  const unsigned long u = static_cast<unsigned long>(t);
  // Negating in unsigned arithmetic is defined even for the smallest long. For t = -125, a is 125,
  // written as "-", "12" and ".5".
  const unsigned long a = t < 0 ? 0ul - u : u;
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
  appendCoordAttribute(out, "x", box.x);
  appendCoordAttribute(out, "y", box.y);
  appendCoordAttribute(out, "width", box.width);
  appendCoordAttribute(out, "height", box.height);
  appendAttributes(out, attributes);
  out += "/>";
  out += end;
}

void appendText(std::string& out, double x, double y, std::string_view attributes,
                std::string_view text) {
  out += "<text";
  appendCoordAttribute(out, "x", x);
  appendCoordAttribute(out, "y", y);
  appendAttributes(out, attributes);
  out += '>';
  appendXmlText(out, text);
  out += "</text>\n";
}

void appendLine(std::string& out, double x1, double y1, double x2, double y2,
                std::string_view attributes) {
  out += "<line";
  appendCoordAttribute(out, "x1", x1);
  appendCoordAttribute(out, "y1", y1);
  appendCoordAttribute(out, "x2", x2);
  appendCoordAttribute(out, "y2", y2);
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
  const auto ascii = [&out](unsigned char c) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Tab and line breaks are below 0x20 too, so they are also replaced and text stays on one
        // line.
        if (c < 0x20 || c == 0x7F) {
          out += kReplacement;
        } else {
          out += char(c);
        }
    }
  };
  const auto sequence = [&out](std::string_view bytes) {
    // U+FFFE and U+FFFF are no XML characters.
    out += bytes == "\xEF\xBF\xBE" || bytes == "\xEF\xBF\xBF" ? kReplacement : bytes;
  };
  // An invalid byte: the character of its number, in two UTF-8 bytes.
  const auto invalid = [&out](unsigned char c) {
    // The top two bits go into the lead byte and the low six into the second: 0xE9 becomes 0xC3
    // 0xA9.
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  };
  forEachUtf8(text, ascii, sequence, invalid);
}

}  // namespace kts_tool
