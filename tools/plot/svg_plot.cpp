#include "plot/svg_plot.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>

#include "plot/svg.h"
#include "plot/text_width.h"

namespace kts_tool {

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// --- Layout, in pixels. A panel: title, plot area with tick labels left and
// below, the x label, then the legend in rows and a line naming the curves
// left out.
constexpr int kMargin = 10;
constexpr int kPadLeft = 80;
constexpr int kPadRight = 26;
constexpr int kPadTop = 30;
constexpr int kPadBelow = 42;  // x tick labels and the x label
constexpr int kLegendRow = 17;
constexpr int kMaxLegendRows = 8;
constexpr int kMinPlotHeight = 40;
constexpr double kFontSize = 11, kTitleSize = 12;
// Room of a legend label: less when there are many, so that more fit side
// by side.
constexpr double kMaxLabel = 180, kMaxLabelOfMany = 112;
constexpr std::size_t kManyCurves = 6;

const char* const kPalette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
constexpr int kPaletteSize = 10;
const char* const kDashes[] = {nullptr, "7 3", "2 2", "8 3 2 3"};

bool finite(double v) { return std::isfinite(v); }

// "4,988": a count as a person reads it.
std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The stroke of curve k: ten colours in turn, then the same dashed.
std::string strokeOf(std::size_t curve) {
  std::string out = "stroke=\"";
  out += kPalette[curve % kPaletteSize];
  out += '"';
  const char* dash = kDashes[(curve / kPaletteSize) % 4];
  if (dash) {
    out += " stroke-dasharray=\"";
    out += dash;
    out += '"';
  }
  return out;
}

struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

// Size of every panel's plot area, the same for all.
struct Area {
  int w = kPlotWidth;
  int h = kPlotHeight;
  int panelWidth() const { return kPadLeft + w + kPadRight; }
};

// A panel laid out: its ticks, its legend rows, its size.
struct Layout {
  Ticks x, y;
  double mark = kNan;  // the one y value of every point, marked on the axis
  struct Entry {
    std::string label;
    std::size_t curve;  // index of the curve, or npos for "+N more"
    double dx;          // offset in its row
    double width;
    int row;
  };
  std::vector<Entry> legend;
  int rows = 0;
  std::string hiddenLine;  // "and 4,988 more: ..." or empty
  // Height of all but the plot area.
  int extra() const {
    return kPadTop + kPadBelow + (rows + (hiddenLine.empty() ? 0 : 1)) * kLegendRow + 6;
  }
};

// Legend entries flow left to right in rows as wide as the plot area; what
// does not fit in the rows allowed is counted in a last "+N more".
void layoutLegend(const Panel& panel, int width, Layout& layout) {
  constexpr double kSample = 24, kGap = 16, kMoreWidth = 72;
  const double room = std::min(panel.curves.size() > kManyCurves ? kMaxLabelOfMany : kMaxLabel,
                               width - kSample - kGap);
  std::vector<Layout::Entry>& entries = layout.legend;
  double dx = 0;
  int row = 0;
  for (std::size_t k = 0; k < panel.curves.size() && row < kMaxLegendRows; ++k) {
    std::string label = fitted(panel.curves[k].label, room, kFontSize);
    const double w = kSample + textWidth(label, kFontSize) + kGap;
    if (dx > 0 && dx + w > width) {
      dx = 0;
      ++row;
    }
    entries.push_back({std::move(label), k, dx, w, row});
    dx += w;
  }
  if (row == kMaxLegendRows) {
    entries.pop_back();
    while (entries.back().dx + entries.back().width + kMoreWidth > width) entries.pop_back();
    const Layout::Entry& end = entries.back();
    entries.push_back({"+" + grouped(panel.curves.size() - entries.size()) + " more",
                       std::string::npos, end.dx + end.width, kMoreWidth, end.row});
  }
  layout.rows = entries.empty() ? 0 : entries.back().row + 1;
}

// "and 4,988 more: Node 13, Node 14, …", as much as fits in `width`.
std::string hiddenLine(const Panel& panel, int width) {
  if (panel.hidden == 0) return std::string();
  std::string line = "and " + grouped(panel.hidden) + " more";
  const char* joiner = ": ";
  for (const std::string& name : panel.hiddenNames) {
    const std::string next = line + joiner + name;
    if (textWidth(next + ", \xE2\x80\xA6", kFontSize) > width) {
      return line + (*joiner == ':' ? "" : ", \xE2\x80\xA6");
    }
    line = next;
    joiner = ", ";
  }
  return panel.hiddenNames.size() < panel.hidden ? line + ", \xE2\x80\xA6" : line;
}

Layout layoutPanel(const Panel& panel, int width) {
  Range xs, ys;
  for (const Curve& c : panel.curves) {
    for (const Point& p : c.points) {
      if (finite(p.x) && finite(p.y)) {
        xs.add(p.x);
        ys.add(p.y);
      }
    }
  }
  Layout layout;
  layout.x = niceTicks(xs.lo, xs.hi, 6, panel.xIsIndex ? 1 : 0);
  layout.y = niceTicks(ys.lo, ys.hi, 5);
  if (ys.lo == ys.hi) layout.mark = ys.lo;
  layoutLegend(panel, width, layout);
  layout.hiddenLine = hiddenLine(panel, width);
  return layout;
}

// The one value of a constant panel, as short as it reads ("0.3", "1e+09"),
// with as many digits as fit beside the axis.
std::string markLabel(double v, double width) {
  char buffer[32];
  for (int digits = 6; digits > 1; --digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
    if (textWidth(buffer, kFontSize) <= width) break;
  }
  return buffer;
}

class PanelWriter {
 public:
  PanelWriter(std::string& out, const Panel& panel, const Layout& layout, Area area, int id)
      : out_(out), panel_(panel), layout_(layout), area_(area), id_(id) {}

