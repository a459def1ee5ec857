// `kts plot`: line charts of the series of a file as one SVG document, one
// panel per table (subcase, datatype, request), a curve per component. The
// x axis is a component of the same request (the one named by --x, or else
// one named "Time" in any case) or the value index. Each curve is read
// once from the mapped file and reduced to what a pixel column shows, so a
// long series costs no more in the document than a short one.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "kts_io/Reader.h"
#include "commands.h"
#include "svg_plot.h"

namespace kts_tool {

namespace {

using qsn::kts::Component;
using qsn::kts::Request;

// More panels than this make a document nobody reads; the rest are left out
// with a note.
constexpr std::size_t maxPanels = 48;

bool isTimeName(std::string_view name) {
  static const char time[] = "time";
  if (name.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
    if (c != time[i]) return false;
  }
  return true;
}

// Every request of a datatype lists all its components; those without
// values in this request are not drawn, nor taken for the x axis.
const Component* xChannel(const Request& r, const PlotOptions& options) {
  if (options.index) return nullptr;
  if (!options.x.empty()) {
    const Component* c = r.findComponent(options.x);
    return c != nullptr && c->count != 0 ? c : nullptr;
  }
  for (const Component& c : r.components) {
    if (isTimeName(c.name) && c.count != 0) return &c;
  }
  return nullptr;
}

// The curves of a request: the components that the --component entries
// name, in the order of the entries (each pattern's matches in file order),
// or every component; never the x channel.
std::vector<const Component*> curvesOf(const Request& r, const Component* x,
                                       const PlotOptions& options) {
  std::vector<const Component*> out;
  const auto take = [&](const Component& c) {
    if (&c != x && c.count != 0 && std::find(out.begin(), out.end(), &c) == out.end()) {
      out.push_back(&c);
    }
  };
  if (options.filter.components.empty()) {
    for (const Component& c : r.components) take(c);
  }
  for (const std::string& pattern : options.filter.components) {
    for (const Component& c : r.components) {
      if (globMatch(pattern, c.name)) take(c);
    }
  }
  return out;
}

uint64_t pointCount(const Component& y, const Component* x) {
  const uint64_t n = uint64_t(y.count);
  return x ? std::min(n, uint64_t(x->count)) : n;
}

Panel makePanel(const Table& t, const Component* x, const std::vector<const Component*>& ys) {
  Panel panel;
  const char* const dot = " \xC2\xB7 ";  // U+00B7 middle dot
  const std::string subcase =
      t.subcase->listed ? std::string(t.subcase->name) : subcaseLabel(*t.subcase);
  panel.title = subcase + dot + std::string(t.datatype->name) + dot + std::string(t.request->name);
  panel.yLabel = std::string(t.datatype->name);
  panel.xLabel = x ? std::string(x->name) : "value index";
  panel.xIsIndex = x == nullptr;
  // The x range over the points drawn, which decides the pixel columns.
  uint64_t longest = 0;
  for (const Component* y : ys) longest = std::max(longest, pointCount(*y, x));
  double x0 = 0, x1 = longest > 1 ? double(longest - 1) : 1;
  bool any = false;
  for (uint64_t i = 0; x != nullptr && i < longest; ++i) {
    const double v = x->value(i);
    if (!std::isfinite(v)) continue;
    x0 = any ? std::min(x0, v) : v;
    x1 = any ? std::max(x1, v) : v;
    any = true;
  }
  for (const Component* y : ys) {
    Decimator d(x0, x1, plotWidth);
    const uint64_t n = pointCount(*y, x);
    for (uint64_t i = 0; i < n; ++i) d.add(x ? x->value(i) : double(i), y->value(i));
    panel.curves.push_back(Curve{std::string(y->name), d.take()});
  }
  return panel;
}

bool writeFile(const std::string& path, const std::string& text, std::string& message) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    message = path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) {
    message = path + ": cannot write the file";
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int runPlot(const PlotOptions& options) {
  qsn::kts::Reader reader;
  int status = exitOk;
  if (!openInput(reader, options.path, status, options.read, unlistedUse(options.read))) {
    return status;
  }
  TableFilter filter = options.filter;
  filter.unlisted = options.read.unlisted;
  const std::string unmatched = unmatchedFilter(reader, filter);
  if (!unmatched.empty()) {
    std::fprintf(stderr, "%s: %s\n", options.path.c_str(), unmatched.c_str());
    return exitUsage;
  }
  std::vector<Panel> panels;
  std::size_t withoutX = 0, more = 0;
  for (const Table& t : selectTables(reader, filter)) {
    const Component* x = xChannel(*t.request, options);
    if (x == nullptr && !options.x.empty()) {
      ++withoutX;
      continue;
    }
    const std::vector<const Component*> ys = curvesOf(*t.request, x, options);
    if (ys.empty()) continue;
    if (panels.size() == maxPanels) {
      ++more;
      continue;
    }
    panels.push_back(makePanel(t, x, ys));
  }
  if (withoutX != 0) {
    std::fprintf(stderr, "kts plot: left out %s without values in a component %s\n",
                 countOf(withoutX, "request", "requests").c_str(),
                 kts_tool::quoted(options.x).c_str());
  }
  if (more != 0) {
    std::fprintf(stderr,
                 "kts plot: drew the first %zu panels and left out %zu more; choose with "
                 "--subcase, --datatype and --request\n",
                 maxPanels, more);
  }
  if (panels.empty()) {
    std::fprintf(stderr, "%s: nothing to plot in the selection\n", options.path.c_str());
    return exitUsage;
  }
  std::string message;
  if (!writeFile(options.output, renderSvg(panels), message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return exitUsage;
  }
  return exitOk;
}

void addPlotCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<PlotOptions>();
  CLI::App* command = app.add_subcommand("plot", "Draw the series of a file as SVG line charts");
  command->footer(
      "One panel per request of each datatype and subcase selected, a curve per component, "
      "with axis ticks and a legend. The x axis is the component named by --x; without it a "
      "component named Time (in any case) where the request has one, else the value index "
      "(--index forces it). Requests where the --x component holds no values are left out, "
      "and so are components without values. Curves take ten "
      "colours in turn, then the same colours dashed; the legend shows up to four rows. Long "
      "series are drawn from the first, lowest, highest and last value of each pixel column, "
      "which gives the same picture. At most 48 panels are drawn. A "
      "damaged subcase is skipped with a warning (--strict refuses the file); --unlisted "
      "draws the subcases written after the listed ones too.\n\n"
      "Example: kts plot demo.kts -o demo.svg --subcase \"Step load\" --component X\n\n" +
      std::string(exitStatusFooter));
  command->add_option("-o,--output", options->output, "SVG file to write")->required();
  addSelectionOptions(command, options->filter);
  addReadFlags(command, options->read, true);
  CLI::Option* x = command->add_option("--x", options->x, "Component on the x axis");
  command->add_flag("--index", options->index, "The value index on the x axis")->excludes(x);
  command->add_option("FILE", options->path, "KTS file")->required();
  command->callback([options, &status] { status = runPlot(*options); });
}

}  // namespace kts_tool
