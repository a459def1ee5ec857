// The SVG writer the plots use: elements appended to a document's text,
// numbers as the document holds them, and text made safe for XML.
#pragma once

#include <string>
#include <string_view>

namespace kts_tool {

// `text` as XML character data: '&', '<', '>', '"', '\'' escaped, valid
// UTF-8 kept, each byte of an invalid sequence read as the character of
// that number (0xE9 as U+00E9), and characters XML does not allow (control
// characters, U+FFFE, U+FFFF) replaced by U+FFFD.
void appendXmlText(std::string& out, std::string_view text);

// A coordinate: one decimal, no trailing ".0". Clamped to +-1e6 (NaN to 0),
// so that no point of an extreme curve becomes a number SVG cannot read.
void appendCoord(std::string& out, double v);
// A coordinate in tenths of a pixel, clamped as appendCoord does.
long tenths(double v);
// Tenths as a number ("12.5", "-3", "0.4") after `separator`, which a minus
// sign makes needless (except after the command letter 'l', kept anyway).
void appendTenths(std::string& out, long t, const char* separator);

// The place and size of a rectangle.
struct Box {
  double x, y, width, height;
};

// Each element ends with a line break. `attributes` are written into the
// start tag as they are (`fill="#fff"`), after the coordinates; empty for
// none.
//   <rect [lead] x y width height [attributes]/>; `lead` (a class) stands
//   before the coordinates. A rect written inside another element (a
//   clipPath) takes `end` "" rather than the line break.
void appendRect(std::string& out, const Box& box, std::string_view attributes,
                std::string_view lead = {}, std::string_view end = "\n");
//   <text x y [attributes]>text</text>, the text escaped.
void appendText(std::string& out, double x, double y, std::string_view attributes,
                std::string_view text);
//   <line x1 y1 x2 y2 [attributes]/>
void appendLine(std::string& out, double x1, double y1, double x2, double y2,
                std::string_view attributes);
//   <path [attributes] d="data"/>
void appendPath(std::string& out, std::string_view attributes, std::string_view data);

}  // namespace kts_tool
