// `kts to-mat IN OUT.mat`: the file as a MAT file (convert/mat_export.cpp
// has the layout), written through the output file helper.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "convert/mat_export.h"

namespace kts_tool {

// Registers the MAT export command and runs it through runExport with kMatFormat. The options
// split in two: the job says what to read, which series to take and where to write, and the
// settings hold the MAT version and compression. Parsing fills both, and only then does the
// callback call runToMat and hand its exit status to the caller.
int runToMat(const MatExportOptions& options) {
  return runExport(options.job, options.settings, kMatFormat);
}

// Nothing is exported here; the function only binds options to fields. Those fields live as long
// as the callback, which owns a copy of the shared pointer, and the status it refers to has to
// outlive the parse.
void addToMatCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<MatExportOptions>();
  CLI::App* command =
      app.add_subcommand("to-mat", "Convert a file to MAT (MATLAB, Octave, SciPy)");
  command->footer(
      "Writes a struct per subcase, in it a struct per datatype and per request, and a double "
      "column vector per component: Load_1.Displacement.Node_1.X. Names become MATLAB "
      "identifiers: ASCII letters, digits and _ stay, every other character becomes _, a name "
      "beginning with a digit or _ (or a keyword, or empty) gets the prefix x, and it is cut "
      "to 63 characters; a name met again at its level gets _2, _3, ... kts_names holds a "
      "row per series: the field path, then the subcase, datatype, request and component "
      "names as the file holds them (bytes that are not UTF-8 read as Latin-1); "
      "kts_names_utf8 the same names as their exact UTF-8 bytes (uint8), which is what "
      "Octave and MATLAB should read for a character beyond the BMP; the struct kts_source "
      "holds the file's name (file, file_utf8) and format version. In MAT 5 both are n x 5 "
      "cell arrays; in MAT 7.3 structs of the fields path, subcase, datatype, request and "
      "component, each a padded n x L matrix (char: blanks, uint8: zero bytes).\n"
      "MAT 5 by default (MATLAB, Octave, scipy.io.loadmat), which holds at most 2 GiB per "
      "subcase; --v73 writes MAT 7.3 (HDF5 based) where matio supports it. A damaged subcase "
      "is skipped with a warning (--strict refuses the file); subcases after the header's "
      "table become unlisted_1, ... (--unlisted).\n\n"
      "Example: kts to-mat run.kts run.mat && octave --eval \"load run.mat; Load_1\"\n\n" +
      std::string(kExitStatusFooter));
  // IN and OUT are told apart by position alone, in the order of these two calls; swapping them
  // would swap what the user's arguments mean.
  command->add_option("IN", options->job.input, "KTS file")->required();
  command->add_option("OUT", options->job.output, "MAT file to write")->required();
  command->add_flag("--v73", options->settings.v73, "MAT 7.3 (HDF5 based) instead of MAT 5");
  command->add_flag("--compress", options->settings.compress, "zlib-compressed variables");
  addSelectionOptions(command, options->job.filter);
  // The last argument adds --unlisted beside --strict.
  addReadFlags(command, options->job.read, true);
  command->callback([options, &status] { status = runToMat(*options); });
}

}  // namespace kts_tool
