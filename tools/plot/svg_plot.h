// Line charts as SVG: the layout of a grid of panels, each a plot area with
// "nice" axis ticks (plot_scale.h), curves and a legend, written with the
// elements of svg.h. The module knows nothing of KTS files; the plot
// command hands it curves already reduced by a Decimator (decimator.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "plot/decimator.h"
#include "plot/plot_scale.h"
#include "plot/svg.h"
#include "plot/text_width.h"

namespace kts_tool {

// Size of the plot area of a panel, in pixels, unless the picture's size
// is given.
constexpr int kPlotWidth = 400;
constexpr int kPlotHeight = 220;

struct Curve {
  std::string label;
  std::vector<Point> points;
};

struct Panel {
  std::string title;
  std::string xLabel;
  std::string yLabel;
  bool xIsIndex = false;  // x ticks at whole numbers only
  std::vector<Curve> curves;
  // Curves left out (--max-curves): their number and the first names,
  // listed in one line under the legend.
  std::size_t hidden = 0;
  std::vector<std::string> hiddenNames;
};

// Size of the whole picture in pixels; 0 takes the size the panels need.
struct PictureSize {
  int width = 0;
  int height = 0;
};

// The width of the plot area of each panel when `panels` panels share a
// picture of `width` pixels (0: the default width), which decides the
// columns a Decimator reduces to. Below kMinPlotWidth the picture is too
// narrow.
int plotAreaWidth(std::size_t panels, int width);
// The smallest picture that `panels` panels fit in.
PictureSize minimumSize(std::size_t panels);
constexpr int kMinPlotWidth = 100;

// The whole SVG document: panels in rows of up to three, axis ranges from
// the finite points of each panel, curves in a qualitative palette of ten
// colours, then the same colours dashed. A panel whose points all have one
// y value draws it in the middle, with the value marked on the axis.
std::string renderSvg(const std::vector<Panel>& panels, PictureSize size = {});

}  // namespace kts_tool
