// The files that `kts view` writes into every page, embedded into the tool
// at build time (view/embed.cmake): the chart library uPlot (its minified
// script, its stylesheet and its license) and the viewer's own page parts
// (view/viewer.*). Each is NUL-terminated text.
#pragma once

namespace kts_tool {
namespace viewAssets {

extern const char uplotJs[];
extern const char uplotCss[];
extern const char uplotLicense[];
extern const char viewerHtml[];
extern const char viewerCss[];
extern const char viewerJs[];

}  // namespace viewAssets
}  // namespace kts_tool
