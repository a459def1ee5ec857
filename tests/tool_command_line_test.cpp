// The kts command line: usage and I/O errors, the help of every command,
// --version and mistyped commands.

#include "support.h"
#include "tool_run.h"

namespace {

using kts_test::kts;
using kts_test::ToolRun;

// Runs the kts tool as a child command through kts() and compares its exit status, standard output
// and standard error with fixed text. Bad arguments and files that cannot be read are expected to
// give status 2. The help test takes its commands from the tool's own top-level help, while the
// last test accepts a list of commands that varies with the build.
class CommandLineTest : public kts_test::LibraryTest {};

TEST_F(CommandLineTest, UsageAndIoErrors) {
  const std::string missing = kts_test::tempPath("missing.kts");
  const struct {
    std::string args;
    int status;
    std::string err;  // start of standard error
  } table[] = {
      {"check " + missing, 2, missing + ": No such file or directory\n"},
      {"dump " + missing, 2, missing + ": No such file or directory\n"},
      {"check " + kts_test::processTempDir(), 2, ""},
      {"", 2, "A subcommand is required"},
      {"check", 2, "FILE is required"},
      {"dump --bogus x.kts", 2, "The following argument was not expected: --bogus"},
      {"frobnicate", 2, ""},
      {"from-csv a.csv", 2, "--output is required"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.args);
    const ToolRun run = kts(row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_FALSE(run.err.empty());
    // rfind with position 0 is a prefix test. A row whose err is empty matches any message, so it
    // checks only the status and that something was printed.
    EXPECT_EQ(run.err.rfind(row.err, 0), 0u) << run.err;
  }
}

TEST_F(CommandLineTest, HelpOnEveryCommand) {
  // Every command the tool's help lists (a build may have more than these).
  const std::string top = kts("--help").out;
  // The empty entry stands for the top-level help. Each other name is stored with a trailing
  // space, so "dump " + "--help" gives a valid command line and "" + "--help" does too.
  std::vector<std::string> commands = {""};
  for (std::size_t at = top.find("Subcommands:\n"); at != std::string::npos;) {
    at = top.find("\n  ", at);
    if (at == std::string::npos) break;
    // Skips the newline and two spaces of the indent, so that the name runs from here to the next
    // space.
    at += 3;
    commands.push_back(top.substr(at, top.find(' ', at) - at) + " ");
  }
  // The empty entry counts too, so at least seven commands must be listed.
  EXPECT_GE(commands.size(), 8u) << top;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const ToolRun run = kts(command + "--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage: kts"), std::string::npos) << run.out;
    // diff's statuses are its own: 1 means the files differ.
    EXPECT_NE(run.out.find(command == "diff " ? "Exit status: 0 the files hold the same, 1 they "
                                              : "Exit status: 0 success"),
              std::string::npos);
    EXPECT_NE(run.out.find("\nExample"), std::string::npos) << run.out;
    for (std::size_t at = 0; at < run.out.size(); at = run.out.find('\n', at) + 1) {
      const std::size_t end = run.out.find('\n', at);
      // The width is in bytes and leaves out the newline.
      EXPECT_LE(end - at, 80u) << run.out.substr(at, end - at);
    }
  }
  EXPECT_NE(kts("from-csv --help").out.find("--datatype TEXT=CSV"), std::string::npos);
}

TEST_F(CommandLineTest, VersionAndUnknownCommands) {
  ToolRun run = kts("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("kts ") + KTS_IO_VERSION + ", writes KTS file format 10.01\n");
  const struct {
    const char* word;
    const char* closest;
  } table[] = {{"dupm", "dump"}, {"chekc", "check"}, {"tocsv", "to-csv"}, {"mrege", "merge"}};
  for (const auto& row : table) {
    run = kts(row.word + std::string(" x.kts"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // (The optional commands a build has follow diff, in this order.)
    const std::string expected = std::string("kts: unknown command '") + row.word +
                                 "'; did you mean '" + row.closest +
                                 "'?\nCommands: dump, check, from-csv, demo, to-csv, merge, plot, diff";
    const char* const optional[] = {"to-hdf5", "to-mat", "to-xlsx", "view"};
    bool listed = false;
    // Each bit of present stands for one optional command, so the 16 values cover every subset in
    // the fixed order. For example, 5 has bits 0 and 2 set and gives ", to-hdf5, to-xlsx".
    for (unsigned present = 0; present < 16; ++present) {
      std::string tail;
      for (unsigned k = 0; k < 4; ++k) {
        if (present & (1u << k)) tail += std::string(", ") + optional[k];
      }
      listed = listed || run.err == expected + tail + "\n";
    }
    EXPECT_TRUE(listed) << run.err;
  }
}

}  // namespace
