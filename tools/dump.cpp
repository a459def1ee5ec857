// `kts dump`: the header, then every subcase as a tree, as text or JSON.
#include <CLI/CLI.hpp>

#include "kts_io/Reader.h"
#include "commands.h"

namespace kts_tool {

int runDump(const DumpOptions& options) {
  qsn::kts::Reader reader;
  int status = exitOk;
  if (!openInput(reader, options.path, status)) return status;
  if (options.json) {
    writeJsonDump(reader, options.values, stdout);
  } else {
    writeTextDump(reader, options.path, options.values, stdout);
  }
  // Reached only once the whole dump has been handed to the writer; what finishOutput returns
  // becomes the exit status.
  return finishOutput(exitOk);
}

void addDumpCommand(CLI::App& app, int& status) {
  // The command line is parsed after this function has returned, so the callback's copy of the
  // shared pointer keeps alive the fields that the flags and FILE are bound to. `status` is
  // captured by reference and must outlive the parse.
  auto options = std::make_shared<DumpOptions>();
  CLI::App* command = app.add_subcommand("dump", "Show what a file holds");
  command->footer(
      "Shows the header (version, subcase names), then every subcase as a tree of datatypes, "
      "requests and components with their value counts and first values.\n\n" +
      std::string(exitStatusFooter));
  command->add_flag("--json", options->json, "Write the file as JSON instead");
  command->add_flag("--values", options->values, "Show every value, not only the first few");
  command->add_option("FILE", options->path, "KTS file")->required();
  command->callback([options, &status] { status = runDump(*options); });
}

}  // namespace kts_tool
