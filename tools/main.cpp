// kts: look into, check and write KTS 10.01 files.
#include <CLI/CLI.hpp>

#include "commands.h"

int main(int argc, char** argv) {
  using namespace kts_tool;
  CLI::App app{"Look into, check and write KTS 10.01 result files.", "kts"};
  app.footer(exitStatusFooter);
  app.require_subcommand(1);

  // Each command's callback runs it and leaves its exit status here.
  int status = exitOk;
  addDumpCommand(app, status);
  addCheckCommand(app, status);
  addFromCsvCommand(app, status);
  addDemoCommand(app, status);
  addToCsvCommand(app, status);
  addMergeCommand(app, status);
  addPlotCommand(app, status);
#ifdef KTS_IO_HAVE_VIEW
  addViewCommand(app, status);
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help is a success; every other parse error is a usage error.
    const int code = app.exit(e);
    return code == 0 ? exitOk : exitUsage;
  }
  return status;
}
