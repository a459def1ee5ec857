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
#include "commands/commands.h"
#include "common/output_file.h"
#include "plot/svg_plot.h"

namespace kts_tool {

namespace {

using qsn::kts::Component;
using qsn::kts::Request;

// More panels than this make a document nobody reads; the rest are left out
// with a note.
constexpr std::size_t kMaxPanels = 48;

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

// A panel to draw: its table, x channel and curves.
struct Planned {
  Table table;
  const Component* x;
  std::vector<const Component*> ys;
};

std::string titleOf(const Table& t) {
  const char* const kDot = " \xC2\xB7 ";  // U+00B7 middle dot
  const std::string subcase =
      t.subcase->listed ? std::string(t.subcase->name) : subcaseLabel(*t.subcase);
  return subcase + kDot + std::string(t.datatype->name) + kDot + std::string(t.request->name);
}

// Names of the hidden curves kept for the line that lists them; more would
// never fit in it.
constexpr std::size_t kHiddenNamesKept = 40;

Panel makePanel(const Planned& plan, const PlotOptions& options, int columns) {
  const Component* x = plan.x;
  const std::size_t drawn = std::min(plan.ys.size(), options.maxCurves);
  Panel panel;
  panel.title = titleOf(plan.table);
  panel.yLabel = std::string(plan.table.datatype->name);
  if (drawn == 1) panel.yLabel += " \xC2\xB7 " + std::string(plan.ys[0]->name);
  panel.xLabel = x ? std::string(x->name) : "value index";
  panel.xIsIndex = x == nullptr;
  panel.hidden = plan.ys.size() - drawn;
  for (std::size_t k = drawn; k < plan.ys.size() && k < drawn + kHiddenNamesKept; ++k) {
    panel.hiddenNames.emplace_back(plan.ys[k]->name);
  }
  // The x range over the points drawn, which decides the pixel columns.
  uint64_t longest = 0;
  for (std::size_t k = 0; k < drawn; ++k) longest = std::max(longest, pointCount(*plan.ys[k], x));
  double x0 = 0, x1 = longest > 1 ? double(longest - 1) : 1;
  bool any = false;
  for (uint64_t i = 0; x != nullptr && i < longest; ++i) {
    const double v = x->value(i);
    if (!std::isfinite(v)) continue;
    x0 = any ? std::min(x0, v) : v;
    x1 = any ? std::max(x1, v) : v;
    any = true;
  }
  for (std::size_t k = 0; k < drawn; ++k) {
    const Component* y = plan.ys[k];
    Decimator d(x0, x1, columns);
    const uint64_t n = pointCount(*y, x);
    for (uint64_t i = 0; i < n; ++i) d.add(x ? x->value(i) : double(i), y->value(i));
    panel.curves.push_back(Curve{std::string(y->name), d.take()});
  }
  return panel;
}

// Names as a list for a message: the first few, then how many more.
std::string nameList(const std::vector<std::string>& names, std::size_t shown = 8) {
  std::string out;
  for (std::size_t k = 0; k < names.size() && k < shown; ++k) {
    out += (k ? ", " : "") + kts_tool::quoted(names[k]);
  }
  if (names.size() > shown) out += ", and " + std::to_string(names.size() - shown) + " more";
  return out;
}

// For --x: an empty text when some selected request has the component,
// else the message that lists the names there are.
std::string unknownX(const std::vector<Table>& tables, const std::string& x) {
  std::vector<std::string> names;
  for (const Table& t : tables) {
    if (t.request->findComponent(x) != nullptr) return std::string();
    for (const Component& c : t.request->components) {
      if (std::find(names.begin(), names.end(), c.name) == names.end()) names.emplace_back(c.name);
    }
  }
  return "no component " + kts_tool::quoted(x) + " for --x; the components there are: " +
         nameList(names, 12);
}

// A warning for curves whose length is not the x channel's; each is drawn
// where both have values.
void warnLengths(const Planned& plan) {
  if (plan.x == nullptr) return;
  std::vector<std::string> odd;
  for (const Component* y : plan.ys) {
    if (y->count != plan.x->count) {
      odd.push_back(kts_tool::quoted(y->name) + " has " + std::to_string(y->count));
    }
  }
  if (odd.empty()) return;
  std::string list;
  for (std::size_t k = 0; k < odd.size() && k < 5; ++k) list += (k ? ", " : "") + odd[k];
  if (odd.size() > 5) list += ", and " + std::to_string(odd.size() - 5) + " more";
  std::fprintf(stderr,
               "kts plot: %s: %s values where %s has %llu; each is drawn over its own length, "
               "as far as %s goes\n",
               kts_tool::quoted(titleOf(plan.table)).c_str(), list.c_str(),
               kts_tool::quoted(plan.x->name).c_str(), (unsigned long long)plan.x->count,
               kts_tool::quoted(plan.x->name).c_str());
}

// The panels to draw, in file order; the requests left out are counted.
std::vector<Planned> planPanels(const std::vector<Table>& tables, const PlotOptions& options) {
  std::vector<Planned> plans;
  std::size_t withoutX = 0, more = 0;
  for (const Table& t : tables) {
    const Component* x = xChannel(*t.request, options);
    if (x == nullptr && !options.x.empty()) {
      ++withoutX;
      continue;
    }
    std::vector<const Component*> ys = curvesOf(*t.request, x, options);
    if (ys.empty()) continue;
    if (plans.size() == kMaxPanels) {
      ++more;
      continue;
    }
    plans.push_back(Planned{t, x, std::move(ys)});
  }
  if (withoutX != 0) {
    std::fprintf(stderr, "kts plot: left out %zu requests without values in a component %s\n",
                 withoutX, kts_tool::quoted(options.x).c_str());
  }
  if (more != 0) {
    std::fprintf(stderr,
                 "kts plot: drew the first %zu panels and left out %zu more; choose with "
                 "--subcase, --datatype and --request\n",
                 kMaxPanels, more);
  }
  return plans;
}

// Refuses a picture too small for its panels.
bool checkSize(const PlotOptions& options, std::size_t panels) {
  const PictureSize least = minimumSize(panels);
  if ((options.width > 0 && options.width < least.width) ||
      (options.height > 0 && options.height < least.height)) {
    std::fprintf(stderr, "kts plot: %zu panels need a picture of at least %d x %d pixels\n",
                 panels, least.width, least.height);
    return false;
  }
  return true;
}

}  // namespace

int runPlot(const PlotOptions& options) {
  qsn::kts::Reader reader;
  int status = kExitOk;
  TableFilter filter = options.filter;
  std::vector<Table> tables;
  if (!openTables(reader, options.path, status, options.read, filter, tables)) return status;
  const std::string noX = options.x.empty() ? std::string() : unknownX(tables, options.x);
  if (!noX.empty()) {
    std::fprintf(stderr, "%s: %s\n", options.path.c_str(), noX.c_str());
    return kExitUsage;
  }
  const std::vector<Planned> plans = planPanels(tables, options);
  if (plans.empty()) {
    std::fprintf(stderr, "%s: nothing to plot in the selection\n", options.path.c_str());
    return kExitUsage;
  }
  if (!checkSize(options, plans.size())) return kExitUsage;
  const int columns = plotAreaWidth(plans.size(), options.width);
  std::vector<Panel> panels;
  std::size_t hidden = 0;
  for (const Planned& plan : plans) {
    warnLengths(plan);
    panels.push_back(makePanel(plan, options, columns));
    hidden += panels.back().hidden;
  }
  if (hidden != 0) {
    std::fprintf(stderr,
                 "kts plot: drew at most %zu curves per panel and left out %zu, named under "
                 "the legends; --max-curves draws more, --component chooses\n",
                 options.maxCurves, hidden);
  }
  std::string message;
  if (!writeTextOutput(options.output, {options.path},
                       renderSvg(panels, {options.width, options.height}), message)) {
    return outputFailed(message);
  }
  return finishOutput(kExitOk);
}

void addPlotCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<PlotOptions>();
  CLI::App* command = app.add_subcommand("plot", "Draw the series of a file as SVG line charts");
  command->footer(
      "One panel per request of each datatype and subcase selected, a curve per component, "
      "with axis ticks and a legend. The x axis is the component named by --x (not drawn "
      "again as a curve; a name no request has is refused with the names there are); "
      "without it a component named Time (in any case) where the request has one, else the "
      "value index (--index forces it). Requests where the --x component holds no values "
      "are left out, and so are components without values. A curve longer or shorter than "
      "the x channel is drawn as far as both go, with a warning. Curves take ten colours in "
      "turn, then the same colours dashed; at most --max-curves per panel, the rest named in "
      "one line under the legend. Titles and names too long are cut short with an ellipsis. "
      "A panel whose values are all one is drawn in the middle with that value on the axis. "
      "Long series are drawn from the first, lowest, highest and last value of each pixel "
      "column, which gives the same picture. At most 48 panels are drawn. -o - writes the "
      "SVG to standard output. A damaged subcase is skipped with a warning (--strict "
      "refuses the file); --unlisted draws the subcases written after the listed ones "
      "too.\n"
      "Example: kts plot demo.kts --request \"Node 1\" --width 800 --height 400 -o node1.svg\n\n" +
      std::string(kExitStatusFooter));
  command->add_option("-o,--output", options->output, "SVG file to write; - for standard output")
      ->required();
  addSelectionOptions(command, options->filter);
  addReadFlags(command, options->read, true);
  CLI::Option* x = command->add_option("--x", options->x, "Component on the x axis");
  command->add_flag("--index", options->index, "The value index on the x axis")->excludes(x);
  command->add_option("--max-curves", options->maxCurves, "Curves drawn per panel")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  command->add_option("--width", options->width, "Width of the picture in pixels")
      ->check(CLI::PositiveNumber);
  command->add_option("--height", options->height, "Height of the picture in pixels")
      ->check(CLI::PositiveNumber);
  command->add_option("FILE", options->path, "KTS file")->required();
  command->callback([options, &status] { status = runPlot(*options); });
}

}  // namespace kts_tool
