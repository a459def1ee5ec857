// `kts from-csv`: each input file becomes a subcase, each of its columns a
// component named by its header cell, all under one datatype and request.
// The dialect (delimiter, decimal mark) is read from the first lines of each
// file unless given. Columns may end early: an empty cell ends its column,
// and no value may follow it there (the padding that an export of columns
// of unequal length produces), unless --missing nan reads it as NaN.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include "kts_io/Writer.h"
#include "commands.h"
#include "csv_dialect.h"
#include "csv_reader.h"
#include "write_kts_file.h"
#include "progress.h"

namespace kts_tool {

namespace {

namespace fs = std::filesystem;

// Values gathered in memory before they are handed to the Writer, which
// copies them into its own store.
constexpr std::size_t kFlushValues = 1 << 20;
constexpr std::size_t kMaxName = 65535;
// Lines looked at to guess the dialect: the header and those below it.
constexpr std::size_t kSampleLines = 20;
constexpr std::size_t kNoIndex = std::size_t(-1);

struct Column {
  std::string name;
  std::vector<double> values;  // not yet handed to the Writer
  uint64_t count = 0;          // values read in all
  uint64_t lastLine = 0;       // line of the last value; 0 while none
  bool ended = false;
};

std::string shown(std::string_view text) {
  std::string out = "\"";
  out.append(text.substr(0, 40));
  if (text.size() > 40) out += "...";
  return out + "\"";
}

// An input as its messages name it, "IN.csv:LINE: ..." (unlike the readers'
// displayName, standard input is "<stdin>" here, as compilers write it).
std::string inputName(const std::string& path) { return path == "-" ? "<stdin>" : path; }

// "IN.csv:LINE: what" on standard error.
void report(const std::string& path, uint64_t line, const std::string& what) {
  std::fprintf(stderr, "%s:%llu: %s\n", path.c_str(), (unsigned long long)line, what.c_str());
}

// "field 3 ("1.2.3")", fields counted from 1.
std::string field(std::size_t k, std::string_view text) {
  return "field " + std::to_string(k + 1) + " (" + shown(text) + ")";
}

// A number in either decimal mark, also one out of range.
bool isNumber(std::string_view text) {
  double v;
  for (const char decimal : {'.', ','}) {
    if (readCsvNumber(text, decimal, v).rfind("not a number", 0) != 0) return true;
  }
  return false;
}

// A unit written "[N]" or "(N)" loses its brackets: the name gets them.
std::string unitOf(std::string_view cell) {
  if (cell.size() >= 2 && ((cell.front() == '[' && cell.back() == ']') ||
                           (cell.front() == '(' && cell.back() == ')'))) {
    cell = cell.substr(1, cell.size() - 2);
  }
  return std::string(cell);
}

class CsvImport {
 public:
  CsvImport(const CsvImportOptions& options, qsn::kts::Writer& writer)
      : options_(options), writer_(writer) {}

  // Reads one input into the current subcase; returns the exit status.
  int importFile(const std::string& input) {
    CsvReader csv;
    std::string message;
    if (!csv.open(input, message)) {
      std::fprintf(stderr, "%s\n", message.c_str());
      return kExitUsage;
    }
    path_ = inputName(input);
    Progress progress("from-csv: " + path_, csv.size());
    columns_.clear();
    index_ = kNoIndex;
    firstFlush_ = true;
    int status = start(csv);
    while (status == kExitOk) {
      const CsvReader::Result r = csv.next(cells_, message);
      if (r == CsvReader::Result::End) break;
      if (r == CsvReader::Result::Error) {
        std::fprintf(stderr, "%s:%s\n", path_.c_str(), message.c_str());
        return kExitBadData;
      }
      status = readRow(csv.line());
      if (pending_ >= kFlushValues) status = status == kExitOk ? flush() : status;
      progress.update(csv.bytesRead());
    }
    if (status == kExitOk) noteEndedColumns();
    return status == kExitOk ? flush() : status;
  }

