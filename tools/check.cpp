// `kts check`: opens a file with the reader, which validates every record,
// and prints what it holds.
#include <CLI/CLI.hpp>
#include <cinttypes>

#include "kts_io/Reader.h"
#include "commands.h"

namespace kts_tool {

int runCheck(const std::string& path) {
  qsn::kts::Reader reader;
  int status = exitOk;
  // On failure openInput has already printed the message and set the status, so nothing goes to
  // standard output.
  if (!openInput(reader, path, status)) return status;
  std::printf("ok: %zu subcases, %" PRIu64 " series, %" PRIu64 " values\n",
              reader.subcases().size(), reader.seriesCount(), reader.valueCount());
  // The printf result goes unchecked; this flush is what turns a lost "ok" line into a failing
  // exit status.
  return finishOutput(exitOk);
}

void addCheckCommand(CLI::App& app, int& status) {
  // Shared because the option and the callback use the string during parsing, after this function
  // has returned; the callback's copy keeps it alive.
  auto path = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("check", "Check that a file is sound");
  command->footer(
      "Prints \"ok: N subcases, M series, V values\" for a sound file. For a damaged one it "
      "prints \"FILE: offset N: what is wrong\" to standard error and exits with status 1.\n\n" +
      std::string(exitStatusFooter));
  command->add_option("FILE", *path, "KTS file")->required();
  command->callback([path, &status] { status = runCheck(*path); });
}

}  // namespace kts_tool
