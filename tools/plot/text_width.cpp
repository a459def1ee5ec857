#include "plot/text_width.h"

#include <cstring>
#include <vector>

#include "common/utf8.h"

namespace kts_tool {

namespace {

// The start of the character after the one at i, as appendXmlText reads
// them, for cutting labels.
std::size_t nextChar(std::string_view text, std::size_t i) { return i + utf8At(text, i).size; }

// Advance of one character in ems, rounded up from DejaVu Sans: narrow
// letters and punctuation, round ones, capitals, the widest, and beyond
// ASCII wide scripts (from U+1100 on) at a full em.
double charEms(std::string_view text, std::size_t i, std::size_t end) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c >= 0x80) return end - i >= 3 && c >= 0xE1 ? 1.0 : 0.8;
  if (std::strchr("ilj|!.,:;'`", c)) return 0.32;
  if (std::strchr("frt ()[]{}-\"/\\", c)) return 0.44;
  if (std::strchr("mwMW@%", c)) return 1.02;
  if (c >= 'A' && c <= 'Z') return 0.8;
  return 0.66;
}

}  // namespace

double textWidth(std::string_view text, double size, bool bold) {
  double ems = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t next = nextChar(text, i);
    ems += charEms(text, i, next);
    i = next;
  }
  return ems * size * (bold ? 1.12 : 1.0);
}

std::string fitted(std::string_view text, double width, double size, bool bold) {
  if (textWidth(text, size, bold) <= width) return std::string(text);
  const std::string_view kEllipsis = "\xE2\x80\xA6";
  // Starts of the characters, so that the cut never splits one.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i = nextChar(text, i)) starts.push_back(i);
  starts.push_back(text.size());
  const std::size_t n = starts.size() - 1;
  // The most characters that fit, half of them from the start.
  for (std::size_t keep = n - 1;; --keep) {
    const std::size_t tail = keep / 2, head = keep - tail;
    std::string out(text.substr(0, starts[head]));
    out += kEllipsis;
    out += text.substr(starts[n - tail]);
    if (keep == 0 || textWidth(out, size, bold) <= width) return out;
  }
}

}  // namespace kts_tool