 private:
  // Skips the preamble, settles the dialect, reads the header and the
  // units row; the first data row may have been read and taken already.
  int start(CsvReader& csv) {
    int status = skipPreamble(csv);
    if (status != kExitOk) return status;
    settleDialect(csv);
    status = nextRow(csv, "expected a header row of column names, found the end of the file");
    if (status != kExitOk) return status;
    dropTrailingDelimiter(cells_.size());
    if (options_.noHeader) {
      for (std::size_t k = 0; k < cells_.size(); ++k) addColumn("col" + std::to_string(k + 1));
      status = chooseIndex();
      return status == kExitOk ? readRow(csv.line()) : status;
    }
    status = readHeader(csv.line());
    if (status != kExitOk) return status;
    status = nextRow(csv, std::string());
    if (status == kExitEnd) return checkNames(csv.line());
    if (status != kExitOk) return status;
    dropTrailingDelimiter(columns_.size());
    if (options_.unitsRow || isUnitsRow()) {
      if (!options_.unitsRow) {
        report(path_, csv.line(),
               "read as a row of units (no cell is a number); --units drop leaves them out of "
               "the names");
      }
      return readUnits(csv.line());
    }
    status = checkNames(csv.line());
    return status == kExitOk ? readRow(csv.line()) : status;
  }

  int skipPreamble(CsvReader& csv) {
    for (uint64_t k = 0; k < options_.skipRows; ++k) {
      if (!csv.skipLine()) {
        report(path_, csv.line() + 1,
               "the file ends within the " + std::to_string(options_.skipRows) +
                   " lines that --skip-rows skips");
        return kExitBadData;
      }
    }
    return kExitOk;
  }

  // The options' delimiter and decimal mark, else those the first lines
  // show.
  void settleDialect(CsvReader& csv) {
    const std::vector<std::string> sample = csv.peek(kSampleLines);
    dialect_.delimiter = options_.delimiter.empty() ? detectDelimiter(sample)
                                                    : delimiterOf(options_.delimiter);
    dialect_.decimal = options_.decimal.empty() ? detectDecimal(sample, dialect_.delimiter)
                                                : options_.decimal[0];
    csv.setDelimiter(dialect_.delimiter);
  }

  // Reads a row into cells_. At the end of the file: kExitBadData with
  // `atEnd` reported, or kExitEnd when `atEnd` is empty.
  static constexpr int kExitEnd = -1;
  int nextRow(CsvReader& csv, const std::string& atEnd) {
    std::string message;
    const CsvReader::Result r = csv.next(cells_, message);
    if (r == CsvReader::Result::Error) {
      std::fprintf(stderr, "%s:%s\n", path_.c_str(), message.c_str());
      return kExitBadData;
    }
    if (r == CsvReader::Result::Row) return kExitOk;
    if (atEnd.empty()) return kExitEnd;
    report(path_, csv.line() + 1, atEnd);
    return kExitBadData;
  }

  // A delimiter at the end of a line adds no column: an empty last cell,
  // one more than the row should have, is dropped.
  void dropTrailingDelimiter(std::size_t wanted) {
    if (cells_.size() > 1 && cells_.size() >= wanted && !cells_.back().quoted &&
        cells_.back().text.empty()) {
      if (cells_.size() > wanted || columns_.empty()) cells_.pop_back();
    }
  }

  void addColumn(std::string name) {
    columns_.emplace_back();
    columns_.back().name = std::move(name);
  }

  int readHeader(uint64_t line) {
    bool allNumbers = true;
    for (const CsvCell& cell : cells_) allNumbers = allNumbers && isNumber(cell.text);
    if (allNumbers) {
      report(path_, line,
             "the first row holds numbers, not column names; give --no-header to read it as "
             "data, with columns named col1, col2, ...");
      return kExitBadData;
    }
    for (std::size_t k = 0; k < cells_.size(); ++k) {
      const std::string_view text = cells_[k].text;
      // pandas writes its unnamed index column with an empty name.
      if (text.empty() && k != 0) {
        report(path_, line, "field " + std::to_string(k + 1) + ": empty column name");
        return kExitBadData;
      }
      addColumn(text.empty() ? "index" : std::string(text));
    }
    return kExitOk;
  }

  bool isUnitsRow() const {
    if (cells_.size() != columns_.size()) return false;
    bool any = false;
    for (const CsvCell& cell : cells_) {
      if (isNumber(cell.text)) return false;
      any = any || !cell.text.empty();
    }
    return any;
  }

  int readUnits(uint64_t line) {
    if (cells_.size() != columns_.size()) return wrongCount(line);
    for (std::size_t k = 0; k < cells_.size() && !options_.dropUnits; ++k) {
      const std::string unit = unitOf(cells_[k].text);
      if (!unit.empty()) columns_[k].name += " [" + unit + "]";
    }
    return checkNames(line);
  }

