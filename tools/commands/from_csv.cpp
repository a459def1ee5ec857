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
#include "kts_io/kts_io.h"
#include "commands/commands.h"
#include "commands/write_kts_file.h"
#include "csv/csv_dialect.h"
#include "csv/csv_import.h"
#include "csv/csv_time.h"

namespace kts_tool {

namespace {

namespace fs = std::filesystem;

// An explicit --subcase wins; checkOptions has made sure by then that it names a single input.
// Otherwise the name comes from the input, so two files of one name in different directories give
// the same name here, and it is left to the Writer to deal with that.
std::string subcaseName(const CsvImportOptions& options, const std::string& input) {
  if (!options.subcase.empty()) return options.subcase;
  if (input == "-") return "stdin";
  // Only the last extension goes: "logs/run.1.csv" gives "run.1". The path is taken and returned
  // as UTF-8, so the name does not depend on the platform's native path encoding.
  return fs::u8path(input).stem().u8string();
}

// Writes every input into the Writer's file; returns the exit status.
int importAll(const CsvImportOptions& options, qsn::kts::Writer& writer) {
  // Every subcase is declared before the first one is written: the header,
  // written with the first subcase, lists only those declared by then.
  for (const std::string& input : options.inputs) {
    // The same call of subcaseName names the subcase here and in the message, so what is reported
    // is exactly what the Writer refused.
    if (!writer.CreateSubcase(subcaseName(options, input))) {
      std::fprintf(stderr, "%s: cannot name a subcase %s\n", csvInputName(input).c_str(),
                   csvShown(subcaseName(options, input)).c_str());
      return kExitUsage;
    }
  }
  // One importer serves all the inputs. This loop must run in the same order as the one above,
  // because the Writer ties data to declared names by order alone: the second file imported fills
  // the second slot.
  CsvImport import(options, writer);
  for (const std::string& input : options.inputs) {
    const int status = import.importFile(input);
    // The importer's status is passed on as it is, and the inputs after a failed one are not read.
    if (status != kExitOk) return status;
    // Closing ends this input's subcase before the next file's columns are written; without it the
    // next input would not start on its own slot.
    if (!writer.CloseSubcase()) {
      // The reason is fetched before anything is printed, since it rests on errno, which a call to
      // fprintf may change.
      const std::string why = "cannot write: " + writerFailure();
      std::fprintf(stderr, "%s\n", ktsOutputFailure(options.output, why).c_str());
      return kExitUsage;
    }
  }
  return kExitOk;
}

// Refusals of the command line that no file needs to be read for. They stay
// here rather than in CLI11's checks: they weigh one option against another
// or against the inputs, and tests compare their messages verbatim.
int checkOptions(const CsvImportOptions& options) {
  // Lengths are counted in bytes, not characters, so an "é" in UTF-8 counts as two. Datatype and
  // request must not be empty, while an empty subcase passes because it means that the name is
  // taken from the input.
  if (options.datatype.empty() || options.request.empty() ||
      options.datatype.size() > KTS_MAX_NAME_BYTES || options.request.size() > KTS_MAX_NAME_BYTES ||
      options.subcase.size() > KTS_MAX_NAME_BYTES) {
    std::fprintf(stderr, "kts from-csv: names must have 1 to %d bytes\n", KTS_MAX_NAME_BYTES);
    return kExitUsage;
  }
  // One name cannot serve several subcases. As an empty name counts as not given, --subcase ""
  // with two inputs is let through and each gets its own file's name.
  if (!options.subcase.empty() && options.inputs.size() != 1) {
    std::fprintf(stderr, "kts from-csv: --subcase needs a single input file\n");
    return kExitUsage;
  }
  // The first reading uses standard input up, so a second "-" would find nothing left. One "-"
  // among other files is fine.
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
  // The flag is a pointer to a member, so one helper can set different bools of the options. The
  // second word is copied into the callback because `words` may be a temporary that is gone when
  // the command line is parsed. With {"append", "drop"}, "--units drop" stores true and "--units
  // append" stores false.
  command->add_option(name, [options, flag, second = words[1]](const CLI::results_t& r) {
        (*options).*flag = r[0] == second;
        // True tells CLI11 that the value was converted. There is nothing left to refuse, as the
        // IsMember check runs before this callback and lets only the two words through.
        return true;
      }, description)
      ->check(CLI::IsMember({words[0], words[1]}).description(""))
      ->type_name(words[0] + "|" + words[1]);
}

// Declared ahead because addDialectOptions calls it last, handing over the --units-row option that
// --no-units-row has to exclude.
void addColumnOptions(CLI::App* command, const std::shared_ptr<CsvImportOptions>& options,
                      CLI::Option* unitsRow);

// How the CSV is read: its dialect, where the header and the index column
// are, units, empty cells.
void addDialectOptions(CLI::App* command, const std::shared_ptr<CsvImportOptions>& options) {
  command->add_option("--delimiter", options->delimiter,
                      "Cell delimiter: any single character (, ; | ...), tab, or space (runs "
                      "of blanks); default: detected")
      ->check([](const std::string& d) {
        // CLI11 takes an empty string from a check as acceptance and other text as the error
        // message. Asking delimiterOf itself, where 0 means no delimiter, keeps this check in step
        // with that function.
        return delimiterOf(d) != 0 ? std::string()
                                   : "a single character but a quote, or tab or space";
      })
      ->type_name("CHAR");
  // The validator's own description is blanked so that the help does not list the choices twice;
  // type_name already shows them. The other options with fixed choices do the same.
  command->add_option("--decimal", options->decimal, "Decimal mark: . or , ; default: detected")
      ->check(CLI::IsMember({".", ","}).description(""))
      ->type_name(".|,");
  command->add_option("--thousands", options->thousands,
                      "Thousands separator: . , ' or space (a blank, NBSP or U+202F); "
                      "default: detected where unambiguous")
      ->check(CLI::IsMember({".", ",", "'", "space"}).description(""))
      ->type_name(".|,|'|space");
  // The comma splits one argument into several entries: "--na-values none,-999" stores "none" and
  // "-999".
  command->add_option("--na-values", options->naValues,
                      "Cells read as NaN, comma-separated, beside #N/A, #DIV/0!, NA, 1.#IND, "
                      "... (as pandas' na_values)")
      ->delimiter(',')
      ->type_name("LIST");
  command->add_option("--comment", options->comment,
                      "Lines beginning with CHAR are skipped; default: '#' lines before the "
                      "header and inside the data")
      ->check([](const std::string& c) {
        // One byte exactly, so an empty value is refused and so is a character that takes several
        // bytes in UTF-8. The double quote is refused because it opens a quoted cell.
        return c.size() == 1 && c[0] != '"' ? std::string() : "a single character";
      })
      ->type_name("CHAR");
  command->add_flag("--strict", options->strict,
                    "Refuse a short or cut-short last line rather than keep or drop it");
  command->add_option("--skip-rows", options->skipRows,
                      "Lines (blank ones included) to skip before the header");
  // Kept in a variable only so that --units-row can exclude it.
  CLI::Option* noHeader =
      command->add_flag("--no-header", options->noHeader,
                        "The first row is data; columns are named col1, col2, ...");
  // A units row lies under the header, so the option makes no sense together with --no-header.
  // CLI11 applies an exclusion both ways, whichever option comes first on the command line.
  CLI::Option* unitsRow =
      command->add_flag("--units-row", options->unitsRow, "The row under the header holds units")
          ->excludes(noHeader);
  addTwoWayOption(command, "--units", {"append", "drop"}, options, &CsvImportOptions::dropUnits,
                  "append (Force [N], the default) or drop the units");
  command->add_option("--index-col", options->indexCol,
                      "Abscissa column (name, or number from 1): written first; every row "
                      "with a value needs one there");
  // One word sets two flags. Both are assigned each time, so they cannot both be true: "nan" gives
  // true and false, "end" gives false and true, and "auto" leaves both false.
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
  // With neither this flag nor --units-row the importer judges the row by itself. The two flags
  // contradict each other, hence the exclusion.
  command->add_flag("--no-units-row", options->noUnitsRow,
                    "The row under the header is data, never units")
      ->excludes(unitsRow);
  addTwoWayOption(command, "--text", {"skip", "error"}, options, &CsvImportOptions::textError,
                  "skip (a text column is left out, the default) or error");
  addTwoWayOption(command, "--time", {"first", "epoch"}, options, &CsvImportOptions::timeEpoch,
                  "Instants in seconds from the first row's (the default) or from "
                  "1970-01-01T00:00:00Z");
  // The format is checked while the command line is parsed, so a bad one is refused before an
  // input is opened. The text from checkDateFormat goes to CLI11 unchanged and serves as the
  // message.
  command->add_option("--date-format", options->dateFormat,
                      "Form of instants in strptime's letters plus %f (fraction of a second), "
                      "e.g. %d/%m/%Y %H:%M:%S")
      ->check([](const std::string& format) { return checkDateFormat(format); })
      ->type_name("FORMAT");
  command->add_flag("--strict-names", options->strictNames,
                    "Refuse a repeated column name rather than rename it \"NAME (2)\"");
}

}  // namespace

// The options are weighed before writeKtsFile is called, so a refused command line does not touch
// the output. The inputs are passed along with the output because the output may not be one of
// them.
int runFromCsv(const CsvImportOptions& options) {
  const int status = checkOptions(options);
  if (status != kExitOk) return status;
  return writeKtsFile(options.output, options.inputs,
                      [&](qsn::kts::Writer& writer) { return importAll(options, writer); });
}

void addFromCsvCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<CsvImportOptions>();
  CLI::App* command = app.add_subcommand("from-csv", "Write CSV files into a KTS file");
  // The limits and defaults promised here, such as 2000 lines, 12 hours or the years 69-99, are
  // plain text and not taken from constants, so a change of behaviour in the importer has to be
  // repeated here.
  command->footer(
      "Each input becomes a subcase (named by --subcase for a single input, else by the "
      "file's name without its extension; \"-\" reads standard input, a subcase \"stdin\"), "
      "each column a component named by its header cell, under one datatype and one "
      "request.\n"
      "What is not given is guessed from the first 2000 lines, and a guess is taken only "
      "where it reads all of them: the delimiter (',', ';', tab, '|' or runs of blanks; a "
      "first line sep=; gives it), the decimal mark, the thousands separator and where the "
      "table starts. Every guess is one line on standard error. A file that reads two ways "
      "(1.095: decimals or thousands) is refused, naming both readings and --decimal and "
      "--thousands.\n"
      "Numbers: one decimal mark and at most one thousands separator a file; decimal commas "
      "with any delimiter but ',' (and with ',' where quoted); thousands separators where "
      "they cannot be decimals (1.013,25; 1,234.5; 1 013,25 with a blank, NBSP or U+202F). "
      "Blanks around a number, inside quotes too, are ignored; so are a delimiter at the end "
      "of a line and Fortran's exponents (1.0D+03). #N/A, #DIV/0!, #VALUE!, N/A, NA, 1.#IND, "
      "1.#QNAN read as NaN, 1.#INF as infinity (--na-values adds to them); a number beyond a "
      "double's range reads as strtod reads it (1e309: infinity), with a note. A column of "
      "numbers with one unit after each (12.5%, 1.2E-03 VDC) is named \"Value [VDC]\".\n"
      "The table: lines before the header (a title, key,value lines) are skipped with a note "
      "naming the header's line (--skip-rows sets it). The row under the header is units "
      "where, in the columns of numbers below it, not every cell is a number (a 1 there is a "
      "unit); each unit joins its column's name, \"Force [N]\", unless --units drop. A "
      "first line that reads like the data below it is data: columns col1, col2, ... with a "
      "note. Lines beginning with # before the header and in the data are comments, noted "
      "(--comment sets another mark); a # line right above the data is the header (# "
      "Time,Force). Blank lines are skipped. An empty cell with values below it is NaN; empty "
      "cells at a column's end end it (noted). A short last line keeps its cells; a last line "
      "without a line end that is short or does not read is left out (a write cut short); "
      "both are noted, --strict refuses them. A repeated name becomes \"NAME (2)\", ... "
      "(--strict-names refuses it). A guess that leaves every column without values is "
      "refused.\n"
      "Text: UTF-8, else Windows-1252 (noted); UTF-16 with a byte-order mark; LF, CRLF, CR "
      "and LF CR line ends, mixed too. A cell may be quoted (\"...\", with \"\" for a quote) "
      "but not across lines.\n"
      "A column whose first data cell is an instant becomes seconds from its first row's "
      "instant (--time epoch: from 1970-01-01T00:00:00Z, instants without an offset as UTC), "
      "the double nearest to each. Known forms: ISO 8601 (2026-12-01T12:00:00.5+01:00, a "
      "space for the T), DD.MM.YYYY, MM/DD/YYYY and DD/MM/YYYY (also YY: 69-99 as 19xx) with "
      "hh:mm:ss[.fff] (,fff with a decimal comma) and AM/PM, a date or a time of day alone; "
      "a time of day alone that goes back by more than 12 hours is on the next day (noted). "
      "MM/DD against DD/MM is shown by a day above 12, else the file is refused; "
      "--date-format reads any other form. A date column followed by a time-of-day column "
      "(Date;Time) is one instant named after the first. A column whose first data cell is "
      "neither is text, left out with a note (--text error refuses it).\n"
      "A bad cell stops the import with IN.csv:LINE: field N (\"TEXT\"): what (lines and "
      "fields counted from 1) and no output file is left; the output may not be one of the "
      "inputs.\n"
      "Example: kts from-csv -o runs.kts --skip-rows 3 --index-col Time run1.csv run2.csv\n"
      "Example: kts from-csv -o log.kts --date-format '%d/%m/%Y %H:%M:%S' logger.csv\n\n" +
      std::string(kExitStatusFooter));
  command->add_option("-o,--output", options->output, "KTS file to write; - for standard output")->required();
  // capture_default_str copies the value the field holds at this moment into the help, so the
  // default is set where the options are defined and must be in place before this call.
  command->add_option("--datatype", options->datatype, "Datatype of every column")
      ->capture_default_str();
  command->add_option("--request", options->request, "Request of every column")
      ->capture_default_str();
  command->add_option("--subcase", options->subcase, "Name of the subcase (single input only)");
  addDialectOptions(command, options);
  // The order on the command line is kept and becomes the order of the subcases in the file.
  command->add_option("IN.csv", options->inputs,
                      "CSV files, one subcase each; - reads standard input")
      ->required();
  // The callback holds the shared options by value, which keeps alive the fields the parser writes
  // to. `status` is held by reference and must outlive the parsing.
  command->callback([options, &status] { status = runFromCsv(*options); });
}

}  // namespace kts_tool
