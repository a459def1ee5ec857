// `kts view`: the page it writes holds everything it needs, keeps under its
// size cap, and works in a real browser: headless Chromium runs its script,
// and the rendered DOM and a screenshot are looked at.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "browser.h"
#include "roundtrip_model.h"
#include "tool_run.h"

namespace {

using kts_test::decodePng;
using kts_test::Image;
using kts_test::RoundTrip;
using kts_test::runKts;
using kts_test::tempPath;
using kts_test::ToolRun;

class ViewTest : public kts_test::LibraryTest {};

std::string demoFile() {
  const std::string path = tempPath("demo.kts");
  const ToolRun run = runKts({"demo", path});
  EXPECT_EQ(run.status, 0) << run.err;
  return path;
}

// Two requests of two series with `points` values each.
std::string longFile(int points) {
  const std::string path = tempPath("long.kts");
  RoundTrip w(path);
  w.declare("Long", "Long");
  for (const char* request : {"First", "Second"}) {
    std::vector<double> a(static_cast<std::size_t>(points)), b(a.size());
    for (int i = 0; i < points; ++i) {
      a[std::size_t(i)] = std::sin(i * 1e-4);
      b[std::size_t(i)] = i % 1000 == 0 ? 5.0 : std::cos(i * 1e-4);
    }
    w.write("D", request, "a", a);
    w.write("D", request, "b", b);
  }
  w.finish();
  return path;
}

std::string viewPage(const std::vector<std::string>& args) {
  const std::string page = tempPath("page.html");
  std::vector<std::string> all = {"view", "-o", page};
  all.insert(all.end(), args.begin(), args.end());
  const ToolRun run = runKts(all);
  EXPECT_EQ(run.status, 0) << run.err;
  return kts_test::readText(page);
}

TEST_F(ViewTest, PageHoldsEverythingItNeeds) {
  const std::string page = viewPage({demoFile()});
  // Nothing loaded from elsewhere: no external scripts, styles, images or
  // fetches; the chart library travels with its license.
  for (const char* outside : {"<script[^>]*\\ssrc=", "<link", "<img", "@import", "url\\(",
                              "fetch\\(", "XMLHttpRequest"}) {
    EXPECT_FALSE(std::regex_search(page, std::regex(outside))) << outside;
  }
  EXPECT_NE(page.find("The MIT License"), std::string::npos);
  EXPECT_NE(page.find("\"name\":\"Free vibration\""), std::string::npos);
  EXPECT_NE(page.find("\"name\":\"Velocity\""), std::string::npos);
  EXPECT_EQ(page.find("\"index\":"), std::string::npos) << "a small file is embedded whole";
}

TEST_F(ViewTest, LargeFilesKeepUnderTheCap) {
  struct Row {
    const char* maxMb;
    bool decimated;  // some request keeps only its columns' extremes
    bool leftOut;    // some request is not in the page
  };
  const std::string path = longFile(400000);  // 4 series of 3.2 MB
  for (const Row& row : {Row{"20", false, false}, Row{"2", true, false},
                         Row{"0.01", false, true}}) {
    SCOPED_TRACE(row.maxMb);
    const std::string page = viewPage({path, "--max-mb", row.maxMb});
    const std::size_t assets = 200 * 1024;  // the library, the viewer, the markup
    EXPECT_LE(page.size(), std::size_t(std::atof(row.maxMb) * 1024 * 1024) + assets);
    EXPECT_EQ(page.find("\"index\":") != std::string::npos, row.decimated);
    EXPECT_EQ(page.find("\"leftOut\":true") != std::string::npos, row.leftOut);
  }
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Three runs of one study, each a subcase "Load" with D / R / Time, v.
std::vector<std::string> runFiles() {
  std::vector<std::string> paths;
  for (int run = 0; run < 3; ++run) {
    const std::string path = tempPath("run" + std::to_string(run + 1) + ".kts");
    RoundTrip w(path);
    w.declare("Load", "Load");
    std::vector<double> time(200), v(200);
    for (std::size_t i = 0; i < time.size(); ++i) {
      time[i] = double(i) * 0.01;
      v[i] = (run + 1) * std::sin(double(i) * 0.05);
    }
    w.write("D", "R", "Time", time);
    w.write("D", "R", "v", v);
    w.close();
    w.finish();
    paths.push_back(path);
  }
  return paths;
}

// Several files share one page and one size limit; a selection need only
// match in one of them.
TEST_F(ViewTest, SeveralFilesInOnePage) {
  const std::vector<std::string> runs = runFiles();
  std::string page = viewPage(runs);
  for (const std::string& path : runs) {
    EXPECT_NE(page.find("{\"file\":\"" + baseName(path) + "\""), std::string::npos) << path;
  }
  EXPECT_EQ(page.find("\"leftOut\":true"), std::string::npos);
  // The limit counts every file: room for about two of the three requests.
  page = viewPage({runs[0], runs[1], runs[2], "--max-mb", "0.009"});
  EXPECT_NE(page.find("\"leftOut\":1}"), std::string::npos);

  const std::string other = tempPath("other.kts");
  {
    RoundTrip w(other);
    w.declare("Other", "Other");
    w.write("D", "R", "v", {1.0});
    w.close();
    w.finish();
  }
  page = viewPage({runs[0], other, "--subcase", "Other"});
  EXPECT_EQ(page.find("\"name\":\"Load\""), std::string::npos);
  EXPECT_NE(page.find("\"name\":\"Other\""), std::string::npos);
}

// Each request of the page as "x=I NAME NAME ...": the abscissa's place
// and its series' names, in page order.
std::vector<std::string> requestsOf(const std::string& page) {
  std::vector<std::string> out;
  const std::string opens = ",\"series\":[", named = "{\"name\":\"";
  for (std::size_t at = page.find(opens); at != std::string::npos; at = page.find(opens, at + 1)) {
    const std::size_t x = page.rfind("\"x\":", at);
    std::string shown = "x=" + page.substr(x + 4, at - x - 4);
    const std::size_t end = page.find("]}", at);
    for (std::size_t c = page.find(named, at); c < end; c = page.find(named, c + 1)) {
      const std::size_t start = c + named.size();
      shown += " " + page.substr(start, page.find('"', start) - start);
    }
    out.push_back(shown);
  }
  return out;
}

// --component names the curves; the abscissa stays with them, and a request
// without any of them is left out.
TEST_F(ViewTest, ComponentsSelectTheCurves) {
  const std::string demo = demoFile();
  struct Row {
    std::vector<std::string> args;
    std::size_t requests;  // in the page
    std::string each;      // what each of them holds
  };
  const std::vector<Row> rows = {
      {{}, 12, "x=0 Time X Y Z"},
      {{"--component", "X"}, 12, "x=0 Time X"},
      {{"--component", "[YZ]", "--datatype", "Velocity"}, 6, "x=0 Time Y Z"},
      {{"--component", "X", "--x", "Y"}, 12, "x=1 X Y"},
      {{"--component", "Time", "--subcase", "0", "--request", "Node 1"}, 2, "x=0 Time"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.empty() ? "everything" : row.args[1]);
    std::vector<std::string> args = row.args;
    args.push_back(demo);
    EXPECT_EQ(requestsOf(viewPage(args)), std::vector<std::string>(row.requests, row.each));
  }
}

TEST_F(ViewTest, Errors) {
  const std::string demo = demoFile();
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const std::vector<Row> rows = {
      {{"view", tempPath("missing.kts")}, 2, ""},
      {{"view", demo, "--subcase", "Nope"}, 2, "no subcase \"Nope\""},
      {{"view", demo, "--request", "Node 1", "--component", "Q"}, 2,
       "no component \"Q\" in request \"Node 1\""},
      {{"view", demo, "--max-mb", "0"}, 2, ""},
      {{"view", demo, "-o", tempPath("no/such/folder/page.html")}, 2, ""},
      {{"view", demo, demo, "--subcase", "Nope"}, 2, "no subcase \"Nope\""},
      {{"view", demo, tempPath("missing.kts")}, 2, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    const ToolRun run = runKts(row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
  }
}

// --- In the browser.

// Pixels within a small distance of the colour 0xRRGGBB.
int pixelsOf(const Image& image, unsigned colour) {
  const int r = int(colour >> 16), g = int((colour >> 8) & 255), b = int(colour & 255);
  int n = 0;
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    const int d = std::abs(image.rgb[i] - r) + std::abs(image.rgb[i + 1] - g) +
                  std::abs(image.rgb[i + 2] - b);
    if (d <= 60) ++n;
  }
  return n;
}

class ViewBrowserTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    chromium_ = kts_test::findChromium();
    if (chromium_.empty()) {
      GTEST_SKIP() << "chromium is not on PATH (nor named by KTS_CHROMIUM): the page is "
                      "not opened in a browser";
    }
  }
  // The DOM after the page's scripts ran.
  std::string renderedDom(const std::string& page) {
    std::string dom, log;
    EXPECT_TRUE(kts_test::runChromium(chromium_, "file://" + page,
                                      {"--virtual-time-budget=10000", "--dump-dom"}, dom, log))
        << log;
    return dom;
  }
  // The page as Chromium draws it in a 1280x800 window, saved to `png`.
  void screenshot(const std::string& page, const std::string& png, Image& image) {
    std::string out, log;
    ASSERT_TRUE(kts_test::runChromium(chromium_, "file://" + page,
                                      {"--virtual-time-budget=10000", "--window-size=1280,800",
                                       "--screenshot=" + png},
                                      out, log))
        << log;
    ASSERT_TRUE(decodePng(png, image));
  }
  std::string chromium_;
};

// Adds `script` to the end of the page, so that it runs after the viewer's
// own: what a user's clicks would do.
void runAfterViewer(const std::string& page, const std::string& script) {
  std::string text = kts_test::readText(page);
  text.replace(text.rfind("</body>"), 7, "<script>" + script + "</script></body>");
  kts_test::writeText(page, text);
}

TEST_F(ViewBrowserTest, TreeLegendAndCurves) {
  const std::string page = tempPath("demo.html");
  ToolRun run = runKts({"view", demoFile(), "-o", page});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string dom = renderedDom(page);
  EXPECT_NE(dom.find("data-kts-ready=\"1\""), std::string::npos) << "the script did not finish";
  // The tree lists the file's names; the first request is drawn, its
  // components in the legend; the other subcase is offered for comparison.
  for (const char* name : {">Free vibration<", ">Step load<", ">Displacement<", ">Velocity<",
                           ">Node 3<"}) {
    EXPECT_NE(dom.find(name), std::string::npos) << name;
  }
  for (const char* label : {"u-label\">X<", "u-label\">Y<", "u-label\">Z<"}) {
    EXPECT_NE(dom.find(label), std::string::npos) << label;
  }
  EXPECT_NE(dom.find("<option value=\"0:1\">Step load</option>"), std::string::npos);
  EXPECT_NE(dom.find("<canvas"), std::string::npos);

  const std::string png = tempPath("demo.png");
  Image image;
  ASSERT_NO_FATAL_FAILURE(screenshot(page, png, image));
  // Curves in the palette's first colours: X blue, Y orange, Z green.
  EXPECT_GT(pixelsOf(image, 0x1f77b4), 200);
  EXPECT_GT(pixelsOf(image, 0xff7f0e), 200);
  EXPECT_GT(pixelsOf(image, 0x2ca02c), 200);
  // The README's picture of the viewer comes from here.
  if (const char* keep = std::getenv("KTS_VIEW_SCREENSHOT")) {
    std::rename(png.c_str(), keep);
  }
}

TEST_F(ViewBrowserTest, CompareOverlaysTheOtherSubcase) {
  const std::string page = tempPath("demo.html");
  ToolRun run = runKts({"view", demoFile(), "-o", page});
  ASSERT_EQ(run.status, 0) << run.err;
  // What a click on "Compare with: Step load" does, run after the viewer.
  runAfterViewer(page,
                 "const c = document.getElementById('kts-compare'); c.value = '0:1';"
                 "c.dispatchEvent(new Event('change'));");
  const std::string dom = renderedDom(page);
  EXPECT_NE(dom.find("data-kts-drawn=\"6\""), std::string::npos);
  EXPECT_NE(dom.find("u-label\">X (Step load)<"), std::string::npos);
}

// "Compare with" every other run: the three files' curves in three
// colours, the legend naming the files.
TEST_F(ViewBrowserTest, CompareOverlaysEveryChosenFile) {
  const std::vector<std::string> runs = runFiles();
  const std::string page = tempPath("runs.html");
  ToolRun run = runKts({"view", runs[0], runs[1], runs[2], "-o", page});
  ASSERT_EQ(run.status, 0) << run.err;
  runAfterViewer(page,
                 "const c = document.getElementById('kts-compare');"
                 "for (const o of c.options) o.selected = true;"
                 "c.dispatchEvent(new Event('change'));");
  const std::string dom = renderedDom(page);
  EXPECT_NE(dom.find(">" + baseName(runs[1]) + " \u00b7 Load</option>"), std::string::npos)
      << "an option per file";
  EXPECT_NE(dom.find("data-kts-drawn=\"3\""), std::string::npos);
  for (const std::string& path : runs) {
    const std::string label = "u-label\">v (" + baseName(path) + ")<";
    EXPECT_NE(dom.find(label), std::string::npos) << label;
  }
  Image image;
  ASSERT_NO_FATAL_FAILURE(screenshot(page, tempPath("runs.png"), image));
  // A colour per run: the palette's first three.
  EXPECT_GT(pixelsOf(image, 0x1f77b4), 200);
  EXPECT_GT(pixelsOf(image, 0xff7f0e), 200);
  EXPECT_GT(pixelsOf(image, 0x2ca02c), 200);
}

TEST_F(ViewBrowserTest, DecimatedPageSaysSo) {
  const std::string page = tempPath("long.html");
  ToolRun run = runKts({"view", longFile(400000), "-o", page, "--max-mb", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string dom = renderedDom(page);
  EXPECT_NE(dom.find("data-kts-drawn=\"2\""), std::string::npos);
  EXPECT_TRUE(std::regex_search(dom, std::regex("<p id=\"kts-note\">[^<]*decimated")));
}

TEST_F(ViewBrowserTest, FiveThousandSeries) {
  const std::string path = tempPath("many.kts");
  {
    RoundTrip w(path);
    w.declare("Many", "Many");
    std::vector<double> values(100);
    for (int r = 0; r < 100; ++r) {
      for (int c = 0; c < 50; ++c) {
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(double(i) * c);
        w.write("D", "R" + std::to_string(r), "C" + std::to_string(c), values);
      }
    }
    w.finish();
  }
  const std::string page = tempPath("many.html");
  ToolRun run = runKts({"view", path, "-o", page});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(kts_test::readText(page).size(), std::size_t(20) << 20);
  const auto start = std::chrono::steady_clock::now();
  const std::string dom = renderedDom(page);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(dom.find("data-kts-drawn=\"50\""), std::string::npos);
  std::printf("5,000 series: page of %zu bytes, opened and drawn by Chromium in %.2f s\n",
              kts_test::readText(page).size(), seconds);
}

}  // namespace
