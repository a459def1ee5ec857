// `kts view`: the files' curves on one self-contained HTML page
// (view/view_page.cpp builds it), written through the output file helper.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kts_io/Reader.h"
#include "commands/commands.h"
#include "common/file_system.h"
#include "common/output_file.h"
#include "view/view_page.h"

namespace kts_tool {

namespace {

// Builds one HTML page from the curves of several files. The callback calls runView, which has
// openFiles open each input, select its tables and narrow them to the chosen components; the
// resulting ViewedFile objects feed pageData, whose text goes into the page that is written out.
// Each ViewedFile owns its reader and its narrowed requests, so the files must stay alive until
// pageData is done. Without -o the page takes the first input's name with its extension replaced
// by .html.
std::string defaultOutput(const std::string& input) {
  const std::size_t slash = input.find_last_of("/\\");
  const std::size_t dot = input.rfind('.');
  // A dot counts only after the last slash: "out/demo.kts" becomes "out/demo.html", but
  // "runs.v2/demo" has its dot in the folder name and becomes "runs.v2/demo.html".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? input.substr(0, dot) : input) + ".html";
}

// The names the page shows for its files: their base names, or the paths
// as given where two files share a base name.
std::vector<std::string> shownNames(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const std::string& p : paths) names.push_back(fsys::nameOf(p));
  for (const std::string& name : names) {
    // One clash switches all names to paths: a/run.kts, b/run.kts and c/x.kts are then all shown
    // with their folders.
    if (std::count(names.begin(), names.end(), name) > 1) return paths;
  }
  return names;
}

// --component names the curves drawn: each table keeps those and its
// abscissa (the --x component, else one named Time), and a table left
// without any of them is left out.
void keepComponents(ViewedFile& f, const TableFilter& filter, const std::string& x) {
  // With no --component the tables keep pointing at the requests they were selected with, and
  // nothing is added to narrowed.
  if (filter.components.empty()) return;
  std::vector<Table> kept;
  for (const Table& t : f.tables) {
    // The reader's own request is left as it is; a new one takes its name, its offset and copies
    // of the components kept.
    auto request = std::make_unique<qsn::kts::Request>();
    request->name = t.request->name;
    request->offset = t.request->offset;
    bool anyCurve = false;
    for (const qsn::kts::Component& c : t.request->components) {
      const bool curve = keepsComponent(filter, c.name);
      const bool abscissa = x.empty() ? isTimeName(c.name) : c.name == x;
      if (curve || abscissa) request->components.push_back(c);
      // An abscissa counts as a curve only if the filter names it too, so a request left with
      // nothing but its Time is dropped.
      anyCurve = anyCurve || curve;
    }
    if (!anyCurve) continue;
    // The table takes the raw pointer before ownership moves to narrowed. The move does not change
    // the request's address, so the pointer stays good while f lives, even when f itself is moved.
    kept.push_back(Table{t.subcase, t.datatype, request.get()});
    f.narrowed.push_back(std::move(request));
  }
  // Replaced only after the loop, which still walks the old list.
  f.tables = std::move(kept);
}

// Opens every file and selects its tables. A selection is refused only when
// it matches nothing in every file: runs need not hold the same subcases.
bool openFiles(const ViewOptions& options, std::vector<ViewedFile>& files, int& status) {
  const std::vector<std::string> names = shownNames(options.paths);
  std::string unmatched;
  for (std::size_t k = 0; k < options.paths.size(); ++k) {
    const std::string& path = options.paths[k];
    ViewedFile f{std::make_unique<qsn::kts::Reader>(), names[k], {}, {}};
    // One file that cannot be opened ends the whole command, with the status openInput set.
    if (!openInput(*f.reader, path, status, options.read, unlistedUse(options.read))) {
      return false;
    }
    TableFilter filter = options.filter;
    filter.unlisted = options.read.unlisted;
    const std::string why = unmatchedFilter(*f.reader, filter);
    if (why.empty()) {
      f.tables = selectTables(*f.reader, filter);
      keepComponents(f, filter, options.x);
    } else if (unmatched.empty()) {
      // Only the first reason is kept, for the case that no file has tables. The file itself still
      // joins the list, with no tables.
      unmatched = path + ": " + why;
    }
    files.push_back(std::move(f));
  }
  const bool anyMatched = std::any_of(files.begin(), files.end(),
                                      [](const ViewedFile& f) { return !f.tables.empty(); });
  // With two files and a subcase found only in the second, anyMatched is true and the first file's
  // reason is dropped unsaid. If no file has tables, the reason is printed as a usage error.
  if (!unmatched.empty() && !anyMatched) {
    std::fprintf(stderr, "%s\n", unmatched.c_str());
    status = kExitUsage;
    return false;
  }
  // Reached when the filter matched in every file and yet no table remains, which is reported as
  // bad data rather than wrong usage.
  if (!anyMatched) {
    std::fprintf(stderr, "%s: no series to show\n", options.paths.front().c_str());
    status = kExitBadData;
    return false;
  }
  return true;
}

}  // namespace

