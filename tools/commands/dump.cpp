// `kts dump`: the header, then every subcase as a tree, as text or JSON.
#include <CLI/CLI.hpp>

#include "kts_io/Reader.h"
#include "commands/commands.h"
#include "dump/json_dump.h"
#include "dump/text_dump.h"

namespace kts_tool {

// Opens the file, checks the filter against it, then prints in one of the two forms. Both refusals
// return before either dump is started, so a filter that matches nothing ends with the usage
// status and no partial output.
int runDump(const DumpOptions& options) {
  qsn::kts::Reader reader;
  int status = kExitOk;
  if (!openInput(reader, options.path, status, options.read)) return status;
  // The options are const, so the flag is set on a copy. Dump covers unlisted subcases without
  // being asked, and the check and both dump forms must work from this same filter.
  TableFilter filter = options.filter;
  filter.unlisted = true;
  const std::string unmatched = unmatchedFilter(reader, filter);
  if (!unmatched.empty()) {
    std::fprintf(stderr, "%s: %s\n", displayName(options.path).c_str(), unmatched.c_str());
    return kExitUsage;
  }
  if (options.json) {
    writeJsonDump(reader, options.values, filter, stdout);
  } else {
    writeTextDump(reader, displayName(options.path), options.values, filter, stdout);
  }
  // Writing to standard output can still fail at this point, so the status comes from finishOutput
  // rather than being kExitOk outright.
  return finishOutput(kExitOk);
}

void addDumpCommand(CLI::App& app, int& status) {
  // Shared because the parser fills these fields after this function has returned; the callback's
  // copy of the pointer keeps them alive.
  auto options = std::make_shared<DumpOptions>();
  CLI::App* command = app.add_subcommand("dump", "Show what a file holds");
  command->footer(
      "Shows the header (version, subcase names), then every subcase as a tree of datatypes, "
      "requests and components with their value counts and first values. Subcases written "
      "after the listed ones (more closed than declared) follow as unlisted subcases; JSON "
      "has them under \"unlisted_subcases\". A damaged subcase is skipped with a warning "
      "on standard error, and the rest is shown (--strict refuses the file). FILE - reads "
      "standard input.\n\n"
      "Examples: kts dump demo.kts; kts dump --json --values --subcase 0 demo.kts\n\n" +
      std::string(kExitStatusFooter));
  command->add_flag("--json", options->json, "Write the file as JSON instead");
  command->add_flag("--values", options->values, "Show every value, not only the first few");
  addSelectionOptions(command, options->filter);
  addReadFlags(command, options->read, false);
  command->add_option("FILE", options->path, "KTS file")->required();
  command->callback([options, &status] { status = runDump(*options); });
}

}  // namespace kts_tool
