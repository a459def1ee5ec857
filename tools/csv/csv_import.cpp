// CSV files into a KTS file: each input file becomes a subcase, each of its
// columns a component named by its header cell, all under one datatype and
// request.
// The dialect (delimiter, decimal mark) is read from the first lines of each
// file unless given. Columns may end early: an empty cell ends its column,
// and no value may follow it there (the padding that an export of columns
// of unequal length produces), unless --missing nan reads it as NaN.
#include "csv/csv_import.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "kts_io/Writer.h"
#include "common/progress.h"
#include "common/streams.h"
#include "csv/csv_dialect.h"
#include "csv/csv_reader.h"
#include "csv/csv_time.h"

namespace kts_tool {

namespace {

// Values gathered in memory before they are handed to the Writer, which
// copies them into its own store.
constexpr std::size_t kFlushValues = 1 << 20;
constexpr std::size_t kMaxName = 65535;
// Lines looked at to guess the dialect: the header and those below it.
constexpr std::size_t kSampleLines = 20;
constexpr std::size_t kNoIndex = std::size_t(-1);
// An empty cell among held-back instants (NaN with --missing nan).
constexpr int64_t kNoInstant = std::numeric_limits<int64_t>::min();

// What a column holds, settled by its cell in the first data row.
enum class Kind {
  Number,
  Instant,   // written as seconds
  Text,      // left out
  TimePart,  // the time of day of the instant column before it
};

struct Column {
  std::string name;
  std::vector<double> values;  // not yet handed to the Writer
  uint64_t count = 0;          // values read in all
  uint64_t lastLine = 0;       // line of the last value; 0 while none
  bool ended = false;
  Kind kind = Kind::Number;
  // Instants: their form, whether the next column holds their time of
  // day, the first one read and the instant the seconds count from.
  InstantForm form = InstantForm::None;
  bool pairedTime = false;
  bool hasOrigin = false;
  Instant first;
  int64_t origin = 0;
  // A slash date column while no day above 12 has shown which field is
  // the day: its instants read both ways, held back from the Writer.
  std::vector<int64_t> monthFirst, dayFirst;
};

// Seconds from `origin` to `ns`; far apart ones are subtracted as doubles.
double secondsBetween(int64_t origin, int64_t ns) {
  const bool overflows = (origin > 0 && ns < std::numeric_limits<int64_t>::min() + origin) ||
                         (origin < 0 && ns > std::numeric_limits<int64_t>::max() + origin);
  if (overflows) return (double(ns) - double(origin)) / double(kNsPerSecond);
  return double(ns - origin) / double(kNsPerSecond);
}

// How a delimiter is named in a note.
std::string delimiterText(char delimiter) {
  if (delimiter == kBlankRuns) return "runs of blanks";
  if (delimiter == '\t') return "tab";
  return std::string("'") + delimiter + "'";
}

// A cell that looks meant as a number (digits, signs, marks, exponents), so
// that a bad one stays an error rather than making its column text.
bool looksNumeric(std::string_view text) {
  bool digit = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (std::string_view("+-.,eEdD ").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return digit;
}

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

// A number or an instant: a cell that holds a value, never a name or unit.
bool isValue(std::string_view text) {
  return isNumber(text) || instantFormOf(text, ',') != InstantForm::None;
}

// A unit written "[N]" or "(N)" loses its brackets: the name gets them.
std::string unitOf(std::string_view cell) {
  if (cell.size() >= 2 && ((cell.front() == '[' && cell.back() == ']') ||
                           (cell.front() == '(' && cell.back() == ')'))) {
    cell = cell.substr(1, cell.size() - 2);
  }
  return std::string(cell);
}

class Importer {
 public:
  Importer(const CsvImportOptions& options, qsn::kts::Writer& writer)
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
    kindsSettled_ = false;
    unitsGuessLine_ = 0;
    dataLines_ = 0;
    delimiterGuessed_ = false;
    int status = start(csv);
    while (status == kExitOk) {
      const CsvReader::Result r = csv.next(cells_, message);
      if (r == CsvReader::Result::End) break;
      if (r == CsvReader::Result::Error) {
        std::fprintf(stderr, "%s:%s\n", path_.c_str(), message.c_str());
        return kExitBadData;
      }
      status = readRow(csv.line());
      if (pending_ >= kFlushValues && !holdsBack()) status = status == kExitOk ? flush() : status;
      progress.update(csv.bytesRead());
    }
    if (status == kExitOk) status = finish(csv.line());
    return status == kExitOk ? flush() : status;
  }

 private:
  // Skips the preamble, settles the dialect, reads the header and the
  // units row; the first data row may have been read and taken already.
  int start(CsvReader& csv) {
    takeSepLine(csv);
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
    headerLine_ = csv.line();
    status = readHeader(csv.line());
    if (status != kExitOk) return status;
    status = nextRow(csv, std::string());
    if (status == kExitEnd) return checkNames();
    if (status != kExitOk) return status;
    dropTrailingDelimiter(columns_.size());
    if (options_.unitsRow || (!options_.noUnitsRow && isUnitsRow())) {
      ++dataLines_;
      if (!options_.unitsRow) {
        unitsGuessLine_ = csv.line();
        report(path_, csv.line(),
               "read as a row of units (no cell is a number or an instant); --no-units-row "
               "reads it as data, --units drop leaves them out of the names");
      }
      return readUnits(csv.line());
    }
    status = checkNames();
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

  // A first line "sep=;", as spreadsheets write it, gives the delimiter
  // and is no part of the table.
  void takeSepLine(CsvReader& csv) {
    sepDelimiter_ = 0;
    const std::vector<std::string> first = csv.peek(1);
    if (first.empty() || first[0].size() != 5 || first[0].compare(0, 4, "sep=") != 0 ||
        first[0][4] == '"') {
      return;
    }
    sepDelimiter_ = first[0][4] == '\t' ? '\t' : first[0][4] == ' ' ? kBlankRuns : first[0][4];
    csv.skipLine();
  }

  // The options' delimiter and decimal mark, else the sep= line's, else
  // those the first lines show; what was guessed is one note.
  void settleDialect(CsvReader& csv) {
    const std::vector<std::string> sample = csv.peek(kSampleLines);
    delimiterGuessed_ = options_.delimiter.empty() && sepDelimiter_ == 0;
    dialect_.delimiter = !options_.delimiter.empty() ? delimiterOf(options_.delimiter)
                         : sepDelimiter_ != 0        ? sepDelimiter_
                                                     : detectDelimiter(sample);
    dialect_.decimal = options_.decimal.empty() ? detectDecimal(sample, dialect_.delimiter)
                                                : options_.decimal[0];
    csv.setDelimiter(dialect_.delimiter);
    const bool decimalGuessed = options_.decimal.empty();
    const std::string decimal = std::string("decimal mark '") + dialect_.decimal + "'";
    if (delimiterGuessed_ && decimalGuessed) {
      note("delimiter " + delimiterText(dialect_.delimiter) + " and " + decimal +
           " guessed from the first lines; --delimiter and --decimal set them");
    } else if (delimiterGuessed_) {
      note("delimiter " + delimiterText(dialect_.delimiter) +
           " guessed from the first lines; --delimiter sets it");
    } else if (decimalGuessed) {
      note(decimal + " guessed from the first lines; --decimal sets it");
    }
  }

  // "IN.csv: what" on standard error.
  void note(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n", path_.c_str(), what.c_str());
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
    for (const CsvCell& cell : cells_) allNumbers = allNumbers && isValue(cell.text);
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
      if (isValue(cell.text)) return false;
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
    return checkNames();
  }

  // Names once the units are in them: none too long, a repeated one
  // renamed "a (2)", "a (3)", ... (refused with --strict-names); then the
  // index column.
  int checkNames() {
    const uint64_t headerLine = headerLine_;
    std::string renamed;
    std::size_t renames = 0;
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      const std::string name = columns_[k].name;
      if (name.size() > kMaxName) {
        report(path_, headerLine, field(k, name) + ": column name longer than 65535 bytes");
        return kExitBadData;
      }
      const std::size_t j = firstNamed(name, k);
      if (j == kNoIndex) continue;
      if (options_.strictNames) {
        report(path_, headerLine,
               field(k, name) + ": column name repeats field " + std::to_string(j + 1));
        return kExitBadData;
      }
      columns_[k].name = unusedName(name);
      if (++renames <= 10) {
        renamed += (renames > 1 ? ", " : "") + std::string("field ") + std::to_string(k + 1) +
                   " " + shown(name) + " as " + shown(columns_[k].name);
      }
    }
    if (renames > 10) renamed += ", and " + std::to_string(renames - 10) + " more";
    if (renames > 0) {
      report(path_, headerLine,
             "repeated column names renamed: " + renamed + "; --strict-names refuses them");
    }
    return chooseIndex();
  }

  // The first of columns [0, before) named `name`, or kNoIndex.
  std::size_t firstNamed(const std::string& name, std::size_t before) const {
    for (std::size_t j = 0; j < before; ++j) {
      if (columns_[j].name == name) return j;
    }
    return kNoIndex;
  }

  // "NAME (2)", "NAME (3)", ...: the first that no column has.
  std::string unusedName(const std::string& name) const {
    for (std::size_t n = 2;; ++n) {
      std::string candidate = name + " (" + std::to_string(n) + ")";
      if (firstNamed(candidate, columns_.size()) == kNoIndex) return candidate;
    }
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
    if (index_ == kNoIndex && wanted.find_first_not_of("0123456789") == std::string::npos) {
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
    ++dataLines_;
    if (!kindsSettled_) {
      const int status = settleKinds(line);
      if (status != kExitOk) return status;
    }
    for (std::size_t k = 0; k < cells_.size(); ++k) {
      const int status = readCell(k, line);
      if (status != kExitOk) return status;
    }
    return checkIndex(line);
  }

  // The kind of each column from its cell in the first data row: a number
  // (also an empty cell, or one meant as a number), an instant, else text.
  // A date column followed by a time-of-day column is one instant.
  int settleKinds(uint64_t line) {
    kindsSettled_ = true;
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      Column& c = columns_[k];
      const std::string_view text = cells_[k].text;
      if (text.empty() || isNumber(text)) continue;
      Instant instant;
      if (!options_.dateFormat.empty() && readInstantAs(text, options_.dateFormat, instant)) {
        c.form = InstantForm::Format;
      } else {
        c.form = instantFormOf(text, dialect_.decimal);
      }
      if (c.form == InstantForm::None && looksNumeric(text)) continue;
      c.kind = c.form == InstantForm::None ? Kind::Text : Kind::Instant;
      if (c.kind == Kind::Text && options_.textError) {
        report(path_, line,
               field(k, text) + ": neither a number nor an instant (column " + shown(c.name) +
                   " is text; without --text error it is left out)");
        return kExitBadData;
      }
    }
    for (std::size_t k = 0; k + 1 < columns_.size(); ++k) {
      Column& date = columns_[k];
      Column& time = columns_[k + 1];
      if (date.kind != Kind::Instant || time.form != InstantForm::TimeOfDay) continue;
      Instant instant;
      if (!readDate(date, cells_[k].text, instant) || instant.hasTime) continue;
      date.pairedTime = true;
      time.kind = Kind::TimePart;
    }
    noteTextColumns(line);
    if (index_ != kNoIndex && columns_[index_].kind != Kind::Number &&
        columns_[index_].kind != Kind::Instant) {
      report(path_, line,
             "--index-col " + shown(columns_[index_].name) +
                 " names a column of text or of times of day joined to a date");
      return kExitBadData;
    }
    return kExitOk;
  }

  // Reads a date cell in its column's form; not for EitherSlash.
  bool readDate(const Column& c, std::string_view text, Instant& out) const {
    if (c.form == InstantForm::Format) return readInstantAs(text, options_.dateFormat, out);
    if (c.form == InstantForm::EitherSlash) {
      return readInstant(text, InstantForm::DaySlashMonth, dialect_.decimal, out) ||
             readInstant(text, InstantForm::MonthSlashDay, dialect_.decimal, out);
    }
    return readInstant(text, c.form, dialect_.decimal, out);
  }

  void noteTextColumns(uint64_t line) const {
    std::string list;
    std::size_t n = 0;
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      if (columns_[k].kind != Kind::Text) continue;
      if (++n <= 10) {
        list += (n > 1 ? ", " : "") + shown(columns_[k].name) + " (" + shown(cells_[k].text) +
                ")";
      }
    }
    if (n == 0) return;
    if (n > 10) list += ", and " + std::to_string(n - 10) + " more";
    report(path_, line,
           std::string(n == 1 ? "a text column left out: " : "text columns left out: ") + list +
               "; --text error refuses them");
  }