  // Names once the units are in them: no repeats, none too long; then the
  // index column.
  int checkNames(uint64_t line) {
    const uint64_t headerLine = line > 1 ? line - 1 : line;
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      const std::string& name = columns_[k].name;
      if (name.size() > kMaxName) {
        report(path_, headerLine, field(k, name) + ": column name longer than 65535 bytes");
        return kExitBadData;
      }
      for (std::size_t j = 0; j < k; ++j) {
        if (columns_[j].name == name) {
          report(path_, headerLine,
                 field(k, name) + ": column name repeats field " + std::to_string(j + 1));
          return kExitBadData;
        }
      }
    }
    return chooseIndex();
  }

  // --index-col: a name of the header (before or after its unit), else a
  // column number from 1.
  int chooseIndex() {
    const std::string& wanted = options_.indexCol;
    if (wanted.empty()) return kExitOk;
    for (std::size_t k = 0; k < columns_.size() && index_ == kNoIndex; ++k) {
      const std::string& name = columns_[k].name;
      if (name == wanted || name.rfind(wanted + " [", 0) == 0) index_ = k;
    }
    if (index_ == kNoIndex && !wanted.empty() &&
        wanted.find_first_not_of("0123456789") == std::string::npos) {
      const unsigned long long n = std::strtoull(wanted.c_str(), nullptr, 10);
      if (n >= 1 && n <= columns_.size()) index_ = std::size_t(n - 1);
    }
    if (index_ != kNoIndex) return kExitOk;
    std::string names;
    for (std::size_t k = 0; k < columns_.size() && k < 10; ++k) {
      names += (k ? ", " : "") + shown(columns_[k].name);
    }
    if (columns_.size() > 10) names += ", ...";
    std::fprintf(stderr,
                 "%s: --index-col %s is neither a column name nor a number from 1 to %zu; the "
                 "columns: %s\n",
                 path_.c_str(), shown(wanted).c_str(), columns_.size(), names.c_str());
    return kExitUsage;
  }

  int wrongCount(uint64_t line) {
    report(path_, line,
           "expected " + std::to_string(columns_.size()) + " fields as in the header, found " +
               std::to_string(cells_.size()));
    return kExitBadData;
  }

  int readRow(uint64_t line) {
    // A blank line is a row of empty cells: it ends every column, or is
    // passed over where empty cells are NaN.
    if (cells_.size() == 1 && cells_[0].text.empty() && !cells_[0].quoted &&
        columns_.size() > 1) {
      for (Column& c : columns_) c.ended = !options_.missingNan || c.ended;
      return kExitOk;
    }
    dropTrailingDelimiter(columns_.size());
    if (cells_.size() != columns_.size()) return wrongCount(line);
    for (std::size_t k = 0; k < cells_.size(); ++k) {
      const int status = readCell(k, line);
      if (status != kExitOk) return status;
    }
    return checkIndex(line);
  }

  int readCell(std::size_t k, uint64_t line) {
    Column& c = columns_[k];
    const std::string_view text = cells_[k].text;
    double v = std::numeric_limits<double>::quiet_NaN();
    if (text.empty() && !options_.missingNan) {
      c.ended = true;
      return kExitOk;
    }
    if (c.ended) {
      report(path_, line,
             field(k, text) + ": value after the end of column " + shown(c.name) +
                 " (an empty cell ended it" +
                 (c.lastLine ? " after line " + std::to_string(c.lastLine) : std::string()) +
                 ")");
      return kExitBadData;
    }
    if (!text.empty()) {
      const std::string wrong = readCsvNumber(text, dialect_.decimal, v);
      if (!wrong.empty()) {
        report(path_, line, field(k, text) + ": " + wrong);
        return kExitBadData;
      }
    }
    c.values.push_back(v);
    ++c.count;
    c.lastLine = line;
    ++pending_;
    return kExitOk;
  }

  // Every row with a value has one in the index column.
  int checkIndex(uint64_t line) {
    if (index_ == kNoIndex || !cells_[index_].text.empty()) return kExitOk;
    for (std::size_t k = 0; k < cells_.size(); ++k) {
      if (k != index_ && !cells_[k].text.empty()) {
        report(path_, line,
               field(k, cells_[k].text) + ": a value where the index column " +
                   shown(columns_[index_].name) + " has none");
        return kExitBadData;
      }
    }
    return kExitOk;
  }

  // "IN.csv: columns ended early: "b" (1 of 3 values), ..." on standard error.
  void noteEndedColumns() const {
    uint64_t longest = 0;
    for (const Column& c : columns_) longest = std::max(longest, c.count);
    std::string list;
    std::size_t n = 0;
    for (const Column& c : columns_) {
      if (c.count == longest) continue;
      if (++n <= 10) {
        list += (n > 1 ? ", " : "") + shown(c.name) + " (" + std::to_string(c.count) + " of " +
                std::to_string(longest) + " values)";
      }
    }
    if (n == 0) return;
    if (n > 10) list += ", and " + std::to_string(n - 10) + " more";
    std::fprintf(stderr,
                 "%s: columns ended early at an empty cell: %s; --missing nan reads empty "
                 "cells as NaN\n",
                 path_.c_str(), list.c_str());
  }

