// `kts check`: opens files with the reader, which validates every record,
// and prints what each holds. It is strict: every problem the reader finds
// is named on its own line, and so is every unlisted subcase (written after
// the listed ones, so no name ties it to the header's table).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cinttypes>

#include "kts_io/Reader.h"
#include "commands/commands.h"

namespace kts_tool {

namespace {

// Checks one file; `prefix` ("FILE: " with several files) starts its line on
// standard output. Problems go to standard error, "FILE: offset N: ...".
int checkOne(const std::string& path, const std::string& prefix) {
  qsn::kts::Reader reader;
  int status = kExitOk;
  // Salvaging finds every problem, not only the first.
  if (!openFile(reader, path, status, qsn::kts::ReadMode::Salvage)) return status;
  const std::string name = displayName(path);
  if (reader.fileSize() == 0) {
    std::printf("%sempty: 0 bytes, what the Writer leaves when no subcase was written\n",
                prefix.c_str());
    return kExitOk;
  }
  for (const qsn::kts::Problem& p : reader.problems()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), p.describe().c_str());
  }
  for (const qsn::kts::Subcase& s : reader.unlistedSubcases()) {
    const std::string listed =
        countOf(reader.subcases().size(), "listed subcase", "listed subcases");
    std::fprintf(stderr,
                 "%s: offset %" PRIu64 ": unlisted subcase %zu: written after the %s, it has "
                 "no name and no slot in the header\n",
                 name.c_str(), s.offset, s.index, listed.c_str());
  }
  if (!reader.problems().empty() || !reader.unlistedSubcases().empty()) return kExitBadData;
  std::printf("%sok: %s, %s, %s\n", prefix.c_str(),
              countOf(reader.subcases().size(), "subcase", "subcases").c_str(),
              countOf(reader.seriesCount(), "series", "series").c_str(),
              countOf(reader.valueCount(), "value", "values").c_str());
  return kExitOk;
}

}  // namespace

int runCheck(const std::vector<std::string>& paths) {
  int status = kExitOk;
  for (const std::string& path : paths) {
    const int one = checkOne(path, paths.size() > 1 ? displayName(path) + ": " : std::string());
    status = std::max(status, one);
  }
  return finishOutput(status);
}

void addCheckCommand(CLI::App& app, int& status) {
  auto paths = std::make_shared<std::vector<std::string>>();
  CLI::App* command = app.add_subcommand("check", "Check that files are sound");
  command->footer(
      "Prints \"ok: N subcases, M series, V values\" for a sound file, and \"empty: ...\" for "
      "a file of 0 bytes (what the Writer leaves when no subcase was written). For a damaged "
      "one it prints every problem, \"FILE: offset N: what is wrong\", each on its own line "
      "to standard error, and exits with status 1; so it does for subcases written after "
      "the listed ones (unlisted), naming their offsets. With several files each line of "
      "standard output starts with \"FILE: \". FILE - reads standard input.\n\n"
      "Example: kts check run1.kts run2.kts\n\n" +
      std::string(kExitStatusFooter));
  command->add_option("FILE", *paths, "KTS files")->required();
  command->callback([paths, &status] { status = runCheck(*paths); });
}

}  // namespace kts_tool