  int readCell(std::size_t k, uint64_t line) {
    Column& c = columns_[k];
    if (c.kind == Kind::Text || c.kind == Kind::TimePart) return kExitOk;
    const std::string_view text = cells_[k].text;
    const bool empty = text.empty() && (!c.pairedTime || cells_[k + 1].text.empty());
    double v = std::numeric_limits<double>::quiet_NaN();
    if (empty && !options_.missingNan) {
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
    if (c.kind == Kind::Instant && !empty) return readInstantCell(k, line);
    if (!empty) {
      const std::string wrong = readCsvNumber(text, dialect_.decimal, v);
      if (!wrong.empty()) {
        report(path_, line, field(k, text) + ": " + wrong);
        return kExitBadData;
      }
    }
    if (!c.monthFirst.empty() || c.form == InstantForm::EitherSlash) {
      c.monthFirst.push_back(kNoInstant);
      c.dayFirst.push_back(kNoInstant);
    } else {
      c.values.push_back(v);
    }
    ++c.count;
    c.lastLine = line;
    ++pending_;
    return kExitOk;
  }

  // An instant (with its time of day from the next cell where paired), as
  // seconds; a slash date that does not show its day field is held back.
  int readInstantCell(std::size_t k, uint64_t line) {
    Column& c = columns_[k];
    const std::string_view text = cells_[k].text;
    int64_t timeOfDay = 0;
    if (c.pairedTime) {
      Instant t;
      const std::string_view time = cells_[k + 1].text;
      if (!readInstant(time, InstantForm::TimeOfDay, dialect_.decimal, t)) {
        report(path_, line,
               field(k + 1, time) + ": not a time of day (hh:mm:ss) for the date in field " +
                   std::to_string(k + 1));
        return kExitBadData;
      }
      timeOfDay = t.ns;
    }
    Instant instant;
    if (c.form == InstantForm::EitherSlash) {
      Instant dayFirst, monthFirst;
      const bool d = readInstant(text, InstantForm::DaySlashMonth, dialect_.decimal, dayFirst);
      const bool m = readInstant(text, InstantForm::MonthSlashDay, dialect_.decimal, monthFirst);
      if (d && m) {
        c.dayFirst.push_back(dayFirst.ns + timeOfDay);
        c.monthFirst.push_back(monthFirst.ns + timeOfDay);
        if (c.count == 0) c.first = dayFirst;
        return counted(c, line);
      }
      if (d || m) settleSlashes(c, d ? InstantForm::DaySlashMonth : InstantForm::MonthSlashDay);
    }
    if (!readDate(c, text, instant)) {
      report(path_, line,
             field(k, text) + ": not an instant of the column's form (" +
                 formName(c.form, c.first) + ", as its first value)");
      return kExitBadData;
    }
    if (c.count == 0) c.first = instant;
    c.values.push_back(secondsOf(c, instant.ns + timeOfDay));
    return counted(c, line);
  }

  int counted(Column& c, uint64_t line) {
    ++c.count;
    c.lastLine = line;
    ++pending_;
    return kExitOk;
  }

  // Seconds from the column's origin: its first instant, or the epoch.
  double secondsOf(Column& c, int64_t ns) const {
    if (!c.hasOrigin) {
      c.hasOrigin = true;
      c.origin = options_.timeEpoch ? 0 : ns;
    }
    return secondsBetween(c.origin, ns);
  }

  // A cell has shown which field of the column's slash dates is the day:
  // the instants held back become values.
  void settleSlashes(Column& c, InstantForm form) {
    c.form = form;
    const std::vector<int64_t>& chosen =
        form == InstantForm::DaySlashMonth ? c.dayFirst : c.monthFirst;
    for (const int64_t ns : chosen) {
      c.values.push_back(ns == kNoInstant ? std::numeric_limits<double>::quiet_NaN()
                                          : secondsOf(c, ns));
    }
    c.monthFirst.clear();
    c.dayFirst.clear();
    c.monthFirst.shrink_to_fit();
    c.dayFirst.shrink_to_fit();
  }

  // Slash dates not yet settled keep every column from the Writer, so that
  // the components keep header order.
  bool holdsBack() const {
    for (const Column& c : columns_) {
      if (c.form == InstantForm::EitherSlash) return true;
    }
    return false;
  }

  // At the end of the file: the refusals that only the whole file shows,
  // then the notes on how columns were read.
  int finish(uint64_t line) {
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      if (columns_[k].form != InstantForm::EitherSlash) continue;
      std::fprintf(stderr,
                   "%s: column %s: no day above 12 shows whether its dates are MM/DD/YYYY or "
                   "DD/MM/YYYY; --date-format says which (%%m/%%d/%%Y or %%d/%%m/%%Y, with "
                   "%%H:%%M:%%S for a time)\n",
                   path_.c_str(), shown(columns_[k].name).c_str());
      return kExitBadData;
    }
    const int status = refuseEmptyGuess(line);
    if (status != kExitOk) return status;
    noteInstantColumns();
    noteEndedColumns();
    return kExitOk;
  }

