// `kts from-csv`: each input file becomes a subcase, each of its columns a
// component named by its header cell, all under one datatype and request.
// Columns may end early: an empty cell ends its column, and no value may
// follow it there (the padding that an export of columns of unequal length
// produces).
#include <CLI/CLI.hpp>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "kts_io/Writer.h"
#include "commands.h"
#include "csv_reader.h"
#include "write_kts_file.h"
#include "progress.h"

namespace kts_tool {

namespace {

// Values gathered in memory before they are handed to the Writer, which
// copies them into its own store.
constexpr std::size_t flushValues = 1 << 20;
constexpr std::size_t maxName = 65535;

struct Column {
  std::string name;
  std::vector<double> values;  // not yet handed to the Writer
  uint64_t lastLine = 0;       // line of the last value; 0 while none
  bool ended = false;
};

// "IN.csv:LINE:COLUMN: what" on standard error.
void report(const std::string& path, uint64_t line, uint64_t column, const std::string& what) {
  std::fprintf(stderr, "%s:%llu:%llu: %s\n", path.c_str(), (unsigned long long)line,
               (unsigned long long)column, what.c_str());
}

std::string shown(std::string_view text) {
  std::string out = "\"";
  out.append(text.substr(0, 40));
  if (text.size() > 40) out += "...";
  return out + "\"";
}

// A number as std::from_chars reads it, the whole cell; a leading '+' is
// allowed. Returns an empty text on success, else what is wrong.
std::string parseNumber(std::string_view cell, double& v) {
  std::string_view digits = cell;
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  const char* end = digits.data() + digits.size();
  const std::from_chars_result r = std::from_chars(digits.data(), end, v);
  if (r.ec == std::errc::result_out_of_range) return "number out of range: " + shown(cell);
  if (r.ec != std::errc() || r.ptr != end) return "expected a number, found " + shown(cell);
  return std::string();
}

class CsvImport {
 public:
  CsvImport(const CsvImportOptions& options, qsn::kts::Writer& writer)
      : options_(options), writer_(writer) {}

  // Reads one input into the current subcase; returns the exit status.
  int importFile(const std::string& path) {
    CsvReader csv;
    std::string message;
    if (!csv.open(path, message)) {
      std::fprintf(stderr, "%s\n", message.c_str());
      return exitUsage;
    }
    Progress progress("from-csv: " + path, csv.size());
    columns_.clear();
    firstFlush_ = true;
    int status = readHeader(csv, path);
    while (status == exitOk) {
      const CsvReader::Result r = csv.next(cells_, message);
      if (r == CsvReader::Result::End) break;
      if (r == CsvReader::Result::Error) {
        std::fprintf(stderr, "%s:%s\n", path.c_str(), message.c_str());
        return exitBadData;
      }
      status = readRow(csv.line(), path);
      if (pending_ >= flushValues) status = status == exitOk ? flush() : status;
      progress.update(csv.bytesRead());
    }
    return status == exitOk ? flush() : status;
  }

 private:
  int readHeader(CsvReader& csv, const std::string& path) {
    std::string message;
    const CsvReader::Result r = csv.next(cells_, message);
    if (r == CsvReader::Result::Error) {
      std::fprintf(stderr, "%s:%s\n", path.c_str(), message.c_str());
      return exitBadData;
    }
    if (r == CsvReader::Result::End) {
      report(path, 1, 1, "expected a header row of column names, found an empty file");
      return exitBadData;
    }
    for (const CsvCell& cell : cells_) {
      if (cell.text.empty()) {
        report(path, 1, cell.column, "empty column name");
        return exitBadData;
      }
      if (cell.text.size() > maxName) {
        report(path, 1, cell.column, "column name longer than 65535 bytes");
        return exitBadData;
      }
      for (std::size_t k = 0; k < columns_.size(); ++k) {
        if (columns_[k].name == cell.text) {
          report(path, 1, cell.column,
                 "column name " + shown(cell.text) + " repeats column " + std::to_string(k + 1));
          return exitBadData;
        }
      }
      columns_.push_back(Column{std::string(cell.text), {}, 0, false});
    }
    return exitOk;
  }