  void write(double left, double top) {
    out_ += "<g transform=\"translate(";
    appendCoord(out_, left);
    out_ += ',';
    appendCoord(out_, top);
    out_ += ")\">\n";
    // The title runs from the plot area's left to the panel's right edge.
    appendText(out_, kPadLeft, 18, "font-size=\"12\" font-weight=\"bold\" fill=\"#222\"",
               fitted(panel_.title, area_.w + kPadRight - 4, kTitleSize, true));
    grid();
    curves();
    axes();
    legend();
    out_ += "</g>\n";
  }

 private:
  // Where v lies between the first and last tick, from 0 to 1; halves keep
  // the differences finite near the ends of the double range.
  static double fraction(const Ticks& t, double v) {
    return (v / 2 - t.value(0) / 2) / (t.last() / 2 - t.value(0) / 2);
  }
  double px(double x) const { return kPadLeft + fraction(layout_.x, x) * area_.w; }
  double py(double y) const { return kPadTop + area_.h - fraction(layout_.y, y) * area_.h; }

  Box areaBox() const { return {kPadLeft, kPadTop, double(area_.w), double(area_.h)}; }

  void grid() {
    appendRect(out_, areaBox(), "fill=\"#fff\"");
    out_ += "<g stroke-width=\"1\">\n";
    for (int k = 1; k + 1 < layout_.x.count; ++k) {
      const double x = std::round(px(layout_.x.value(k))) + 0.5;
      appendLine(out_, x, kPadTop, x, kPadTop + area_.h, "stroke=\"#e6e6e6\"");
    }
    for (int k = 1; k + 1 < layout_.y.count; ++k) {
      const double y = std::round(py(layout_.y.value(k))) + 0.5;
      const bool zero = layout_.y.value(k) == 0;
      appendLine(out_, kPadLeft, y, kPadLeft + area_.w, y,
                 zero ? "stroke=\"#b8b8b8\"" : "stroke=\"#e6e6e6\"");
    }
    out_ += "</g>\n";
  }

  void curves() {
    out_ += "<clipPath id=\"area" + std::to_string(id_) + "\">";
    appendRect(out_, areaBox(), "", "", "");
    out_ += "</clipPath>\n";
    out_ += "<g clip-path=\"url(#area" + std::to_string(id_) +
            ")\" fill=\"none\" stroke-width=\"1.3\" stroke-linejoin=\"round\" "
            "stroke-linecap=\"round\">\n";
    for (std::size_t k = 0; k < panel_.curves.size(); ++k) path(panel_.curves[k].points, k);
    out_ += "</g>\n";
  }

  // Runs of finite points, each a subpath; a run of one point is a dot.
  // The first point of a run is absolute, the others are steps from the
  // one before ("l"), taken between the positions rounded to tenths so
  // that no rounding adds up; a step's minus sign also separates it.
  void path(const std::vector<Point>& points, std::size_t curve) {
    std::string d;
    std::size_t run = 0;
    long x0 = 0, y0 = 0;
    for (const Point& p : points) {
      if (!finite(p.x) || !finite(p.y)) {
        if (run == 1) d += "h0";
        run = 0;
        continue;
      }
      const long x = tenths(px(p.x)), y = tenths(py(p.y));
      if (run == 0) {
        d += 'M';
        appendTenths(d, x, "");
        appendTenths(d, y, ",");
      } else {
        appendTenths(d, x - x0, run == 1 ? "l" : " ");
        appendTenths(d, y - y0, ",");
      }
      x0 = x;
      y0 = y;
      ++run;
    }
    if (run == 1) d += "h0";
    if (d.empty()) return;
    appendPath(out_, strokeOf(curve), d);
  }

