// `kts to-csv`: the tables of a file as CSV (convert/csv_export.cpp has
// the layout), into a folder of files or onto standard output.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "convert/csv_export.h"

namespace kts_tool {

// Turns the parsed command line into a delimiter, a decimal mark and an export job, and hands
// these to runExport with either the folder format or the stream format. The command's callback
// first lets settleOutput reconcile the options, and runToCsv runs only when that returns kExitOk.
// The order matters because runToCsv looks at toStdout alone to choose the format and takes the
// first character of each mark as it stands. For standard output it works on a copy of the job,
// whose output it sets to "-", since the caller's options are const.
int runToCsv(const CsvExportOptions& options) {
  CsvSettings dialect;
  dialect.delimiter = options.delimiter == "tab" ? '\t' : options.delimiter[0];
  dialect.decimal = options.decimal[0];
  if (!options.toStdout) return runExport(options.job, dialect, kCsvFolderFormat);
  ExportJob job = options.job;
  job.output = "-";
  return runExport(job, dialect, kCsvStreamFormat);
}

namespace {

// -o - as --stdout, and --decimal , alone as ';' cells. Hand-written, not
// CLI11's excludes: neither -o nor --stdout is refused too, and tests
// compare these messages verbatim, which CLI11 words otherwise.
int settleOutput(CsvExportOptions& options, bool delimiterGiven) {
  // Clearing the folder name leaves toStdout as the only sign of streaming, so the test below sees
  // one destination. Given together with --stdout, "-o -" is not cleared, and that test then
  // refuses the pair.
  if (options.job.output == "-" && !options.toStdout) {
    options.toStdout = true;
    options.job.output.clear();
  }
  // An explicit --delimiter is never replaced: "--decimal ," alone gives ';' cells, while
  // "--decimal , --delimiter ," keeps both commas and is refused by the next test.
  if (options.decimal == "," && !delimiterGiven) options.delimiter = ";";
  if (options.decimal == options.delimiter) {
    std::fprintf(stderr, "kts to-csv: --decimal , needs another --delimiter (; or tab)\n");
    return kExitUsage;
  }
  // The two sides are equal in exactly the two bad cases: neither destination given (false and
  // false) or both given (true and true).
  if (options.toStdout == !options.job.output.empty()) {
    std::fprintf(stderr, "kts to-csv: give either -o DIR or --stdout\n");
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace

// The callback's copy of the shared pointer keeps the options alive after this function returns,
// as CLI11 writes into their fields while parsing. The status is captured by reference and must
// outlive the parse.
void addToCsvCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<CsvExportOptions>();
  CLI::App* command = app.add_subcommand("to-csv", "Write the tables of a file as CSV");
  command->footer(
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
      "With --stdout (or -o -) a single table is written as it is; several are each preceded "
      "by a row of their subcase, datatype and request names and separated by an empty "
      "line.\n"
      "--delimiter and --decimal write a spreadsheet's dialect (--decimal , alone implies "
      "--delimiter ;), which from-csv reads back to the same values.\n"
      "A damaged subcase is skipped with a warning (--strict refuses the file); subcases "
      "written after the listed ones are exported with --unlisted (files "
      "unlisted-K.DATATYPE.REQUEST.csv).\n"
      "Example: kts to-csv run1.kts -o - --decimal , > run1.csv\n\n" +
      std::string(kExitStatusFooter));
  // Not marked required, because --stdout can take its place; settleOutput checks that one of them
  // is there.
  command->add_option("-o,--output", options->job.output,
                      "Folder for the CSV files; - for standard output");
  command->add_flag("--stdout", options->toStdout, "Write the tables to standard output");
  // The handle is kept so that the callback can count how often the option was given, which its
  // value alone does not tell.
  CLI::Option* delimiter =
      command->add_option("--delimiter", options->delimiter, "Cell delimiter: , ; tab")
          ->check(CLI::IsMember({",", ";", "tab"}).description(""))
          ->type_name(",|;|tab");
  command->add_option("--decimal", options->decimal, "Decimal mark: . or ,")
      ->check(CLI::IsMember({".", ","}).description(""))
      ->type_name(".|,");
  addSelectionOptions(command, options->job.filter);
  addReadFlags(command, options->job.read, true);
  command->add_option("FILE", options->job.input, "KTS file")->required();
  command->callback([options, delimiter, &status] {
    status = settleOutput(*options, delimiter->count() != 0);
    if (status == kExitOk) status = runToCsv(*options);
  });
}

}  // namespace kts_tool