  int readRow(uint64_t line, const std::string& path) {
    // A blank line is a row of empty cells: it ends every column.
    if (cells_.size() == 1 && cells_[0].text.empty() && columns_.size() > 1) {
      for (Column& c : columns_) c.ended = true;
      return exitOk;
    }
    if (cells_.size() != columns_.size()) {
      const uint64_t at = cells_.size() > columns_.size() ? cells_[columns_.size()].column
                                                          : cells_.back().column;
      report(path, line, at,
             "expected " + std::to_string(columns_.size()) + " cells as in the header, found " +
                 std::to_string(cells_.size()));
      return exitBadData;
    }
    for (std::size_t k = 0; k < cells_.size(); ++k) {
      Column& c = columns_[k];
      const CsvCell& cell = cells_[k];
      if (cell.text.empty()) {
        c.ended = true;
        continue;
      }
      if (c.ended) {
        report(path, line, cell.column,
               "value after the end of column " + shown(c.name) + " (an empty cell ended it" +
                   (c.lastLine ? " after line " + std::to_string(c.lastLine) : std::string()) +
                   ")");
        return exitBadData;
      }
      double v = 0;
      const std::string wrong = parseNumber(cell.text, v);
      if (!wrong.empty()) {
        report(path, line, cell.column, wrong + " in column " + shown(c.name));
        return exitBadData;
      }
      c.values.push_back(v);
      c.lastLine = line;
      ++pending_;
    }
    return exitOk;
  }

  // Hands the gathered values to the Writer. The first time every column is
  // written, also an empty one, so that the components keep header order.
  int flush() {
    double none = 0;
    for (Column& c : columns_) {
      if (c.values.empty() && !firstFlush_) continue;
      qsMatrix m = qsMatrix::view(int(c.values.size()), 1, c.values.empty() ? &none : c.values.data());
      if (!writer_.Write(options_.datatype, options_.request, c.name, m)) {
        std::fprintf(stderr, "%s: the writer refused column %s\n", options_.output.c_str(),
                     shown(c.name).c_str());
        return exitUsage;
      }
      c.values.clear();
    }
    firstFlush_ = false;
    pending_ = 0;
    return exitOk;
  }

  const CsvImportOptions& options_;
  qsn::kts::Writer& writer_;
  std::vector<Column> columns_;
  std::vector<CsvCell> cells_;
  std::size_t pending_ = 0;
  bool firstFlush_ = true;
};

std::string subcaseName(const CsvImportOptions& options, const std::string& input) {
  if (!options.subcase.empty()) return options.subcase;
  return std::filesystem::u8path(input).stem().u8string();
}

// Writes every input into the Writer's file; returns the exit status.
int importAll(const CsvImportOptions& options, qsn::kts::Writer& writer) {
  // Every subcase is declared before the first one is written: the header,
  // written with the first subcase, lists only those declared by then.
  for (const std::string& input : options.inputs) {
    if (!writer.CreateSubcase(subcaseName(options, input))) {
      std::fprintf(stderr, "%s: cannot name a subcase %s\n", input.c_str(),
                   shown(subcaseName(options, input)).c_str());
      return exitUsage;
    }
  }
  CsvImport import(options, writer);
  for (const std::string& input : options.inputs) {
    const int status = import.importFile(input);
    if (status != exitOk) return status;
    if (!writer.CloseSubcase()) {
      std::fprintf(stderr, "%s: cannot write the file\n", options.output.c_str());
      return exitUsage;
    }
  }
  return exitOk;
}

}  // namespace

int runFromCsv(const CsvImportOptions& options) {
  if (options.datatype.empty() || options.request.empty() ||
      options.datatype.size() > maxName || options.request.size() > maxName ||
      options.subcase.size() > maxName) {
    std::fprintf(stderr, "kts from-csv: names must have 1 to 65535 bytes\n");
    return exitUsage;
  }
  return writeKtsFile(options.output,
                      [&](qsn::kts::Writer& writer) { return importAll(options, writer); });
}

void addFromCsvCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<CsvImportOptions>();
  CLI::App* command = app.add_subcommand("from-csv", "Write CSV files into a KTS file");
  command->footer(
      "Each input becomes a subcase (named by --subcase for a single input, else by the "
      "file's name without its extension), each column a component named by its header "
      "cell, under one datatype and one request.\n"
      "Cells are separated by commas and hold numbers; blanks around a cell are ignored, an "
      "empty cell ends its column. A cell may be quoted (\"...\", with \"\" for a quote) but "
      "not across lines. A bad cell stops the import with \"IN.csv:LINE:COLUMN: ...\" and no "
      "output file is left.\n\n"
      "Example: kts from-csv -o run.kts run1.csv run2.csv\n\n" +
      std::string(exitStatusFooter));
  command->add_option("-o,--output", options->output, "KTS file to write")->required();
  command->add_option("--datatype", options->datatype, "Datatype of every column")
      ->capture_default_str();
  command->add_option("--request", options->request, "Request of every column")
      ->capture_default_str();
  command->add_option("--subcase", options->subcase, "Name of the subcase (single input only)");
  command->add_option("IN.csv", options->inputs, "CSV files, one subcase each")->required();
  command->callback([options, &status] {
    if (!options->subcase.empty() && options->inputs.size() != 1) {
      std::fprintf(stderr, "kts from-csv: --subcase needs a single input file\n");
      status = exitUsage;
      return;
    }
    status = runFromCsv(*options);
  });
}

}  // namespace kts_tool
