// Line charts as SVG: a grid of panels, each a plot area with "nice" axis
// ticks, curves and a legend. The module knows nothing of KTS files; the
// plot command hands it curves already reduced by a Decimator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kts_tool {

// Size of the plot area of a panel, in pixels, unless the picture's size
// is given.
constexpr int plotWidth = 400;
constexpr int plotHeight = 220;

// A point of a curve; a point with a NaN x is a gap (the line breaks there).
struct Point {
  double x;
  double y;
};

// Reduces a curve to what a plot shows of it: x values in [x0, x1] fall
// into `columns` equal columns (one per pixel), and of each run of points in
// one column only the first, the lowest, the highest and the last are kept,
// in their order. The drawn line then covers the same pixels as the whole
// curve, with at most four points per column where x rises. Non-finite
// values break the line.
class Decimator {
 public:
  Decimator(double x0, double x1, int columns);
  void add(double x, double y);
  // The points kept; the Decimator is empty afterwards.
  std::vector<Point> take();

 private:
  struct Kept {
    Point p;
    uint64_t seq;
  };
  int columnOf(double x) const;
  void flush();

  double x0_, scale_;
  int columns_;
  std::vector<Point> points_;
  uint64_t seq_ = 0;
  int column_ = -1;  // of the open run; -1 when none is open
  Kept first_{}, last_{}, low_{}, high_{};
};

// Axis ticks at multiples of 1, 2 or 5 times a power of ten that cover
// [lo, hi] with about `intervals` steps, none shorter than a nice
// `minStep`: ticks (index + k) * step for k in [0, count). An empty range
// gets a range around it, a non-finite one [0, 1].
struct Ticks {
  double index = 0;  // the first tick, in steps
  double step = 1;
  int count = 2;
  double value(int k) const;
  double last() const { return value(count - 1); }
  // The label of tick k: every label with the same number of decimals
  // ("0.000", "0.005"), or in exponent form for very large or small
  // numbers ("2.5e-07").
  std::string label(int k) const;
};
Ticks niceTicks(double lo, double hi, int intervals, double minStep = 0);

// `text` as XML character data: '&', '<', '>', '"', '\'' escaped, valid
// UTF-8 kept, each byte of an invalid sequence read as the character of
// that number (0xE9 as U+00E9), and characters XML does not allow (control
// characters, U+FFFE, U+FFFF) replaced by U+FFFD.
void appendXmlText(std::string& out, std::string_view text);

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
// columns a Decimator reduces to. Below minPlotWidth the picture is too
// narrow.
int plotAreaWidth(std::size_t panels, int width);
// The smallest picture that `panels` panels fit in.
PictureSize minimumSize(std::size_t panels);
constexpr int minPlotWidth = 100;

// Estimated width in pixels of `text` set in the sans-serif font of the
// plots at `size` pixels, bold or not: on the wide side (of DejaVu Sans,
// the usual sans-serif), so that a text cut to fit stays inside its room.
double textWidth(std::string_view text, double size, bool bold = false);
// `text` as it is if it fits in `width` pixels, else its start and end
// around an ellipsis ("Node 1…1018"), since names often differ only at the
// end.
std::string fitted(std::string_view text, double width, double size, bool bold = false);

// The whole SVG document: panels in rows of up to three, axis ranges from
// the finite points of each panel, curves in a qualitative palette of ten
// colours, then the same colours dashed. A panel whose points all have one
// y value draws it in the middle, with the value marked on the axis.
std::string renderSvg(const std::vector<Panel>& panels, PictureSize size = {});

}  // namespace kts_tool
