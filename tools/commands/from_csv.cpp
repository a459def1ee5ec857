// `kts from-csv`: CSV files into a KTS file (csv/csv_import.cpp reads
// them), written through the Writer and the output file helper.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "kts_io/Writer.h"
#include "commands/commands.h"
#include "commands/write_kts_file.h"
#include "csv/csv_dialect.h"
#include "csv/csv_import.h"
#include "csv/csv_time.h"

namespace kts_tool {

namespace {

namespace fs = std::filesystem;

// The longest datatype, request or subcase name the format holds.
constexpr std::size_t kMaxName = 65535;

std::string subcaseName(const CsvImportOptions& options, const std::string& input) {
  if (!options.subcase.empty()) return options.subcase;
  if (input == "-") return "stdin";
  return fs::u8path(input).stem().u8string();
}

// Writes every input into the Writer's file; returns the exit status.
int importAll(const CsvImportOptions& options, qsn::kts::Writer& writer) {
  // Every subcase is declared before the first one is written: the header,
  // written with the first subcase, lists only those declared by then.
  for (const std::string& input : options.inputs) {
    if (!writer.CreateSubcase(subcaseName(options, input))) {
      std::fprintf(stderr, "%s: cannot name a subcase %s\n", csvInputName(input).c_str(),
                   csvShown(subcaseName(options, input)).c_str());
      return kExitUsage;
    }
  }
  CsvImport import(options, writer);
  for (const std::string& input : options.inputs) {
    const int status = import.importFile(input);
    if (status != kExitOk) return status;
    if (!writer.CloseSubcase()) {
      std::fprintf(stderr, "%s: cannot write: %s\n", options.output.c_str(),
                   writerFailure().c_str());
      return kExitUsage;
    }
  }
  return kExitOk;
}

// Refusals of the command line that no file needs to be read for. They stay
// here rather than in CLI11's checks: they weigh one option against another
// or against the inputs, and tests compare their messages verbatim.
int checkOptions(const CsvImportOptions& options) {
  if (options.datatype.empty() || options.request.empty() ||
      options.datatype.size() > kMaxName || options.request.size() > kMaxName ||
      options.subcase.size() > kMaxName) {
    std::fprintf(stderr, "kts from-csv: names must have 1 to 65535 bytes\n");
    return kExitUsage;
  }
  if (!options.subcase.empty() && options.inputs.size() != 1) {
    std::fprintf(stderr, "kts from-csv: --subcase needs a single input file\n");
    return kExitUsage;
  }
  if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
    std::fprintf(stderr, "kts from-csv: standard input (\"-\") can be read only once\n");
    return kExitUsage;
  }
  return kExitOk;
}

// An option of one of two words; the second sets `flag` ("--units drop").
void addTwoWayOption(CLI::App* command, const std::string& name,
                     const std::array<std::string, 2>& words,
                     const std::shared_ptr<CsvImportOptions>& options,
                     bool CsvImportOptions::*flag, const std::string& description) {
  command->add_option(name, [options, flag, second = words[1]](const CLI::results_t& r) {
        (*options).*flag = r[0] == second;
        return true;
      }, description)
      ->check(CLI::IsMember({words[0], words[1]}).description(""))
      ->type_name(words[0] + "|" + words[1]);
}

void addColumnOptions(CLI::App* command, const std::shared_ptr<CsvImportOptions>& options,
                      CLI::Option* unitsRow);

// How the CSV is read: its dialect, where the header and the index column
// are, units, empty cells.
void addDialectOptions(CLI::App* command, const std::shared_ptr<CsvImportOptions>& options) {
  command->add_option("--delimiter", options->delimiter,
                      "Cell delimiter: any single character (, ; | ...), tab, or space (runs "
                      "of blanks); default: detected")
      ->check([](const std::string& d) {
        return delimiterOf(d) != 0 ? std::string()
                                   : "a single character but a quote, or tab or space";
      })
      ->type_name("CHAR");
  command->add_option("--decimal", options->decimal, "Decimal mark: . or , ; default: detected")
      ->check(CLI::IsMember({".", ","}).description(""))
      ->type_name(".|,");
  command->add_option("--thousands", options->thousands,
                      "Thousands separator: . , ' or space (a blank, NBSP or U+202F); "
                      "default: detected where unambiguous")
      ->check(CLI::IsMember({".", ",", "'", "space"}).description(""))
      ->type_name(".|,|'|space");
  command->add_option("--na-values", options->naValues,
                      "Cells read as NaN, comma-separated, beside #N/A, #DIV/0!, NA, 1.#IND, "
                      "... (as pandas' na_values)")
      ->delimiter(',')
      ->type_name("LIST");
  command->add_option("--comment", options->comment,
                      "Lines beginning with CHAR are skipped; default: '#' lines before the "
                      "header and inside the data")
      ->check([](const std::string& c) {
        return c.size() == 1 && c[0] != '"' ? std::string() : "a single character";
      })
      ->type_name("CHAR");
  command->add_flag("--strict", options->strict,
                    "Refuse a short or cut-short last line rather than keep or drop it");
  command->add_option("--skip-rows", options->skipRows,
                      "Lines (blank ones included) to skip before the header");
  CLI::Option* noHeader =
      command->add_flag("--no-header", options->noHeader,
                        "The first row is data; columns are named col1, col2, ...");
  CLI::Option* unitsRow =
      command->add_flag("--units-row", options->unitsRow, "The row under the header holds units")
          ->excludes(noHeader);
  addTwoWayOption(command, "--units", {"append", "drop"}, options, &CsvImportOptions::dropUnits,
                  "append (Force [N], the default) or drop the units");
  command->add_option("--index-col", options->indexCol,
                      "Abscissa column (name, or number from 1): written first; every row "
                      "with a value needs one there");
  command->add_option("--missing",
                      [options](const CLI::results_t& r) {
                        options->missingNan = r[0] == "nan";
                        options->missingEnd = r[0] == "end";
                        return true;
                      },
                      "Empty cells: auto (NaN with a value below, else the column's end; the "
                      "default), nan (always NaN) or end (the column ends, no value may follow)")
      ->check(CLI::IsMember({"auto", "nan", "end"}).description(""))
      ->type_name("auto|nan|end");
  addColumnOptions(command, options, unitsRow);
}

// How columns of instants and of text are read, and repeated names.
void addColumnOptions(CLI::App* command, const std::shared_ptr<CsvImportOptions>& options,
                      CLI::Option* unitsRow) {
  command->add_flag("--no-units-row", options->noUnitsRow,
                    "The row under the header is data, never units")
      ->excludes(unitsRow);
  addTwoWayOption(command, "--text", {"skip", "error"}, options, &CsvImportOptions::textError,
                  "skip (a text column is left out, the default) or error");
  addTwoWayOption(command, "--time", {"first", "epoch"}, options, &CsvImportOptions::timeEpoch,
                  "Instants in seconds from the first row's (the default) or from "
                  "1970-01-01T00:00:00Z");
  command->add_option("--date-format", options->dateFormat,
                      "Form of instants in strptime's letters plus %f (fraction of a second), "
                      "e.g. %d/%m/%Y %H:%M:%S")
      ->check([](const std::string& format) { return checkDateFormat(format); })
      ->type_name("FORMAT");
  command->add_flag("--strict-names", options->strictNames,
                    "Refuse a repeated column name rather than rename it \"NAME (2)\"");
}

}  // namespace

