// `kts plot` and its SVG module: axis ticks, text made safe for XML, the
// reduction of long curves, the document the command writes, and the
// picture as a person sees it: the SVG rendered by headless Chromium, the
// PNG decoded and the pixels of known curves looked at.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>

#include "browser.h"
#include "roundtrip_model.h"
#include "plot/svg_plot.h"
#include "tool_run.h"

namespace {

using kts_test::decodePng;
using kts_test::Image;
using kts_test::RoundTrip;
using kts_test::runKts;
using kts_test::tempPath;
using kts_test::ToolRun;
using kts_tool::Decimator;
using kts_tool::Point;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class PlotTest : public kts_test::LibraryTest {};

TEST(SvgPlot, NiceTicks) {
  const struct {
    double lo, hi;
    int intervals;
    double first, step;
    int count;
    const char* firstLabel;
    const char* lastLabel;
  } table[] = {
      {0, 1, 6, 0, 0.2, 6, "0.0", "1.0"},
      {0, 2, 6, 0, 0.5, 5, "0.0", "2.0"},
      {-0.0187, 0.02, 5, -0.02, 0.01, 5, "-0.02", "0.02"},
      {0, 200, 6, 0, 50, 5, "0", "200"},
      {0.013, 0.987, 5, 0, 0.2, 6, "0.0", "1.0"},
      {3, 3, 5, 2.7, 0.1, 7, "2.7", "3.3"},
      {0, 0, 5, -1, 0.5, 5, "-1.0", "1.0"},
      {1e9, 3e9, 6, 1e9, 5e8, 5, "1.0e+09", "3.0e+09"},
      {0, 1e-5, 5, 0, 2e-6, 6, "0.0e+00", "1.0e-05"},
      {nan, 1, 5, 0, 0.2, 6, "0.0", "1.0"},
      {-inf, inf, 5, 0, 0.2, 6, "0.0", "1.0"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::to_string(row.lo) + " to " + std::to_string(row.hi));
    const kts_tool::Ticks t = kts_tool::niceTicks(row.lo, row.hi, row.intervals);
    EXPECT_NEAR(t.value(0), row.first, row.step * 1e-9);
    EXPECT_DOUBLE_EQ(t.step, row.step);
    EXPECT_EQ(t.count, row.count);
    EXPECT_EQ(t.label(0), row.firstLabel);
    EXPECT_EQ(t.label(t.count - 1), row.lastLabel);
  }
  // Whatever the range: ticks cover it, and every label reads back as its
  // tick, to a tenth of a step.
  const double ranges[][2] = {{-1.7e308, 1.7e308}, {5e-324, 5e-324}, {1e-310, 2e-310},
                              {-123.456, 789.1}, {0.001, 0.0011}, {42, 1e6}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::to_string(r[0]) + " to " + std::to_string(r[1]));
    const kts_tool::Ticks t = kts_tool::niceTicks(r[0], r[1], 5);
    EXPECT_GE(t.count, 3);
    EXPECT_LE(t.count, 12);
    const double slack = std::max(std::fabs(r[0]), std::fabs(r[1])) * 1e-12;
    EXPECT_LE(t.value(0), r[0] + slack);
    EXPECT_GE(t.last(), r[1] - slack);
    for (int k = 0; k < t.count; ++k) {
      ASSERT_TRUE(std::isfinite(t.value(k)));
      EXPECT_NEAR(std::strtod(t.label(k).c_str(), nullptr), t.value(k), t.step * 0.1)
          << t.label(k);
    }
  }
}

TEST(SvgPlot, XmlText) {
  const struct {
    std::string text;
    std::string xml;
  } table[] = {
      {"Node 1", "Node 1"},
      {"a<b & c>d \"q\" 'a'", "a&lt;b &amp; c&gt;d &quot;q&quot; &apos;a&apos;"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // valid UTF-8 stays
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},                        // Latin-1 bytes
      {"\xC0\x80", "\xC3\x80\xC2\x80"},                          // overlong form
      {std::string("a\0b\x01\t\x7f", 6), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"]]>", "]]&gt;"},
  };
  for (const auto& row : table) {
    std::string out;
    kts_tool::appendXmlText(out, row.text);
    EXPECT_EQ(out, row.xml);
  }
}

