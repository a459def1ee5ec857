// CSV files into a KTS file: each input file becomes a subcase, each of its
// columns a component named by its header cell, all under one datatype and
// request.
// The dialect (delimiter, decimal mark, thousands separator) and where the
// table starts are read from the first lines of each file unless given.
// Columns may end early: empty cells at the end of a column end it (the
// padding that an export of columns of unequal length produces), and an
// empty cell with values below it is NaN.
#include "csv/csv_import.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "kts_io/Writer.h"
#include "kts_io/kts_io.h"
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
// Lines looked at to guess the dialect: the header and those below it.
constexpr std::size_t kSampleLines = 2000;
constexpr int64_t kNsPerDay = 86400 * kNsPerSecond;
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
  uint64_t prevLine = 0;      // lastLine before the last value
  uint64_t emptyRun = 0;      // empty cells since the last value
  std::string unit;           // written after every number of the column
  // Times of day alone: the days added where they went back, the last one.
  int64_t dayShift = 0, previous = 0;
  bool hasPrevious = false;
  uint64_t rollLine = 0;
  bool hasUnit = false;  // from the units row
};

// Seconds from `origin` to `ns`, the double nearest to the exact decimal:
// below 2^53 ns the difference is exact as a double and one division
// rounds; above, the decimal text is read (double(ns) / 1e9 rounds twice).
double secondsBetween(int64_t origin, int64_t ns) {
  const bool overflows = (origin > 0 && ns < std::numeric_limits<int64_t>::min() + origin) ||
                         (origin < 0 && ns > std::numeric_limits<int64_t>::max() + origin);
  if (overflows) return (double(ns) - double(origin)) / double(kNsPerSecond);
  const int64_t d = ns - origin;
  constexpr int64_t kExact = int64_t(1) << 53;
  if (d < kExact && d > -kExact) return double(d) / double(kNsPerSecond);
  const uint64_t magnitude = d < 0 ? uint64_t(0) - uint64_t(d) : uint64_t(d);
  char text[40];
  const int n = std::snprintf(text, sizeof text, "%s%llu.%09llu", d < 0 ? "-" : "",
                              (unsigned long long)(magnitude / uint64_t(kNsPerSecond)),
                              (unsigned long long)(magnitude % uint64_t(kNsPerSecond)));
  double v = 0;
  std::from_chars(text, text + n, v);
  return v;
}