  // A guess that leaves every column without values while the file has
  // data lines read it wrongly.
  int refuseEmptyGuess(uint64_t line) const {
    bool anyText = false;
    for (const Column& c : columns_) {
      if (c.kind == Kind::Text) {
        anyText = true;
      } else if (c.kind != Kind::TimePart && c.count > 0) {
        return kExitOk;
      }
    }
    if (dataLines_ == 0 || (unitsGuessLine_ == 0 && !anyText)) return kExitOk;
    if (unitsGuessLine_ != 0) {
      report(path_, unitsGuessLine_,
             "the row read as units leaves every column without values; --no-units-row "
             "reads it as data");
    } else if (delimiterGuessed_) {
      report(path_, line,
             "with the delimiter guessed (" + delimiterText(dialect_.delimiter) +
                 ") every column is text and none holds values; --delimiter sets it");
    } else {
      report(path_, line,
             "every column is text and none holds values; --text error names the first cell "
             "that is not a number");
    }
    return kExitBadData;
  }

  // One note per column of instants: its form and what its seconds count
  // from.
  void noteInstantColumns() const {
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      const Column& c = columns_[k];
      if (c.kind != Kind::Instant || c.count == 0) continue;
      std::string what = "column " + shown(c.name) + " read as instants (" +
                         formName(c.form, c.first) + ")";
      if (c.pairedTime) {
        what = "columns " + shown(c.name) + " and " + shown(columns_[k + 1].name) +
               " read as one instant named " + shown(c.name) + " (" +
               formName(c.form, c.first) + ", hh:mm:ss)";
      }
      if (options_.timeEpoch) {
        what += ": seconds from 1970-01-01T00:00:00Z; instants without an offset are taken as "
                "UTC";
      } else {
        const bool timeOnly = c.form == InstantForm::TimeOfDay ||
                              (c.form == InstantForm::Format && !c.first.hasDate);
        what += ": seconds from " + isoText(c.origin, c.first.hasOffset, timeOnly) +
                ", the first row's; --time epoch counts from 1970-01-01T00:00:00Z";
      }
      note(what);
    }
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
      if (c.count == longest || c.kind == Kind::Text || c.kind == Kind::TimePart) continue;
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
      const Kind kind = columns_[at].kind;
      if (kind == Kind::Text || kind == Kind::TimePart) continue;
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
  bool kindsSettled_ = false;
  char sepDelimiter_ = 0;     // from a "sep=" line; 0: none
  bool delimiterGuessed_ = false;
  uint64_t unitsGuessLine_ = 0;  // the row guessed to hold units; 0: none
  uint64_t dataLines_ = 0;       // rows under the header but blank ones
  uint64_t headerLine_ = 0;
};

}  // namespace

class CsvImport::Impl : public Importer {
 public:
  using Importer::Importer;
};

CsvImport::CsvImport(const CsvImportOptions& options, qsn::kts::Writer& writer)
    : impl_(std::make_unique<Impl>(options, writer)) {}

CsvImport::~CsvImport() = default;

int CsvImport::importFile(const std::string& input) { return impl_->importFile(input); }

std::string csvShown(std::string_view text) { return shown(text); }

std::string csvInputName(const std::string& path) { return inputName(path); }

}  // namespace kts_tool
