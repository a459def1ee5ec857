#include "svg_plot.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>

#include "text_format.h"

namespace kts_tool {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// --- Layout, in pixels. A panel: title, plot area with tick labels left and
// below, the x label, then the legend in rows and a line naming the curves
// left out.
constexpr int margin = 10;
constexpr int padLeft = 80;
constexpr int padRight = 26;
constexpr int padTop = 30;
constexpr int padBelow = 42;  // x tick labels and the x label
constexpr int legendRow = 17;
constexpr int maxLegendRows = 8;
constexpr int minPlotHeight = 40;
constexpr double fontSize = 11, titleSize = 12;
// Room of a legend label: less when there are many, so that more fit side
// by side.
constexpr double maxLabel = 180, maxLabelOfMany = 112;
constexpr std::size_t manyCurves = 6;

const char* const palette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
constexpr int paletteSize = 10;
const char* const dashes[] = {nullptr, "7 3", "2 2", "8 3 2 3"};

bool finite(double v) { return std::isfinite(v); }

// --- Numbers in the document: one decimal, no trailing ".0". Clamped, so
// that no point of an extreme curve becomes a number SVG cannot read.
void appendCoord(std::string& out, double v) {
  char buffer[32];
  const double clamped = v > 1e6 ? 1e6 : v < -1e6 ? -1e6 : v == v ? v : 0;
  const double r = std::round(clamped * 10) / 10 + 0.0;
  const std::to_chars_result res =
      std::to_chars(buffer, buffer + sizeof buffer, r, std::chars_format::fixed, 1);
  std::string_view text(buffer, std::size_t(res.ptr - buffer));
  if (text.size() > 2 && text.substr(text.size() - 2) == ".0") text.remove_suffix(2);
  out += text;
}

// A coordinate in tenths of a pixel, clamped as appendCoord does.
long tenths(double v) {
  const double clamped = v > 1e6 ? 1e6 : v < -1e6 ? -1e6 : v == v ? v : 0;
  return std::lround(clamped * 10);
}

// Tenths as a number ("12.5", "-3", "0.4") after `separator`, which a minus
// sign makes needless (except after the command letter, kept anyway).
void appendTenths(std::string& out, long t, const char* separator) {
  if (t >= 0 || separator[0] == 'l') out += separator;
  const unsigned long u = static_cast<unsigned long>(t);
  const unsigned long a = t < 0 ? 0ul - u : u;
  if (t < 0) out += '-';
  out += std::to_string(a / 10);
  if (a % 10 != 0) {
    out += '.';
    out += char('0' + a % 10);
  }
}

// "4,988": a count as a person reads it.
std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Code points of `text` as appendXmlText reads them, for cutting labels.
std::size_t nextChar(std::string_view text, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (p[i] < 0x80) return i + 1;
  const std::size_t n = utf8Length(p + i, text.size() - i);
  return i + (n == 0 ? 1 : n);
}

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

// --- Elements.
void appendText(std::string& out, double x, double y, const char* attributes,
                std::string_view text) {
  out += "<text x=\"";
  appendCoord(out, x);
  out += "\" y=\"";
  appendCoord(out, y);
  out += '"';
  if (*attributes) {
    out += ' ';
    out += attributes;
  }
  out += '>';
  appendXmlText(out, text);
  out += "</text>\n";
}

void appendLine(std::string& out, double x1, double y1, double x2, double y2,
                const char* stroke) {
  out += "<line x1=\"";
  appendCoord(out, x1);
  out += "\" y1=\"";
  appendCoord(out, y1);
  out += "\" x2=\"";
  appendCoord(out, x2);
  out += "\" y2=\"";
  appendCoord(out, y2);
  out += "\" stroke=\"";
  out += stroke;
  out += "\"/>\n";
}

void appendStroke(std::string& out, std::size_t curve) {
  out += " stroke=\"";
  out += palette[curve % paletteSize];
  out += '"';
  const char* dash = dashes[(curve / paletteSize) % 4];
  if (dash) {
    out += " stroke-dasharray=\"";
    out += dash;
    out += '"';
  }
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
  int w = plotWidth;
  int h = plotHeight;
  int panelWidth() const { return padLeft + w + padRight; }
};

// A panel laid out: its ticks, its legend rows, its size.
struct Layout {
  Ticks x, y;
  double mark = nan;  // the one y value of every point, marked on the axis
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
    return padTop + padBelow + (rows + (hiddenLine.empty() ? 0 : 1)) * legendRow + 6;
  }
};