int runFromCsv(const CsvImportOptions& options) {
  const int status = checkOptions(options);
  if (status != kExitOk) return status;
  return writeKtsFile(options.output, options.inputs,
                      [&](qsn::kts::Writer& writer) { return importAll(options, writer); });
}

void addFromCsvCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<CsvImportOptions>();
  CLI::App* command = app.add_subcommand("from-csv", "Write CSV files into a KTS file");
  command->footer(
      "Each input becomes a subcase (named by --subcase for a single input, else by the "
      "file's name without its extension; \"-\" reads standard input, a subcase \"stdin\"), "
      "each column a component named by its header cell, under one datatype and one "
      "request.\n"
      "The delimiter (',', ';', tab or runs of blanks) is found from the first lines unless "
      "--delimiter or a first line sep=; gives it; with ';' and cells like 1,5 the decimal "
      "mark is a comma unless --decimal gives it. Every guess (delimiter, decimal mark, units "
      "row, form of instants, columns left out) is one line on standard error. Numbers with "
      "thousands separators (1,234.5) are refused; Fortran's exponents (1.0D+03) are read. "
      "Blanks around a cell are ignored, and so is a delimiter at the end of a line. A cell "
      "may be quoted (\"...\", with \"\" for a quote) but not across lines. A byte-order "
      "mark and LF, CRLF and CR line ends (mixed too) are accepted.\n"
      "A row under the header in which no cell is a number or an instant (s;N;mm) is read as "
      "units and noted (--units-row says so for any row, --no-units-row for none); each unit "
      "joins its column's name, \"Force [N]\", unless --units drop. An empty first header "
      "cell (the index column of pandas) is named \"index\". A first row of numbers only is "
      "refused unless --no-header. A repeated name becomes \"NAME (2)\", \"NAME (3)\", ... "
      "(--strict-names refuses it). A guess that leaves every column without values is "
      "refused.\n"
      "A column whose first data cell is an instant becomes seconds from its first row's "
      "instant (--time epoch: from 1970-01-01T00:00:00Z, instants without an offset as UTC). "
      "Known forms: ISO 8601 (2026-12-01T12:00:00.5+01:00, a space for the T), DD.MM.YYYY, "
      "MM/DD/YYYY and DD/MM/YYYY with hh:mm:ss[.fff] (,fff with a decimal comma), a date or "
      "a time of day alone; MM/DD against DD/MM is shown by a day above 12, else the file is "
      "refused; --date-format reads any other form. A date column followed by a time-of-day "
      "column (Date;Time) is one instant named after the first. A column whose first data "
      "cell is neither is text, left out with a note (--text error refuses it).\n"
      "An empty cell ends its column (a note names the columns that ended early), and no "
      "value may follow it there; --missing nan stores NaN instead. A bad cell stops the "
      "import with IN.csv:LINE: field N (\"TEXT\"): what (lines and fields counted "
      "from 1) and no output file is left; the output may not be one of the inputs.\n"
      "Example: kts from-csv -o runs.kts --skip-rows 3 --index-col Time run1.csv run2.csv\n"
      "Example: kts from-csv -o log.kts --date-format '%d/%m/%Y %H:%M:%S' logger.csv\n\n" +
      std::string(kExitStatusFooter));
  command->add_option("-o,--output", options->output, "KTS file to write; - for standard output")->required();
  command->add_option("--datatype", options->datatype, "Datatype of every column")
      ->capture_default_str();
  command->add_option("--request", options->request, "Request of every column")
      ->capture_default_str();
  command->add_option("--subcase", options->subcase, "Name of the subcase (single input only)");
  addDialectOptions(command, options);
  command->add_option("IN.csv", options->inputs,
                      "CSV files, one subcase each; - reads standard input")
      ->required();
  command->callback([options, &status] { status = runFromCsv(*options); });
}

}  // namespace kts_tool