std::vector<Point> decimated(const std::vector<Point>& points, double x0, double x1,
                             int columns) {
  Decimator d(x0, x1, columns);
  for (const Point& p : points) d.add(p.x, p.y);
  return d.take();
}

bool same(const Point& a, const Point& b) {
  return (std::isnan(a.x) && std::isnan(b.x)) || (a.x == b.x && a.y == b.y);
}

void expectPoints(const std::vector<Point>& got, const std::vector<Point>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(same(got[i], want[i])) << i << ": " << got[i].x << "," << got[i].y;
  }
}

TEST(SvgPlot, DecimatorKeepsWhatAColumnShows) {
  // Fewer points than columns: all of them.
  const std::vector<Point> few = {{0, 1}, {1, -1}, {2, 3}, {3, 3}, {4, 0}};
  expectPoints(decimated(few, 0, 4, 400), few);
  // One column: first, lowest, highest, last, in their order.
  expectPoints(decimated({{0, 0}, {0, 5}, {0, 1}, {0, -2}, {0, 1}}, 0, 0, 400),
               {{0, 0}, {0, 5}, {0, -2}, {0, 1}});
  // Non-finite values break the line once; none at either end.
  expectPoints(decimated({{nan, 1}, {0, 1}, {1, 2}, {2, nan}, {inf, 0}, {3, 3}, {4, -inf}}, 0,
                         4, 400),
               {{0, 1}, {1, 2}, {nan, nan}, {3, 3}});

  // A million points: at most four per column, the spike and both ends kept,
  // and only points of the curve, in its order.
  std::vector<Point> many;
  for (int i = 0; i < 1000000; ++i) many.push_back({i * 1e-6, std::sin(i * 1e-4)});
  many[654321].y = 10;
  const std::vector<Point> kept = decimated(many, 0, many.back().x, 400);
  EXPECT_LE(kept.size(), 4u * 400);
  EXPECT_GE(kept.size(), 400u);
  EXPECT_TRUE(same(kept.front(), many.front()));
  EXPECT_TRUE(same(kept.back(), many.back()));
  std::size_t at = 0;
  bool spike = false;
  for (const Point& p : kept) {
    while (at < many.size() && !same(many[at], p)) ++at;
    ASSERT_LT(at, many.size()) << "not a point of the curve, or out of order";
    spike = spike || at == 654321;
  }
  EXPECT_TRUE(spike);
}

// "S" / "Motion" / "Sensor" with a Time channel and two curves.
std::string writeTimeFile(const std::string& name, int points) {
  const std::string path = tempPath(name);
  std::vector<double> t, a, b;
  for (int i = 0; i < points; ++i) {
    t.push_back(i * 0.001);
    a.push_back(std::sin(i * 0.01));
    b.push_back(std::cos(i * 0.01));
  }
  if (points > 1000) a[size_t(points / 3)] = 10;
  RoundTrip w(path);
  w.declare("S", "S");
  w.write("Motion", "Sensor", "a", a);
  w.write("Motion", "Sensor", "TIME", t);
  w.write("Motion", "Sensor", "b", b);
  w.write("Motion", "Other", "a", {1, 2});
  w.finish();
  return path;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int number(const std::string& doc, const std::string& pattern) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(doc, m, std::regex(pattern))) << pattern;
  return m.empty() ? 0 : std::stoi(m[1]);
}