// A text cell that may be a date or time in a form not known.
bool looksLikeDate(std::string_view text) {
  std::size_t digits = 0, marks = 0;
  for (const char c : text) {
    digits += c >= '0' && c <= '9' ? 1 : 0;
    marks += c == '/' || c == ':' || c == '-' || c == '.' ? 1 : 0;
  }
  return digits >= 3 && marks >= 2;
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

// Control bytes (a NUL too) are shown as \xNN, never written raw.
std::string shown(std::string_view text) {
  std::string out = "\"";
  for (const char c : text.substr(0, 40)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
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
    beyondCount_ = 0;
    failure_.clear();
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
    csv_ = &csv;
    takeSepLine(csv);
    int status = skipPreamble(csv);
    if (status != kExitOk) return status;
    status = settleLayout(csv);
    if (status != kExitOk) return status;
    const bool noHeader = options_.noHeader || layout_.headerless;
    const std::size_t target = !noHeader && layout_.header != kNone ? layout_.header
                               : layout_.firstData != kNone       ? layout_.firstData
                                                                  : 0;
    bool preamble = false;
    for (std::size_t k = 0; k < target; ++k) {
      preamble = preamble || sample_[k].find_first_not_of(" \t") != std::string::npos;
      csv.skipLine();
    }
    if (preamble) {
      report(path_, base_ + target + 1,
             std::string(noHeader ? "the data" : "the table's header") +
                 " starts here; the lines above it are skipped (--skip-rows sets how many)");
    }
    csv.setComment(layout_.hashHeader ? 0 : comment_, options_.comment.empty());
    status = nextRow(csv, "expected a header row of column names, found the end of the file");
    if (status != kExitOk) return status;
    csv.setComment(comment_, options_.comment.empty());
    dropTrailingDelimiter(cells_.size());
    if (noHeader) {
      for (std::size_t k = 0; k < cells_.size(); ++k) addColumn("col" + std::to_string(k + 1));
      if (!options_.noHeader) {
        report(path_, csv.line(),
               "reads like the data lines below it: no header, columns named col1, col2, ... "
               "(--skip-rows 1 takes it for the header)");
      }
      status = chooseIndex();
      return status == kExitOk ? readRow(csv.line()) : status;
    }
    if (layout_.hashHeader && !cells_.empty()) {
      std::string_view& first = cells_[0].text;
      const std::size_t at = first.find_first_not_of(" \t#");
      first.remove_prefix(at == std::string_view::npos ? first.size() : at);
    }
    headerLine_ = csv.line();
    status = readHeader(csv.line());
    if (status != kExitOk) return status;
    do {
      status = nextRow(csv, std::string());
    } while (status == kExitOk && isBlankRow());
    if (status == kExitEnd) return checkNames();
    if (status != kExitOk) return status;
    dropTrailingDelimiter(columns_.size());
    if (layout_.units != kNone) {
      ++dataLines_;
      if (!options_.unitsRow) {
        unitsGuessLine_ = csv.line();
        report(path_, csv.line(),
               "read as a row of units (in the columns of values below it not every cell is "
               "a number); --no-units-row reads it as data, --units drop leaves them out of "
               "the names");
      }
      return readUnits(csv.line());
    }
    status = checkNames();
    return status == kExitOk ? readRow(csv.line()) : status;
  }

  bool isBlankRow() const {
    return cells_.size() == 1 && cells_[0].text.empty() && !cells_[0].quoted;
  }

  // The dialect and where the table is, from the first lines; a file that
  // is not UTF-8 is read as Windows-1252.
  int settleLayout(CsvReader& csv) {
    base_ = csv.line();
    sample_ = csv.peek(kSampleLines);
    bool utf8 = true;
    for (const std::string& l : sample_) utf8 = utf8 && isValidUtf8(l);
    if (!utf8) {
      csv.setWindows1252(true);
      sample_ = csv.peek(kSampleLines);
      note("not UTF-8: read as Windows-1252, as spreadsheets in Western locales write it");
    }
    CsvLayoutOptions o;
    o.delimiter = !options_.delimiter.empty() ? delimiterOf(options_.delimiter) : sepDelimiter_;
    o.decimal = options_.decimal.empty() ? 0 : options_.decimal[0];
    o.thousandsGiven = !options_.thousands.empty();
    o.thousands = thousandsOf(options_.thousands);
    o.headerFixed = options_.skipRows > 0 || options_.noHeader;
    o.noHeader = options_.noHeader;
    o.unitsRow = options_.unitsRow;
    o.noUnitsRow = options_.noUnitsRow;
    comment_ = options_.comment.empty() ? '#' : options_.comment[0];
    o.comment = comment_;
    o.hashRules = options_.comment.empty();
    o.dateFormat = options_.dateFormat;
    o.naValues = options_.naValues.empty() ? nullptr : &options_.naValues;
    o.complete = sample_.size() < kSampleLines;
    layout_ = analyzeCsv(sample_, o);
    dialect_ = layout_.dialect;
    format_.decimal = dialect_.decimal;
    format_.thousands = dialect_.thousands;
    format_.naValues = options_.naValues.empty() ? nullptr : &options_.naValues;
    csv.setDelimiter(dialect_.delimiter);
    delimiterGuessed_ = o.delimiter == 0;
    if (!layout_.problem.empty()) {
      // "N: what", N counted in the lines looked at.
      const std::size_t colon = layout_.problem.find(':');
      const uint64_t n = std::strtoull(layout_.problem.c_str(), nullptr, 10);
      report(path_, base_ + n, layout_.problem.substr(colon + 2));
      return kExitBadData;
    }
    std::string guessed, set;
    const auto add = [&](const std::string& what, const char* option) {
      guessed += (guessed.empty() ? "" : " and ") + what;
      set += (set.empty() ? "" : " and ") + std::string(option);
    };
    if (delimiterGuessed_) add("delimiter " + delimiterText(dialect_.delimiter), "--delimiter");
    if (layout_.decimalGuessed) {
      add(std::string("decimal mark '") + dialect_.decimal + "'", "--decimal");
    }
    if (layout_.thousandsGuessed) {
      add("thousands separator " + std::string(dialect_.thousands == ' '
                                                   ? "a blank"
                                                   : "'" + std::string(1, dialect_.thousands) + "'"),
          "--thousands");
    }
    if (!guessed.empty()) {
      note(guessed + " guessed from the first lines; " + set +
           (set.find(" and ") == std::string::npos ? " sets it" : " set them"));
    }
    return kExitOk;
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
    allNumbers = allNumbers && options_.skipRows > 0;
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

  int readUnits(uint64_t line) {
    if (cells_.size() != columns_.size()) return wrongCount(line);
    for (std::size_t k = 0; k < cells_.size() && !options_.dropUnits; ++k) {
      const std::string unit = unitOf(cells_[k].text);
      if (!unit.empty()) columns_[k].name += " [" + unit + "]";
      columns_[k].hasUnit = !unit.empty();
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
      if (name.size() > KTS_MAX_NAME_BYTES) {
        report(path_, headerLine, field(k, name) + ": column name longer than " +
                              std::to_string(KTS_MAX_NAME_BYTES) + " bytes");
        return kExitBadData;
      }
      if (name.find('\0') != std::string::npos) {
        report(path_, headerLine, field(k, name) + ": a column name holds a NUL byte");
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
    // A blank line is passed over (with --missing end, it ends every column).
    if (isBlankRow()) {
      if (options_.missingEnd && columns_.size() > 1) {
        for (Column& c : columns_) c.ended = true;
      }
      return kExitOk;
    }
    dropTrailingDelimiter(columns_.size());
    if (cells_.size() > columns_.size()) return wrongCount(line);
    bool last = csv_->atEnd();
    if (cells_.size() < columns_.size() && !last) last = onlyBlankLinesFollow();
    if (cells_.size() < columns_.size()) {
      if (!last || options_.strict) {
        if (last) {
          report(path_, line,
                 "expected " + std::to_string(columns_.size()) +
                     " fields as in the header, found " + std::to_string(cells_.size()) +
                     " in the last line (refused by --strict)");
          return kExitBadData;
        }
        return wrongCount(line);
      }
      if (!csv_->lineEnded()) return dropLastLine(line, "it is short");
      report(path_, line,
             "the last line has " + std::to_string(cells_.size()) + " of " +
                 std::to_string(columns_.size()) +
                 " fields: the columns to its right end a line earlier (--strict refuses it)");
    }
    const std::size_t given = cells_.size();
    cells_.resize(columns_.size());
    ++dataLines_;
    if (!kindsSettled_) {
      const int status = settleKinds(line);
      if (status != kExitOk) return status;
    }
    for (std::size_t k = 0; k < given; ++k) {
      const int status = readCell(k, line);
      if (status == kExitOk) continue;
      if (last && !csv_->lineEnded() && !options_.strict && !failure_.empty()) {
        rollBack(line);
        return dropLastLine(line, failure_);
      }
      if (!failure_.empty()) {
        if (line > base_ + kSampleLines && (delimiterGuessed_ || layout_.decimalGuessed)) {
          failure_ += "; the dialect was guessed from the first lines (--delimiter, --decimal "
                      "and --thousands set it)";
        }
        report(path_, line, failure_);
      }
      return status;
    }
    return checkIndex(line);
  }

  // Whether the rest of the file is blank lines (looked at for a short
  // line only).
  bool onlyBlankLinesFollow() {
    constexpr std::size_t kLook = 64;
    const std::vector<std::string> rest = csv_->peek(kLook);
    if (rest.size() == kLook) return false;
    for (const std::string& line : rest) {
      if (line.find_first_not_of(" \t") != std::string::npos) return false;
    }
    return true;
  }

  // A last line without its line end that does not read: a logger stopped
  // mid-write.
  int dropLastLine(uint64_t line, const std::string& why) {
    if (options_.strict) {
      report(path_, line, why + " (the last line, without a line end; refused by --strict)");
      return kExitBadData;
    }
    report(path_, line,
           "the last line, without a line end, is left out (" + why +
               "): a write cut short; --strict refuses it");
    return kExitOk;
  }

  // Takes back the values of `line`, the row last read.
  void rollBack(uint64_t line) {
    for (Column& c : columns_) {
      if (c.lastLine != line || c.count == 0) continue;
      if (!c.monthFirst.empty()) {
        c.monthFirst.pop_back();
        c.dayFirst.pop_back();
      } else if (!c.values.empty()) {
        c.values.pop_back();
      }
      --c.count;
      --pending_;
      c.lastLine = c.prevLine;
    }
  }

  // A refusal of a cell, reported by readRow unless the line is dropped.
  int fail(const std::string& what) {
    failure_ = what;
    return kExitBadData;
  }

  // The kind of each column from its cell in the first data row: a number
  // (also an empty cell, or one meant as a number), an instant, else text.
  // A date column followed by a time-of-day column is one instant.
  int settleKinds(uint64_t line) {
    kindsSettled_ = true;
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      Column& c = columns_[k];
      const std::string_view text = cells_[k].text;
      double v;
      bool beyond = false;
      if (text.empty() || readCsvNumber(text, format_, v, &beyond).empty()) continue;
      Instant instant;
      if (!options_.dateFormat.empty() && readInstantAs(text, options_.dateFormat, instant)) {
        c.form = InstantForm::Format;
      } else {
        c.form = instantFormOf(text, dialect_.decimal);
      }
      if (c.form == InstantForm::None && looksNumeric(text)) continue;
      std::string_view number;
      if (c.form == InstantForm::None) c.unit = trailingUnit(text, format_, number);
      if (!c.unit.empty()) {
        if (!c.hasUnit && !options_.dropUnits) c.name += " [" + c.unit + "]";
        continue;
      }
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
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      if (!columns_[k].unit.empty()) {
        note("column " + shown(columns_[k].name) + ": every number has the unit " +
             shown(columns_[k].unit) + " after it, written into the name");
      }
    }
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
    bool dates = false;
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      if (columns_[k].kind != Kind::Text) continue;
      dates = dates || looksLikeDate(cells_[k].text);
      if (++n <= 10) {
        list += (n > 1 ? ", " : "") + shown(columns_[k].name) + " (" + shown(cells_[k].text) +
                ")";
      }
    }
    if (n == 0) return;
    if (n > 10) list += ", and " + std::to_string(n - 10) + " more";
    report(path_, line,
           std::string(n == 1 ? "a text column left out: " : "text columns left out: ") + list +
               "; --text error refuses them" +
               (dates ? ", --date-format reads instants of another form" : ""));
  }

  int readCell(std::size_t k, uint64_t line) {
    Column& c = columns_[k];
    if (c.kind == Kind::Text || c.kind == Kind::TimePart) return kExitOk;
    std::string_view text = cells_[k].text;
    const bool blank = text.empty() || ((text.front() == ' ' || text.front() == '\t') &&
                                        text.find_first_not_of(" \t") == std::string_view::npos);
    const bool empty = blank &&
                       (!c.pairedTime || cells_[k + 1].text.empty());
    double v = std::numeric_limits<double>::quiet_NaN();
    if (empty && !options_.missingNan) {
      if (options_.missingEnd) {
        c.ended = true;
      } else {
        ++c.emptyRun;
      }
      return kExitOk;
    }
    if (c.ended) {
      return fail(field(k, text) + ": value after the end of column " + shown(c.name) +
                  " (an empty cell ended it" +
                  (c.lastLine ? " after line " + std::to_string(c.lastLine) : std::string()) +
                  ")");
    }
    if (c.kind == Kind::Instant && !empty) {
      const int status = readInstantCell(k, line);
      return status;
    }
    if (!empty) {
      bool beyond = false;
      std::string wrong = readCsvNumber(text, format_, v, &beyond);
      if (!wrong.empty() && !c.unit.empty()) {
        std::string_view number;
        if (trailingUnit(text, format_, number) == c.unit) {
          wrong = readCsvNumber(number, format_, v, &beyond);
        } else {
          wrong = "not a number followed by the column's unit " + shown(c.unit);
        }
      }
      if (!wrong.empty()) return fail(field(k, text) + ": " + wrong);
      if (beyond && beyondCount_++ == 0) beyondFirst_ = "line " + std::to_string(line) + ", " + field(k, text);
    }
    fillEmpty(c);
    if (!c.monthFirst.empty() || c.form == InstantForm::EitherSlash) {
      c.monthFirst.push_back(kNoInstant);
      c.dayFirst.push_back(kNoInstant);
    } else {
      c.values.push_back(v);
    }
    return counted(c, line);
  }

  // The empty cells above a value are NaN.
  void fillEmpty(Column& c) {
    for (; c.emptyRun > 0; --c.emptyRun) {
      if (!c.monthFirst.empty() || c.form == InstantForm::EitherSlash) {
        c.monthFirst.push_back(kNoInstant);
        c.dayFirst.push_back(kNoInstant);
      } else {
        c.values.push_back(std::numeric_limits<double>::quiet_NaN());
      }
      ++c.count;
      ++pending_;
    }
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
        return fail(field(k + 1, time) + ": not a time of day (hh:mm:ss) for the date in field " +
                    std::to_string(k + 1));
      }
      timeOfDay = t.ns;
    }
    Instant instant;
    if (c.form == InstantForm::EitherSlash) {
      Instant dayFirst, monthFirst;
      const bool d = readInstant(text, InstantForm::DaySlashMonth, dialect_.decimal, dayFirst);
      const bool m = readInstant(text, InstantForm::MonthSlashDay, dialect_.decimal, monthFirst);
      if (d && m) {
        fillEmpty(c);
        c.dayFirst.push_back(dayFirst.ns + timeOfDay);
        c.monthFirst.push_back(monthFirst.ns + timeOfDay);
        if (c.count == 0) c.first = dayFirst;
        return counted(c, line);
      }
      if (d || m) settleSlashes(c, d ? InstantForm::DaySlashMonth : InstantForm::MonthSlashDay);
    }
    if (!readDate(c, text, instant)) {
      return fail(field(k, text) + ": not an instant of the column's form (" +
                  formName(c.form, c.first) + ", as its first value)");
    }
    fillEmpty(c);
    if (c.count == 0) c.first = instant;
    int64_t ns = instant.ns + timeOfDay;
    if (!instant.hasDate && !c.pairedTime) {
      // A time of day alone that goes back by more than twelve hours is on
      // the next day.
      ns += c.dayShift;
      if (c.hasPrevious && ns < c.previous - kNsPerDay / 2) {
        c.dayShift += kNsPerDay;
        ns += kNsPerDay;
        if (c.rollLine == 0) c.rollLine = line;
      }
      c.previous = ns;
      c.hasPrevious = true;
    }
    c.values.push_back(secondsOf(c, ns));
    return counted(c, line);
  }

  int counted(Column& c, uint64_t line) {
    c.prevLine = c.lastLine;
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
    for (const Column& c : columns_) {
      if (c.rollLine == 0) continue;
      report(path_, c.rollLine,
             "column " + shown(c.name) + ": the time of day goes back by more than 12 hours: "
             "read as the next day");
    }
    if (beyondCount_ > 0) {
      note(std::to_string(beyondCount_) +
           (beyondCount_ == 1 ? " number" : " numbers") +
           " beyond the range of a double read as infinity or 0, as strtod reads them (the "
           "first: " + beyondFirst_ + ")");
    }
    if (csv_->commentLines() > 0 && options_.comment.empty()) {
      report(path_, csv_->firstCommentLine(),
             std::to_string(csv_->commentLines()) +
                 (csv_->commentLines() == 1 ? " line" : " lines") +
                 " beginning with '#' skipped as comments, the first here; --comment "
                 "sets the comment mark");
    }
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
  CsvReader* csv_ = nullptr;
  CsvLayout layout_;
  NumberFormat format_;
  std::vector<std::string> sample_;
  uint64_t base_ = 0;  // lines before the sample
  char comment_ = '#';
  std::string failure_;
  uint64_t beyondCount_ = 0;
  std::string beyondFirst_;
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
