// How wide a text is set in the plots' sans-serif font, and texts cut to
// fit a room.
#pragma once

#include <string>
#include <string_view>

namespace kts_tool {

// Estimated width in pixels of `text` set in the sans-serif font of the
// plots at `size` pixels, bold or not: on the wide side (of DejaVu Sans,
// the usual sans-serif), so that a text cut to fit stays inside its room.
double textWidth(std::string_view text, double size, bool bold = false);
// `text` as it is if it fits in `width` pixels, else its start and end
// around an ellipsis ("Node 1…1018"), since names often differ only at the
// end.
std::string fitted(std::string_view text, double width, double size, bool bold = false);

}  // namespace kts_tool