  // Hands the gathered values to the Writer, the index column first. The
  // first time every column is written, also an empty one, so that the
  // components keep header order.
  int flush() {
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      const std::size_t at = index_ == kNoIndex ? k : k == 0 ? index_ : k <= index_ ? k - 1 : k;
      if (!flushColumn(columns_[at])) return kExitUsage;
    }
    firstFlush_ = false;
    pending_ = 0;
    return kExitOk;
  }

  bool flushColumn(Column& c) {
    double none = 0;
    if (c.values.empty() && !firstFlush_) return true;
    qsMatrix m =
        qsMatrix::view(int(c.values.size()), 1, c.values.empty() ? &none : c.values.data());
    if (!writer_.Write(options_.datatype, options_.request, c.name, m)) {
      std::fprintf(stderr, "%s: the writer refused column %s\n", options_.output.c_str(),
                   shown(c.name).c_str());
      return false;
    }
    c.values.clear();
    return true;
  }

  const CsvImportOptions& options_;
  qsn::kts::Writer& writer_;
  std::string path_;  // as messages name it
  CsvDialect dialect_;
  std::vector<Column> columns_;
  std::size_t index_ = kNoIndex;
  std::vector<CsvCell> cells_;
  std::size_t pending_ = 0;
  bool firstFlush_ = true;
};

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
      std::fprintf(stderr, "%s: cannot name a subcase %s\n", inputName(input).c_str(),
                   shown(subcaseName(options, input)).c_str());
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

// How the CSV is read: its dialect, where the header and the index column
// are, units, empty cells.
void addDialectOptions(CLI::App* command, const std::shared_ptr<CsvImportOptions>& options) {
  command->add_option("--delimiter", options->delimiter,
                      "Cell delimiter: , ; tab space (runs of blanks); default: detected")
      ->check(CLI::IsMember({",", ";", "tab", "space"}).description(""))
      ->type_name(",|;|tab|space");
  command->add_option("--decimal", options->decimal, "Decimal mark: . or , ; default: detected")
      ->check(CLI::IsMember({".", ","}).description(""))
      ->type_name(".|,");
  command->add_option("--skip-rows", options->skipRows,
                      "Lines (blank ones included) to skip before the header");
  CLI::Option* noHeader =
      command->add_flag("--no-header", options->noHeader,
                        "The first row is data; columns are named col1, col2, ...");
  command->add_flag("--units-row", options->unitsRow, "The row under the header holds units")
      ->excludes(noHeader);
  addTwoWayOption(command, "--units", {"append", "drop"}, options, &CsvImportOptions::dropUnits,
                  "append (Force [N], the default) or drop the units");
  command->add_option("--index-col", options->indexCol,
                      "Abscissa column (name, or number from 1): written first; every row "
                      "with a value needs one there");
  addTwoWayOption(command, "--missing", {"end", "nan"}, options, &CsvImportOptions::missingNan,
                  "end (an empty cell ends its column, the default) or nan");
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
      "--delimiter gives it; with ';' and cells like 1,5 the decimal mark is a comma unless "
      "--decimal gives it. Numbers with thousands separators (1,234.5) are refused. Blanks "
      "around a cell are ignored, and so is a delimiter at the end of a line. A cell may be "
      "quoted (\"...\", with \"\" for a quote) but not across lines. A byte-order mark and "
      "CRLF line ends are accepted.\n"
      "A row under the header in which no cell is a number (s;N;mm) is read as units and "
      "noted (--units-row says so for any row); each unit joins its column's name, "
      "\"Force [N]\", unless --units drop. An empty first header cell (the index column of "
      "pandas) is named \"index\". A first row of numbers only is refused unless "
      "--no-header.\n"
      "An empty cell ends its column (a note names the columns that ended early), and no "
      "value may follow it there; --missing nan stores NaN instead. A bad cell stops the "
      "import with IN.csv:LINE: field N (\"TEXT\"): what (lines and fields counted "
      "from 1) and no output file is left; the output may not be one of the inputs.\n"
      "Example: kts from-csv -o runs.kts --skip-rows 3 --index-col Time run1.csv run2.csv\n\n" +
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