TEST_F(PlotTest, LongSeriesMakeASmallDocument) {
  const std::string path = writeTimeFile("long.kts", 1000000);
  const std::string svg = tempPath("long.svg");
  const ToolRun run = runKts({"plot", path, "-o", svg, "--request", "Sensor"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const std::string doc = kts_test::readText(svg);
  EXPECT_LT(doc.size(), 60000u);
  EXPECT_EQ(occurrences(doc, "<path "), 2u);
  EXPECT_NE(doc.find(">TIME</text>"), std::string::npos);  // the time channel is x
  EXPECT_NE(doc.find(">10</text>"), std::string::npos);    // the spike reaches the y axis
  EXPECT_EQ(doc.rfind("</svg>\n"), doc.size() - 7);
}

TEST_F(PlotTest, PanelsAndAxes) {
  const std::string path = writeTimeFile("small.kts", 50);
  const std::string svg = tempPath("small.svg");
  const struct {
    std::vector<std::string> options;
    std::size_t panels, curves;
    const char* xLabel;
    const char* absent;  // a tick label there must not be
  } table[] = {
      // "Other" has no values in TIME nor b: it is drawn by index, a only.
      {{}, 2, 3, ">TIME</text>", ""},
      {{"--index"}, 2, 4, ">value index</text>", ""},
      {{"--x", "b"}, 1, 2, ">b</text>", ""},
      {{"--component", "b", "--component", "a"}, 2, 3, ">TIME</text>", ""},
      // Two values by index: ticks at whole numbers only.
      {{"--request", "Other"}, 1, 1, ">value index</text>", ">0.5</text>"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.options.empty() ? "" : row.options[0]);
    std::vector<std::string> args = {"plot", path, "-o", svg};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ToolRun run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string doc = kts_test::readText(svg);
    EXPECT_EQ(occurrences(doc, "class=\"plot-area\""), row.panels);
    EXPECT_EQ(occurrences(doc, "<path "), row.curves);
    EXPECT_NE(doc.find(row.xLabel), std::string::npos);
    if (*row.absent) {
      EXPECT_EQ(doc.find(row.absent), std::string::npos);
    }
  }
  // The curve order follows --component, which takes one name at a time.
  const ToolRun run = runKts(
      {"plot", "--component", "b", "--component", "a", path, "-o", svg, "--request", "Sensor"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string doc = kts_test::readText(svg);
  EXPECT_LT(doc.find(">b</text>"), doc.find(">a</text>"));
}

// 40 curves of long names in one panel.
std::string writeManyCurves(const std::string& name, int curves) {
  const std::string path = tempPath(name);
  RoundTrip w(path);
  w.declare("S", "S");
  for (int k = 0; k < curves; ++k) {
    w.write("D", "R", "a component with a long name, number " + std::to_string(k),
            {double(k), 1});
  }
  w.finish();
  return path;
}

TEST_F(PlotTest, ManyCurves) {
  const std::string path = writeManyCurves("many.kts", 40);
  const std::string svg = tempPath("many.svg");
  // At most 12 by default; the rest named in one line.
  ToolRun run = runKts({"plot", path, "-o", svg});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "kts plot: drew at most 12 curves per panel and left out 28, named under the "
            "legends; --max-curves draws more, --component chooses\n");
  std::string doc = kts_test::readText(svg);
  EXPECT_EQ(occurrences(doc, "<path "), 12u);
  EXPECT_EQ(occurrences(doc, "stroke-width=\"2\""), 12u);  // every one in the legend
  EXPECT_NE(doc.find("class=\"hidden-curves\" fill=\"#666\" font-style=\"italic\">and 28 more: a "
                     "component"),
            std::string::npos);

  ASSERT_EQ(runKts({"plot", path, "-o", svg, "--max-curves", "40"}).status, 0);
  doc = kts_test::readText(svg);
  EXPECT_EQ(occurrences(doc, "<path "), 40u);
  EXPECT_EQ(doc.find("hidden-curves"), std::string::npos);
  // Ten colours, then the same dashed; legend labels cut short in the
  // middle; what the legend rows do not hold is counted.
  EXPECT_EQ(occurrences(doc, "<path stroke=\"#1f77b4\" d="), 1u);
  EXPECT_EQ(occurrences(doc, "<path stroke=\"#1f77b4\" stroke-dasharray=\"7 3\" d="), 1u);
  EXPECT_TRUE(std::regex_search(doc, std::regex(">a comp[^<]*\xE2\x80\xA6[^<]*er 0</text>")));
  const std::smatch more = [&] {
    std::smatch m;
    std::regex_search(doc, m, std::regex(">\\+(\\d+) more</text>"));
    return m;
  }();
  ASSERT_FALSE(more.empty());
  EXPECT_EQ(occurrences(doc, "stroke-width=\"2\"") + std::stoul(more[1]), 40u);
}

TEST_F(PlotTest, FiveThousandSeriesMakeASmallDocument) {
  const std::string path = tempPath("wide.kts");
  {
    RoundTrip w(path);
    w.declare("S", "S");
    std::vector<double> values(500);
    for (int k = 0; k < 5000; ++k) {
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(double(i) * 0.01 + k);
      w.write("D", "R", "Node " + std::to_string(k + 1), values);
    }
    w.finish();
  }
  const ToolRun run = runKts({"plot", path, "-o", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(run.out.size(), 5u << 20);
  EXPECT_EQ(occurrences(run.out, "<path "), 12u);
  EXPECT_NE(run.out.find(">and 4,988 more: Node 13, Node 14, "), std::string::npos);
}

// The axes say what is drawn; curves of another length than the x
// channel are drawn as far as both go, with a warning; a constant is
// drawn inside the frame with its value on the axis.
TEST_F(PlotTest, AxesLengthsAndConstants) {
  const std::string path = tempPath("odd.kts");
  {
    RoundTrip w(path);
    w.declare("S", "S");
    std::vector<double> t(50), shortOne(30), longOne(80, 2.0);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = double(i) * 0.1;
    for (std::size_t i = 0; i < shortOne.size(); ++i) shortOne[i] = double(i);
    w.write("Force", "Sensor", "Time", t);
    w.write("Force", "Sensor", "short", shortOne);
    w.write("Force", "Sensor", "long", longOne);
    w.write("Level", "Tank", "h", std::vector<double>(20, 0.123456));
    w.finish();
  }
  const std::string svg = tempPath("odd.svg");
  ToolRun run = runKts({"plot", path, "-o", svg, "--datatype", "Force"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "kts plot: \"S \xC2\xB7 Force \xC2\xB7 Sensor\": \"short\" has 30, \"long\" has 80 "
            "values where \"Time\" has 50; each is drawn over its own length, as far as "
            "\"Time\" goes\n");
  std::string doc = kts_test::readText(svg);
  EXPECT_EQ(occurrences(doc, "<path "), 2u);
  EXPECT_NE(doc.find(">Force</text>"), std::string::npos);  // two curves: the datatype
  EXPECT_NE(doc.find(">Time</text>"), std::string::npos);

  run = runKts({"plot", path, "-o", svg, "--datatype", "Level", "--width", "600", "--height",
                "300"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  doc = kts_test::readText(svg);
  EXPECT_NE(doc.find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"300\""),
            std::string::npos);
  EXPECT_NE(doc.find(">Level \xC2\xB7 h</text>"), std::string::npos);  // one curve: its name
  EXPECT_NE(doc.find("class=\"value-mark\" text-anchor=\"end\" fill=\"#000\">0.123456</text>"),
            std::string::npos);
  const int top = number(doc, "class=\"plot-area\" x=\"\\d+\" y=\"(\\d+)\"");
  const int h = number(doc, "class=\"plot-area\"[^>]* height=\"(\\d+)\"");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(doc, m, std::regex("<path [^>]*d=\"M[\\d.]+,([\\d.]+)")));
  const double y = std::stod(m[1]);
  EXPECT_GT(y, top + h * 0.2);
  EXPECT_LT(y, top + h * 0.8);
}

TEST_F(PlotTest, Errors) {
  const std::string path = writeTimeFile("small.kts", 5);
  const std::string damaged = tempPath("damaged.kts");
  kts_test::Bytes bytes = kts_test::readBytes(path);
  bytes.resize(100);
  kts_test::writeBytes(damaged, bytes);
  const std::string svg = tempPath("out.svg");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } table[] = {
      {{"plot", path, "-o", svg, "--subcase", "T"},
       2,
       path + ": no subcase \"T\" (subcases: \"S\"); did you mean \"S\"?\n"},
      {{"plot", path, "-o", svg, "--x", "t"},
       2,
       path + ": no component \"t\" for --x; the components there are: \"a\", \"TIME\", "
              "\"b\"\n"},
      {{"plot", path, "-o", svg, "--x", "b"},
       0,
       "kts plot: left out 1 requests without values in a component \"b\"\n"},
      {{"plot", path, "-o", svg, "--component", "c"}, 2,
       path + ": no component \"c\" (components: \"a\", \"TIME\", \"b\"); did you mean \"a\"?\n"},
      {{"plot", path, "-o", svg, "--x", "a", "--index"}, 2, "--x excludes --index\n"},
      {{"plot", path, "-o", svg, "--width", "300"}, 2,
       "kts plot: 2 panels need a picture of at least 432 x "},
      {{"plot", path, "-o", svg, "--max-curves", "0"}, 2, "--max-curves: "},
      {{"plot", "--strict", damaged, "-o", svg}, 1, damaged + ": offset "},
      {{"plot", path}, 2, "--output is required"},
      {{"plot", path, "-o", kts_test::processTempDir()}, 2, kts_test::processTempDir() + ": "},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.args.back());
    const ToolRun run = runKts(row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.err.rfind(row.err, 0), 0u) << run.err;
    EXPECT_EQ(kts_test::fileExists(svg), row.status == 0);
    std::remove(svg.c_str());
  }
}

// --- The picture as a person sees it.

// Renders the SVG at its own size; false with the browser's output on
// failure.
bool render(const std::string& chromium, const std::string& svg, const std::string& png,
            int width, int height, std::string& log) {
  std::string out;
  const bool ok = kts_test::runChromium(
      chromium, "file://" + svg,
      {"--screenshot=" + png, "--window-size=" + std::to_string(width) + "," +
                                  std::to_string(height)},
      out, log);
  log = out + log;
  return ok && kts_test::fileExists(png);
}

#ifdef KTS_TEST_HAVE_PNG
constexpr bool haveLibpng = true;
#else
constexpr bool haveLibpng = false;
#endif

bool near(const unsigned char* px, int r, int g, int b, int within) {
  return std::abs(px[0] - r) + std::abs(px[1] - g) + std::abs(px[2] - b) <= within;
}

struct Colour {
  int r, g, b;
};

// Whether a pixel of colour c lies within `radius` of (x, y).
bool colourNear(const Image& image, double x, double y, Colour c, int radius) {
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const int px = int(std::lround(x)) + dx, py = int(std::lround(y)) + dy;
      if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
      if (near(image.at(px, py), c.r, c.g, c.b, 90)) return true;
    }
  }
  return false;
}

// Why a rendered plot cannot be checked here, or null when it can.
const char* missingForRendering(const std::string& chromium) {
  if (!haveLibpng) return "built without libpng (Debian package libpng-dev)";
  if (chromium.empty()) {
    return "chromium is not on PATH (nor named by KTS_CHROMIUM; Debian package chromium)";
  }
  return nullptr;
}

TEST_F(PlotTest, RenderedCurvesCrossThePixelsTheyShould) {
  const std::string chromium = kts_test::findChromium();
  if (const char* missing = missingForRendering(chromium)) {
    GTEST_SKIP() << missing << ": the rendered plot is not checked";
  }
  // From (0, 0) to (1, 1) and back down; the axes run from 0 to 1 exactly.
  // Names that XML must escape: a document that did not parse would render
  // as an error page.
  const std::string path = tempPath("lines.kts");
  {
    RoundTrip w(path);
    w.declare("S <&> \xE9\x01", "S <&> \xE9\x01");
    w.write("D \"quoted\"", "R ]]>", "x", {0, 1});
    w.write("D \"quoted\"", "R ]]>", "up", {0, 1});
    w.write("D \"quoted\"", "R ]]>", "down", {1, 0});
    w.finish();
  }
  const std::string svg = tempPath("lines.svg");
  ToolRun run = runKts({"plot", path, "-o", svg, "--x", "x"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string doc = kts_test::readText(svg);
  const int width = number(doc, "<svg [^>]*width=\"(\\d+)\"");
  const int height = number(doc, "<svg [^>]*height=\"(\\d+)\"");
  const int left = number(doc, "<g transform=\"translate\\((\\d+),") +
                   number(doc, "class=\"plot-area\" x=\"(\\d+)\"");
  const int top = number(doc, "<g transform=\"translate\\(\\d+,(\\d+)\\)") +
                  number(doc, "class=\"plot-area\" x=\"\\d+\" y=\"(\\d+)\"");
  const int w = number(doc, "class=\"plot-area\"[^>]* width=\"(\\d+)\"");
  const int h = number(doc, "class=\"plot-area\"[^>]* height=\"(\\d+)\"");

  const std::string png = tempPath("lines.png");
  std::string log;
  ASSERT_TRUE(render(chromium, svg, png, width, height, log)) << log;
  Image image;
  ASSERT_TRUE(decodePng(png, image));
  ASSERT_EQ(image.width, width);
  ASSERT_EQ(image.height, height);

  // Not blank: lines, frame and text darken a good part of the picture.
  std::size_t marked = 0, dark = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = image.at(x, y);
      marked += (p[0] < 200 || p[1] < 200 || p[2] < 200) ? 1 : 0;
      dark += (p[0] < 90 && p[1] < 90 && p[2] < 90) ? 1 : 0;
    }
  }
  EXPECT_GT(marked, std::size_t(w + h) * 2);
  EXPECT_GT(dark, 200u) << "no text drawn";

  const Colour up{0x1f, 0x77, 0xb4}, down{0xff, 0x7f, 0x0e};
  for (int k = 1; k < 10; ++k) {
    if (k == 5) continue;  // where the two cross
    const double t = k / 10.0;
    SCOPED_TRACE(t);
    EXPECT_TRUE(colourNear(image, left + t * w, top + h - t * h, up, 2));
    EXPECT_TRUE(colourNear(image, left + t * w, top + t * h, down, 2));
    EXPECT_FALSE(colourNear(image, left + t * w, top + h - t * h, down, 0));
    // Nothing at the height of the other line, away from the crossing.
    if (std::fabs(t - 0.5) > 0.1) {
      EXPECT_FALSE(colourNear(image, left + t * w, top + t * h, up, 3));
    }
  }
  // Every pixel of the rising line's colour in the plot area lies on it.
  for (int y = top + 2; y < top + h - 2; ++y) {
    for (int x = left + 2; x < left + w - 2; ++x) {
      if (!near(image.at(x, y), up.r, up.g, up.b, 90)) continue;
      const double along = (x - left) / double(w), height01 = (top + h - y) / double(h);
      EXPECT_LT(std::fabs(along - height01) * std::min(w, h), 3.0) << x << "," << y;
    }
  }
  // The legend below the plot area shows both colours.
  bool legendUp = false, legendDown = false;
  for (int y = top + h + 20; y < height; ++y) {
    for (int x = left; x < left + w; ++x) {
      legendUp = legendUp || near(image.at(x, y), up.r, up.g, up.b, 60);
      legendDown = legendDown || near(image.at(x, y), down.r, down.g, down.b, 60);
    }
  }
  EXPECT_TRUE(legendUp);
  EXPECT_TRUE(legendDown);
}

// Whether any pixel of [x0, x1) x [y0, y1) is marked (darker than the
// light background).
bool anyMarked(const Image& image, int x0, int y0, int x1, int y1) {
  for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
      const unsigned char* p = image.at(x, y);
      if (p[0] < 200 || p[1] < 200 || p[2] < 200) return true;
    }
  }
  return false;
}