int runView(const ViewOptions& options) {
  std::vector<ViewedFile> files;
  int status = kExitOk;
  if (!openFiles(options, files, status)) return status;
  std::string title;
  for (const ViewedFile& f : files) title += (title.empty() ? "" : ", ") + f.name;
  const std::string data = pageData(files, options.x, options.maxMb);
  const std::string output =
      options.output.empty() ? defaultOutput(options.paths.front()) : options.output;
  std::string message;
  if (!writeTextOutput(output, options.paths, page(data, title), message)) {
    return outputFailed(message);
  }
  // With "-" standard output carries the page itself, so the path is printed only when a file was
  // written.
  if (output != "-") std::printf("%s\n", output.c_str());
  return finishOutput(kExitOk);
}

void addViewCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<ViewOptions>();
  CLI::App* command =
      app.add_subcommand("view", "Write an interactive page of a file's curves (HTML)");
  command->footer(
      "Writes one self-contained HTML file (the chart library and the data inside it, no "
      "network needed) that a browser opens from disk: the subcases, datatypes and requests "
      "as a tree; the chosen request's components as curves against the abscissa (the "
      "component named by --x, else one named Time in any case, else the value index). Drag "
      "to zoom, double-click to zoom out, click a legend entry to switch its curve on or off; "
      "the legend shows the values under the cursor, and \"Compare with\" overlays the same "
      "request of the other subcases and files chosen, a colour per run, the file's name in the "
      "legend.\n"
      "Requests are embedded whole while the page stays under --max-mb; past that only the "
      "lowest and highest value of each of 4,096 columns of a request, and past that again "
      "not at all; the page says which. Several files (a parametric study's runs) go into one "
      "page, under one --max-mb; the page is named after the first unless -o names it.\n"
      "--subcase, --datatype and --request narrow the tree; --component names the curves, "
      "drawn against their abscissa still, and leaves out the requests without any of them. "
      "A selection need match in one file only.\n\n"
      "Example: kts view demo.kts -o demo.html\n"
      "         kts view run*.kts -o runs.html\n\n" +
      std::string(kExitStatusFooter));
  command->add_option("-o,--output", options->output,
                      "HTML file to write (- for standard output; default: FILE with .html)");
  addSelectionOptions(command, options->filter);
  addReadFlags(command, options->read, true);
  command->add_option("--x", options->x, "Component on the x axis");
  command->add_option("--max-mb", options->maxMb, "Size the page's data may take, in MiB")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  // Being required, it ensures at least one path, which runView and openFiles rely on when they
  // take paths.front().
  command->add_option("FILE", options->paths, "KTS files")->required();
  command->callback([options, &status] { status = runView(*options); });
}

}  // namespace kts_tool