  void axes() {
    appendRect(out_, areaBox(), "fill=\"none\" stroke=\"#666\" stroke-width=\"1\"",
               "class=\"plot-area\"");
    out_ += "<g fill=\"#333\">\n";
    const double bottom = kPadTop + area_.h;
    for (int k = 0; k < layout_.x.count; ++k) {
      const double x = std::round(px(layout_.x.value(k))) + 0.5;
      appendLine(out_, x, bottom, x, bottom + 4, "stroke=\"#666\"");
      appendText(out_, x, bottom + 16, "text-anchor=\"middle\"", layout_.x.label(k));
    }
    const bool marked = finite(layout_.mark);
    const double markY = marked ? std::round(py(layout_.mark)) + 0.5 : 0;
    for (int k = 0; k < layout_.y.count; ++k) {
      const double y = std::round(py(layout_.y.value(k))) + 0.5;
      appendLine(out_, kPadLeft - 4, y, kPadLeft, y, "stroke=\"#666\"");
      if (marked && std::fabs(y - markY) < 12) continue;  // the mark's label stands there
      appendText(out_, kPadLeft - 7, y + 4, "text-anchor=\"end\"", layout_.y.label(k));
    }
    if (marked) {
      appendLine(out_, kPadLeft - 6, markY, kPadLeft, markY, "stroke=\"#222\"");
      // Room between the y label and the axis.
      const double room = kPadLeft - 24;
      appendText(out_, kPadLeft - 7, markY + 4,
                 "class=\"value-mark\" text-anchor=\"end\" fill=\"#000\"",
                 fitted(markLabel(layout_.mark, room), room, kFontSize));
    }
    appendText(out_, kPadLeft + area_.w / 2.0, bottom + 34, "text-anchor=\"middle\"",
               fitted(panel_.xLabel, area_.w, kFontSize));
    out_ += "<text transform=\"translate(14,";
    appendCoord(out_, kPadTop + area_.h / 2.0);
    out_ += ") rotate(-90)\" text-anchor=\"middle\">";
    appendXmlText(out_, fitted(panel_.yLabel, area_.h + kPadTop, kFontSize));
    out_ += "</text>\n</g>\n";
  }

  void legend() {
    const double top = kPadTop + area_.h + kPadBelow + 4;
    for (const Layout::Entry& e : layout_.legend) {
      const double x = kPadLeft + e.dx;
      const double y = top + e.row * kLegendRow + kLegendRow / 2.0;
      if (e.curve != std::string::npos) {
        appendLine(out_, x, y, x + 20, y, "stroke-width=\"2\" " + strokeOf(e.curve));
        appendText(out_, x + 24, y + 4, "fill=\"#222\"", e.label);
      } else {
        appendText(out_, x, y + 4, "fill=\"#666\" font-style=\"italic\"", e.label);
      }
    }
    if (!layout_.hiddenLine.empty()) {
      const double y = top + layout_.rows * kLegendRow + kLegendRow / 2.0;
      appendText(out_, kPadLeft, y + 4,
                 "class=\"hidden-curves\" fill=\"#666\" font-style=\"italic\"",
                 layout_.hiddenLine);
    }
  }

  std::string& out_;
  const Panel& panel_;
  const Layout& layout_;
  Area area_;
  int id_;
};

int columnsFor(std::size_t panels) { return panels <= 1 ? 1 : panels <= 4 ? 2 : 3; }

}  // namespace

// --- Document

int plotAreaWidth(std::size_t panels, int width) {
  if (width <= 0) return kPlotWidth;
  const int columns = columnsFor(panels);
  return (width - 2 * kMargin) / columns - kPadLeft - kPadRight;
}

PictureSize minimumSize(std::size_t panels) {
  const int columns = columnsFor(panels);
  const int rows = int((panels + std::size_t(columns) - 1) / std::size_t(columns));
  const int width = 2 * kMargin + columns * (kPadLeft + kMinPlotWidth + kPadRight);
  return {width, 2 * kMargin + rows * (kPadTop + kPadBelow + 2 * kLegendRow + 6 + kMinPlotHeight)};
}

std::string renderSvg(const std::vector<Panel>& panels, PictureSize size) {
  const int columns = columnsFor(panels.size());
  const int rowCount = int((panels.size() + std::size_t(columns) - 1) / std::size_t(columns));
  Area area;
  area.w = std::max(plotAreaWidth(panels.size(), size.width), kMinPlotWidth);
  std::vector<Layout> layouts;
  for (const Panel& p : panels) layouts.push_back(layoutPanel(p, area.w));
  // Each row is as high as its panel of the most legend rows.
  std::vector<int> extras(std::size_t(rowCount), 0);
  for (std::size_t k = 0; k < layouts.size(); ++k) {
    int& e = extras[k / std::size_t(columns)];
    e = std::max(e, layouts[k].extra());
  }
  if (size.height > 0) {
    // One plot height for all rows, from what the tallest legends leave.
    const int rowHeight = (size.height - 2 * kMargin) / std::max(rowCount, 1);
    area.h = rowHeight - *std::max_element(extras.begin(), extras.end());
    area.h = std::max(area.h, kMinPlotHeight);
  }
  int height = 2 * kMargin;
  for (const int e : extras) height += e + area.h;
  height = std::max(height, size.height);
  const int width = std::max(2 * kMargin + columns * area.panelWidth(), size.width);

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  double top = kMargin;
  for (std::size_t k = 0; k < panels.size(); ++k) {
    const std::size_t column = k % std::size_t(columns);
    PanelWriter panel(out, panels[k], layouts[k], area, int(k));
    panel.write(kMargin + double(column) * area.panelWidth(), top);
    if (column + 1 == std::size_t(columns) || k + 1 == panels.size()) {
      top += extras[k / std::size_t(columns)] + area.h;
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace kts_tool