TEST_F(PlotTest, RenderedLongTitlesAndManyCurvesStayInTheirFrame) {
  const std::string chromium = kts_test::findChromium();
  if (const char* missing = missingForRendering(chromium)) {
    GTEST_SKIP() << missing << ": the rendered plot is not checked";
  }
  // Two panels side by side, titles of the widest letters, 40 curves of
  // long names each.
  const std::string path = tempPath("crowded.kts");
  const std::string wide = "WMWMWMWM Measurement campaign WWWW MMMM with a very long name ";
  {
    RoundTrip w(path);
    w.declare(wide + "1", wide + "1");
    w.declare(wide + "2", wide + "2");
    for (int s = 0; s < 2; ++s) {
      for (int k = 0; k < 40; ++k) {
        std::vector<double> v(200);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(double(i) * 0.05 + k * 0.3);
        w.write("D", "R", "WWWWMMMM component with a long name " + std::to_string(k), v);
      }
      w.close();
    }
    w.finish();
  }
  const std::string svg = tempPath("crowded.svg");
  ToolRun run = runKts({"plot", path, "-o", svg});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string doc = kts_test::readText(svg);
  EXPECT_EQ(occurrences(doc, "<path "), 24u);
  EXPECT_EQ(occurrences(doc, ">and 28 more: "), 2u);
  const std::regex cutTitle("font-weight=\"bold\" fill=\"#222\">WMWM[^<]*\xE2\x80\xA6");
  EXPECT_TRUE(std::regex_search(doc, cutTitle));
  const int width = number(doc, "<svg [^>]*width=\"(\\d+)\"");
  const int height = number(doc, "<svg [^>]*height=\"(\\d+)\"");
  std::vector<int> lefts;
  const std::regex translate("<g transform=\"translate\\((\\d+),(\\d+)\\)\">");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), translate);
       it != std::sregex_iterator(); ++it) {
    lefts.push_back(std::stoi((*it)[1]));
  }
  ASSERT_EQ(lefts.size(), 2u);
  const int top = number(doc, "<g transform=\"translate\\(\\d+,(\\d+)\\)");
  const int padLeft = number(doc, "class=\"plot-area\" x=\"(\\d+)\"");
  const int padTop = number(doc, "class=\"plot-area\" x=\"\\d+\" y=\"(\\d+)\"");
  const int w = number(doc, "class=\"plot-area\"[^>]* width=\"(\\d+)\"");
  const int h = number(doc, "class=\"plot-area\"[^>]* height=\"(\\d+)\"");
  const int panelWidth = lefts[1] - lefts[0];

  const std::string png = tempPath("crowded.png");
  std::string log;
  ASSERT_TRUE(render(chromium, svg, png, width, height, log)) << log;
  Image image;
  ASSERT_TRUE(decodePng(png, image));
  ASSERT_EQ(image.width, width);

  // Curves in both plot areas, in the first colours.
  const Colour first{0x1f, 0x77, 0xb4}, second{0xff, 0x7f, 0x0e};
  for (const int left : lefts) {
    std::size_t a = 0, b = 0;
    for (int y = top + padTop + 2; y < top + padTop + h - 2; ++y) {
      for (int x = left + padLeft + 2; x < left + padLeft + w - 2; ++x) {
        a += near(image.at(x, y), first.r, first.g, first.b, 60) ? 1 : 0;
        b += near(image.at(x, y), second.r, second.g, second.b, 60) ? 1 : 0;
      }
    }
    EXPECT_GT(a, std::size_t(w) / 2) << left;
    EXPECT_GT(b, std::size_t(w) / 2) << left;
  }
  // No text outside the frame: the picture's margin stays blank, and so do
  // the strips beside each panel's title and legend where a text too long
  // would run into the right padding or the next panel.
  const int margin = lefts[0] - 1;
  EXPECT_FALSE(anyMarked(image, 0, 0, width, margin)) << "top margin";
  EXPECT_FALSE(anyMarked(image, 0, height - margin, width, height)) << "bottom margin";
  EXPECT_FALSE(anyMarked(image, 0, 0, margin, height)) << "left margin";
  EXPECT_FALSE(anyMarked(image, width - margin, 0, width, height)) << "right margin";
  const int legendTop = top + padTop + h + 44;
  for (const int left : lefts) {
    SCOPED_TRACE(left);
    const int right = left + padLeft + w + 3;
    EXPECT_FALSE(anyMarked(image, right, top, left + panelWidth, top + padTop - 4)) << "title";
    EXPECT_FALSE(anyMarked(image, right, legendTop, left + panelWidth, height)) << "legend";
    EXPECT_FALSE(anyMarked(image, left, top, left + padLeft - 2, top + padTop - 4));
    EXPECT_FALSE(anyMarked(image, left, legendTop, left + padLeft - 2, height));
  }
}

}  // namespace
