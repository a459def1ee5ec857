// kts: look into, check and write KTS 10.01 files.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "help_format.h"

namespace {

using namespace kts_tool;

// "kts frobnicate": the closest command and the list of them, before CLI11
// takes the word for an extra argument.
bool unknownCommand(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') return false;
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  const std::string word = argv[1];
  if (std::find(names.begin(), names.end(), word) != names.end()) return false;
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  std::fprintf(stderr, "kts: unknown command '%s'; did you mean '%s'?\nCommands: %s\n",
               word.c_str(), closestName(word, names).c_str(), list.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Look into, check and write KTS 10.01 result files.", "kts"};
  // Set before the commands are added: each takes its parent's formatter.
  app.formatter(std::make_shared<HelpFormatter>());
  app.footer("Example: kts demo demo.kts && kts dump demo.kts\n\n" +
             std::string(kExitStatusFooter));
  app.set_version_flag("--version", std::string("kts ") + KTS_IO_VERSION +
                                        ", writes KTS file format " + kFormatVersion);
  app.require_subcommand(1);

  // Each command's callback runs it and leaves its exit status here.
  int status = kExitOk;
  addDumpCommand(app, status);
  addCheckCommand(app, status);
  addFromCsvCommand(app, status);
  addDemoCommand(app, status);
  addToCsvCommand(app, status);
  addMergeCommand(app, status);
  addPlotCommand(app, status);
  addDiffCommand(app, status);
#ifdef KTS_IO_HAVE_HDF5
  addToHdf5Command(app, status);
#endif
#ifdef KTS_IO_HAVE_MATIO
  addToMatCommand(app, status);
#endif
#ifdef KTS_IO_HAVE_XLSXWRITER
  addToXlsxCommand(app, status);
#endif
#ifdef KTS_IO_HAVE_VIEW
  addViewCommand(app, status);
#endif

  if (unknownCommand(app, argc, argv)) return kExitUsage;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and the version are a success; every other parse error is a
    // usage error.
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  return status;
}
