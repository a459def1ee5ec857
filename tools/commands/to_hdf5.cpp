// `kts to-hdf5 IN OUT`: the file as HDF5 (convert/hdf5_export.cpp has the
// layout), written through the output file helper.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "convert/hdf5_export.h"

namespace kts_tool {

// Registers the HDF5 export command and runs it as one call of runExport, with the job, the
// format's settings and kHdf5Format. Parsing fills a shared options object, and the callback then
// passes it to runToHdf5 and stores the result in the caller's status.
int runToHdf5(const Hdf5ExportOptions& options) {
  return runExport(options.job, options.settings, kHdf5Format);
}

// CLI11 keeps references to the option fields until it parses, so the callback holds a shared
// pointer to them. The status reference must stay valid until then too.
void addToHdf5Command(CLI::App& app, int& status) {
  auto options = std::make_shared<Hdf5ExportOptions>();
  CLI::App* command = app.add_subcommand("to-hdf5", "Convert a file to HDF5");
  command->footer(
      "Writes a group per subcase (attributes index and name), in it a group per datatype, a "
      "group per request and a 1-D float64 dataset per component. Root attributes kts_version "
      "and source. In link names \"%\" is written \"%25\", \"/\" \"%2F\", a zero byte \"%00\", "
      "the name \".\" \"%2E\" and the empty name \"%\"; a repeated name gets \" (2)\", ... "
      "A damaged subcase is skipped with a warning and keeps an empty group (--strict refuses "
      "the file); subcases after the header's table become groups \"unlisted 1\", ... with an "
      "attribute offset (--unlisted).\n"
      "--subcase, --datatype, --request and --component narrow the export: each subcase "
      "selected keeps its group (written or not), and in it only the groups on the way to a "
      "selected series.\n\n"
      "Example: kts to-hdf5 run.kts run.h5 && h5ls -r run.h5\n\n" +
      std::string(kExitStatusFooter));
  // Positionals are filled in the order they are added, so IN must stay ahead of OUT.
  command->add_option("IN", options->job.input, "KTS file")->required();
  command->add_option("OUT", options->job.output, "HDF5 file to write; - for standard output")
      ->required();
  // Goes into the settings, not the job, which holds the input, output, filter and read flags.
  command->add_flag("--compress", options->settings.compress,
                    "Chunked datasets, shuffled and deflate-compressed");
  addSelectionOptions(command, options->job.filter);
  addReadFlags(command, options->job.read, true);
  command->callback([options, &status] { status = runToHdf5(*options); });
}

}  // namespace kts_tool
