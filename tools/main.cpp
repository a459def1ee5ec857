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

  CsvExportOptions toCsv;
  CLI::App* toCsvCommand = app.add_subcommand("to-csv", "Write the tables of a file as CSV");
  toCsvCommand->footer(
      "One CSV table per subcase, datatype and request: a column per component with its name "
      "in the header row, then the values, in the shortest form that reads back exactly "
      "(\"0.1\", \"2.0\", \"nan\", \"inf\"; integer series as integers). A column that "
      "ends early is padded with empty cells. A name is quoted (\"...\", with \"\" for a "
      "quote) where a CSV reader would change it: the dialect of from-csv, so that a file it "
      "wrote exports to the same CSV (a name with a line break is quoted across lines, "
      "which from-csv does not read). Subcases never written have no tables.\n"
      "With -o DIR (created when missing) each table goes to "
      "DIR/SUBCASE.DATATYPE.REQUEST.csv. In each name letters, digits, '-', '+' and non-ASCII "
      "characters stay, every run of other characters ('/', '\\', '.', blanks, control "
      "characters) becomes one '_', and the name is cut to 48 bytes; a file name taken "
      "before (ignoring case) gets -2, -3, ... before .csv. The paths written are listed on "
      "standard output.\n"
      "With --stdout a single table is written as it is; several are each preceded by a row "
      "of their subcase, datatype and request names and separated by an empty line.\n\n" +
      std::string(footer));
  toCsvCommand->add_option("-o,--output", toCsv.directory, "Folder for the CSV files");
  toCsvCommand->add_flag("--stdout", toCsv.toStdout, "Write the tables to standard output");
  toCsvCommand->add_option("--subcase", toCsv.filter.subcase, "Only the subcase of this name");
  toCsvCommand->add_option("--datatype", toCsv.filter.datatype, "Only datatypes of this name");
  toCsvCommand->add_option("--request", toCsv.filter.request, "Only requests of this name");
  toCsvCommand->add_option("FILE", toCsv.path, "KTS file")->required();

  MergeOptions merge;
  CLI::App* mergeCommand =
      app.add_subcommand("merge", "Write the subcases of several files into one");
  mergeCommand->footer(
      "Writes the subcases of every input, in order, into one file through the library's "
      "Writer; every series keeps its datatype, request and component names and its values. "
      "A subcase name met again gets the library's numeric suffix (\"Load (2)\"). Series of "
      "4-byte floats or of integers are widened to 8-byte floats (exactly), the only type the "
      "Writer writes. Subcases never written keep their names and come after all others, "
      "still without data: a file ties names to data by their order.\n"
      "A damaged input stops the merge with the reader's message before anything is written; "
      "the output file appears only once it is complete.\n\n" +
      std::string(footer));
  mergeCommand->add_option("-o,--output", merge.output, "KTS file to write")->required();
  mergeCommand->add_option("IN.kts", merge.inputs, "KTS files to merge, in order")->required();

  PlotOptions plot;
  CLI::App* plotCommand =
      app.add_subcommand("plot", "Draw the series of a file as SVG line charts");
  plotCommand->footer(
      "One panel per request of each datatype and subcase selected, a curve per component, "
      "with axis ticks and a legend. The x axis is the component named by --x; without it a "
      "component named Time (in any case) where the request has one, else the value index "
      "(--index forces it). Requests where the --x component holds no values are left out, "
      "and so are components without values. Curves take ten "
      "colours in turn, then the same colours dashed; the legend shows up to four rows. Long "
      "series are drawn from the first, lowest, highest and last value of each pixel column, "
      "which gives the same picture. At most 48 panels are drawn.\n\n" +
      std::string(footer));
  plotCommand->add_option("-o,--output", plot.output, "SVG file to write")->required();
  plotCommand->add_option("--subcase", plot.filter.subcase, "Only the subcase of this name");
  plotCommand->add_option("--datatype", plot.filter.datatype, "Only datatypes of this name");
  plotCommand->add_option("--request", plot.filter.request, "Only requests of this name");
  // One name per --component, so that FILE after it stays FILE.
  plotCommand->add_option("--component", plot.components, "Only this component (repeatable)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  CLI::Option* xOption = plotCommand->add_option("--x", plot.x, "Component on the x axis");
  plotCommand->add_flag("--index", plot.index, "The value index on the x axis")->excludes(xOption);
  plotCommand->add_option("FILE", plot.path, "KTS file")->required();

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
  if (*toCsvCommand) {
    if (toCsv.toStdout == !toCsv.directory.empty()) {
      std::fprintf(stderr, "kts to-csv: give either -o DIR or --stdout\n");
      return exitUsage;
    }
    return runToCsv(toCsv);
  }
  if (*mergeCommand) return runMerge(merge);
  if (*plotCommand) return runPlot(plot);
  return runDemo(demoPath);
}
