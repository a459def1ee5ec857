// kts: look into, check and write KTS 10.01 files.
#include <CLI/CLI.hpp>

#include "commands.h"

namespace {

using namespace kts_tool;

const char* const footer =
    "Exit status: 0 success, 1 a damaged file or bad input data, 2 usage and I/O errors.";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Look into, check and write KTS 10.01 result files.", "kts"};
  app.footer(footer);
  app.require_subcommand(1);

  DumpOptions dump;
  CLI::App* dumpCommand = app.add_subcommand("dump", "Show what a file holds");
  dumpCommand->footer(
      "Shows the header (version, subcase names), then every subcase as a tree of datatypes, "
      "requests and components with their value counts and first values.\n\n" +
      std::string(footer));
  dumpCommand->add_flag("--json", dump.json, "Write the file as JSON instead");
  dumpCommand->add_flag("--values", dump.values, "Show every value, not only the first few");
  dumpCommand->add_option("FILE", dump.path, "KTS file")->required();

  std::string checkPath;
  CLI::App* checkCommand = app.add_subcommand("check", "Check that a file is sound");
  checkCommand->footer(
      "Prints \"ok: N subcases, M series, V values\" for a sound file. For a damaged one it "
      "prints \"FILE: offset N: what is wrong\" to standard error and exits with status 1.\n\n" +
      std::string(footer));
  checkCommand->add_option("FILE", checkPath, "KTS file")->required();

  CsvImportOptions csv;
  CLI::App* csvCommand = app.add_subcommand("from-csv", "Write CSV files into a KTS file");
  csvCommand->footer(
      "Each input becomes a subcase (named by --subcase for a single input, else by the "
      "file's name without its extension), each column a component named by its header "
      "cell, under one datatype and one request.\n"
      "Cells are separated by commas and hold numbers; blanks around a cell are ignored, an "
      "empty cell ends its column. A cell may be quoted (\"...\", with \"\" for a quote) but "
      "not across lines. A bad cell stops the import with \"IN.csv:LINE:COLUMN: ...\" and no "
      "output file is left.\n\n" +
      std::string(footer));
  csvCommand->add_option("-o,--output", csv.output, "KTS file to write")->required();
  csvCommand->add_option("--datatype", csv.datatype, "Datatype of every column")
      ->capture_default_str();
  csvCommand->add_option("--request", csv.request, "Request of every column")
      ->capture_default_str();
  csvCommand->add_option("--subcase", csv.subcase, "Name of the subcase (single input only)");
  csvCommand->add_option("IN.csv", csv.inputs, "CSV files, one subcase each")->required();

  std::string demoPath;
  CLI::App* demoCommand = app.add_subcommand("demo", "Write a built-in example file");
  demoCommand->footer(
      "Two load cases of a damped oscillator (free vibration, step load): displacement and "
      "velocity of three nodes in X, Y and Z, with a time channel.\n\n" +
      std::string(footer));
  demoCommand->add_option("OUT.kts", demoPath, "KTS file to write")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help is a success; every other parse error is a usage error.
    const int code = app.exit(e);
    return code == 0 ? exitOk : exitUsage;
  }

  if (*dumpCommand) return runDump(dump);
  if (*checkCommand) return runCheck(checkPath);
  if (*csvCommand) {
    if (!csv.subcase.empty() && csv.inputs.size() != 1) {
      std::fprintf(stderr, "kts from-csv: --subcase needs a single input file\n");
      return exitUsage;
    }
    return runFromCsv(csv);
  }
  return runDemo(demoPath);
}