// Legend entries flow left to right in rows as wide as the plot area; what
// does not fit in the rows allowed is counted in a last "+N more".
void layoutLegend(const Panel& panel, int width, Layout& layout) {
  constexpr double sample = 24, gap = 16, moreWidth = 72;
  const double room = std::min(panel.curves.size() > manyCurves ? maxLabelOfMany : maxLabel,
                               width - sample - gap);
  std::vector<Layout::Entry>& entries = layout.legend;
  double dx = 0;
  int row = 0;
  for (std::size_t k = 0; k < panel.curves.size() && row < maxLegendRows; ++k) {
    std::string label = fitted(panel.curves[k].label, room, fontSize);
    const double w = sample + textWidth(label, fontSize) + gap;
    if (dx > 0 && dx + w > width) {
      dx = 0;
      ++row;
    }
    entries.push_back({std::move(label), k, dx, w, row});
    dx += w;
  }
  if (row == maxLegendRows) {
    entries.pop_back();
    while (entries.back().dx + entries.back().width + moreWidth > width) entries.pop_back();
    const Layout::Entry& end = entries.back();
    entries.push_back({"+" + grouped(panel.curves.size() - entries.size()) + " more",
                       std::string::npos, end.dx + end.width, moreWidth, end.row});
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
    if (textWidth(next + ", \xE2\x80\xA6", fontSize) > width) {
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
    if (textWidth(buffer, fontSize) <= width) break;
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
    appendText(out_, padLeft, 18, "font-size=\"12\" font-weight=\"bold\" fill=\"#222\"",
               fitted(panel_.title, area_.w + padRight - 4, titleSize, true));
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
  double px(double x) const { return padLeft + fraction(layout_.x, x) * area_.w; }
  double py(double y) const { return padTop + area_.h - fraction(layout_.y, y) * area_.h; }

  std::string areaRect() const {
    return "x=\"" + std::to_string(padLeft) + "\" y=\"" + std::to_string(padTop) +
           "\" width=\"" + std::to_string(area_.w) + "\" height=\"" + std::to_string(area_.h) +
           "\"";
  }

  void grid() {
    out_ += "<rect " + areaRect() + " fill=\"#fff\"/>\n";
    out_ += "<g stroke-width=\"1\">\n";
    for (int k = 1; k + 1 < layout_.x.count; ++k) {
      const double x = std::round(px(layout_.x.value(k))) + 0.5;
      appendLine(out_, x, padTop, x, padTop + area_.h, "#e6e6e6");
    }
    for (int k = 1; k + 1 < layout_.y.count; ++k) {
      const double y = std::round(py(layout_.y.value(k))) + 0.5;
      const bool zero = layout_.y.value(k) == 0;
      appendLine(out_, padLeft, y, padLeft + area_.w, y, zero ? "#b8b8b8" : "#e6e6e6");
    }
    out_ += "</g>\n";
  }

  void curves() {
    out_ += "<clipPath id=\"area" + std::to_string(id_) + "\"><rect " + areaRect() +
            "/></clipPath>\n";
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
    out_ += "<path";
    appendStroke(out_, curve);
    out_ += " d=\"" + d + "\"/>\n";
  }

  void axes() {
    out_ += "<rect class=\"plot-area\" " + areaRect() +
            " fill=\"none\" stroke=\"#666\" stroke-width=\"1\"/>\n";
    out_ += "<g fill=\"#333\">\n";
    const double bottom = padTop + area_.h;
    for (int k = 0; k < layout_.x.count; ++k) {
      const double x = std::round(px(layout_.x.value(k))) + 0.5;
      appendLine(out_, x, bottom, x, bottom + 4, "#666");
      appendText(out_, x, bottom + 16, "text-anchor=\"middle\"", layout_.x.label(k));
    }
    const bool marked = finite(layout_.mark);
    const double markY = marked ? std::round(py(layout_.mark)) + 0.5 : 0;
    for (int k = 0; k < layout_.y.count; ++k) {
      const double y = std::round(py(layout_.y.value(k))) + 0.5;
      appendLine(out_, padLeft - 4, y, padLeft, y, "#666");
      if (marked && std::fabs(y - markY) < 12) continue;  // the mark's label stands there
      appendText(out_, padLeft - 7, y + 4, "text-anchor=\"end\"", layout_.y.label(k));
    }
    if (marked) {
      appendLine(out_, padLeft - 6, markY, padLeft, markY, "#222");
      // Room between the y label and the axis.
      const double room = padLeft - 24;
      appendText(out_, padLeft - 7, markY + 4,
                 "class=\"value-mark\" text-anchor=\"end\" fill=\"#000\"",
                 fitted(markLabel(layout_.mark, room), room, fontSize));
    }
    appendText(out_, padLeft + area_.w / 2.0, bottom + 34, "text-anchor=\"middle\"",
               fitted(panel_.xLabel, area_.w, fontSize));
    out_ += "<text transform=\"translate(14,";
    appendCoord(out_, padTop + area_.h / 2.0);
    out_ += ") rotate(-90)\" text-anchor=\"middle\">";
    appendXmlText(out_, fitted(panel_.yLabel, area_.h + padTop, fontSize));
    out_ += "</text>\n</g>\n";
  }

  void legend() {
    const double top = padTop + area_.h + padBelow + 4;
    for (const Layout::Entry& e : layout_.legend) {
      const double x = padLeft + e.dx;
      const double y = top + e.row * legendRow + legendRow / 2.0;
      if (e.curve != std::string::npos) {
        out_ += "<line x1=\"";
        appendCoord(out_, x);
        out_ += "\" y1=\"";
        appendCoord(out_, y);
        out_ += "\" x2=\"";
        appendCoord(out_, x + 20);
        out_ += "\" y2=\"";
        appendCoord(out_, y);
        out_ += "\" stroke-width=\"2\"";
        appendStroke(out_, e.curve);
        out_ += "/>\n";
        appendText(out_, x + 24, y + 4, "fill=\"#222\"", e.label);
      } else {
        appendText(out_, x, y + 4, "fill=\"#666\" font-style=\"italic\"", e.label);
      }
    }
    if (!layout_.hiddenLine.empty()) {
      const double y = top + layout_.rows * legendRow + legendRow / 2.0;
      appendText(out_, padLeft, y + 4,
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

// --- Decimator

Decimator::Decimator(double x0, double x1, int columns)
    : x0_(x0), scale_(x1 > x0 && finite(x1 - x0) ? columns / (x1 - x0) : 0), columns_(columns) {}

int Decimator::columnOf(double x) const {
  const double c = std::floor((x - x0_) * scale_);
  if (!(c > 0)) return 0;
  return c >= columns_ ? columns_ - 1 : int(c);
}

void Decimator::add(double x, double y) {
  if (!finite(x) || !finite(y)) {
    flush();
    if (!points_.empty() && finite(points_.back().x)) points_.push_back({nan, nan});
    return;
  }
  const Kept k{{x, y}, seq_++};
  const int column = columnOf(x);
  if (column != column_) {
    flush();
    column_ = column;
    first_ = low_ = high_ = k;
  }
  last_ = k;
  if (y < low_.p.y) low_ = k;
  if (y > high_.p.y) high_ = k;
}

void Decimator::flush() {
  if (column_ < 0) return;
  column_ = -1;
  points_.push_back(first_.p);
  const Kept* mid[2] = {&low_, &high_};
  if (high_.seq < low_.seq) std::swap(mid[0], mid[1]);
  uint64_t at = first_.seq;
  for (const Kept* k : mid) {
    if (k->seq > at && k->seq < last_.seq) {
      points_.push_back(k->p);
      at = k->seq;
    }
  }
  if (last_.seq != first_.seq) points_.push_back(last_.p);
}

std::vector<Point> Decimator::take() {
  flush();
  if (!points_.empty() && !finite(points_.back().x)) points_.pop_back();
  std::vector<Point> out;
  out.swap(points_);
  return out;
}

// --- Ticks

Ticks niceTicks(double lo, double hi, int intervals, double minStep) {
  if (!finite(lo) || !finite(hi) || lo > hi) {
    lo = 0;
    hi = 1;
  }
  if (lo == hi) {
    const double pad = lo == 0 ? 1 : std::fabs(lo) * 0.1;
    lo -= pad;
    hi += pad;
  }
  // A range too narrow for a step of normal doubles is widened around it.
  if (hi / intervals - lo / intervals < 1e-300) {
    lo -= 1e-297;
    hi += 1e-297;
  }
  // Divided first, so that the span stays finite near the ends of the range.
  const double raw = hi / intervals - lo / intervals;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  Ticks t;
  t.step = std::max((norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude, minStep);
  // A limit within rounding of a tick is that tick.
  t.index = std::floor(lo / t.step + 1e-9);
  t.count = int(std::min(std::ceil(hi / t.step - 1e-9) - t.index, 100.0)) + 1;
  if (!finite(t.value(0)) || !finite(t.last())) {
    // Nice limits would lie past the largest double: plain steps instead.
    t.step = raw;
    t.index = lo / raw;
    t.count = intervals + 1;
  }
  return t;
}

double Ticks::value(int k) const {
  return (index + k) * step + 0.0;  // no -0
}

std::string Ticks::label(int k) const {
  const double v = value(k);
  const double largest = std::max(std::fabs(value(0)), std::fabs(last()));
  char buffer[64];
  std::to_chars_result r;
  const int stepExponent = int(std::floor(std::log10(step) + 1e-9));
  if (largest >= 1e6 || step < 1e-4) {
    const int topExponent = int(std::floor(std::log10(largest)));
    const int digits = std::max(0, std::min(topExponent - stepExponent, 16));
    r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific, digits);
  } else {
    r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed,
                      std::max(0, -stepExponent));
  }
  return std::string(buffer, std::size_t(r.ptr - buffer));
}

// --- Text

void appendXmlText(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const std::size_t n = utf8Length(p + i, text.size() - i);
      if (n == 0) {  // the character of the byte's number: two UTF-8 bytes
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
        ++i;
      } else if (n == 3 && c == 0xEF && p[i + 1] == 0xBF && p[i + 2] >= 0xBE) {
        out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are no XML characters
        i += 3;
      } else {
        out.append(text.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\xEF\xBF\xBD";
        } else {
          out += char(c);
        }
    }
    ++i;
  }
}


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
  const std::string_view ellipsis = "\xE2\x80\xA6";
  // Starts of the characters, so that the cut never splits one.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i = nextChar(text, i)) starts.push_back(i);
  starts.push_back(text.size());
  const std::size_t n = starts.size() - 1;
  // The most characters that fit, half of them from the start.
  for (std::size_t keep = n - 1;; --keep) {
    const std::size_t tail = keep / 2, head = keep - tail;
    std::string out(text.substr(0, starts[head]));
    out += ellipsis;
    out += text.substr(starts[n - tail]);
    if (keep == 0 || textWidth(out, size, bold) <= width) return out;
  }
}

// --- Document

int plotAreaWidth(std::size_t panels, int width) {
  if (width <= 0) return plotWidth;
  const int columns = columnsFor(panels);
  return (width - 2 * margin) / columns - padLeft - padRight;
}

PictureSize minimumSize(std::size_t panels) {
  const int columns = columnsFor(panels);
  const int rows = int((panels + std::size_t(columns) - 1) / std::size_t(columns));
  const int width = 2 * margin + columns * (padLeft + minPlotWidth + padRight);
  return {width, 2 * margin + rows * (padTop + padBelow + 2 * legendRow + 6 + minPlotHeight)};
}

std::string renderSvg(const std::vector<Panel>& panels, PictureSize size) {
  const int columns = columnsFor(panels.size());
  const int rowCount = int((panels.size() + std::size_t(columns) - 1) / std::size_t(columns));
  Area area;
  area.w = std::max(plotAreaWidth(panels.size(), size.width), minPlotWidth);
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
    const int rowHeight = (size.height - 2 * margin) / std::max(rowCount, 1);
    area.h = rowHeight - *std::max_element(extras.begin(), extras.end());
    area.h = std::max(area.h, minPlotHeight);
  }
  int height = 2 * margin;
  for (const int e : extras) height += e + area.h;
  height = std::max(height, size.height);
  const int width = std::max(2 * margin + columns * area.panelWidth(), size.width);

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  double top = margin;
  for (std::size_t k = 0; k < panels.size(); ++k) {
    const std::size_t column = k % std::size_t(columns);
    PanelWriter panel(out, panels[k], layouts[k], area, int(k));
    panel.write(margin + double(column) * area.panelWidth(), top);
    if (column + 1 == std::size_t(columns) || k + 1 == panels.size()) {
      top += extras[k / std::size_t(columns)] + area.h;
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace kts_tool
