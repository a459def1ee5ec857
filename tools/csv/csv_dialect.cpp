#include "csv/csv_dialect.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "csv/csv_reader.h"
#include "csv/csv_time.h"

namespace kts_tool {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t digitsFrom(std::string_view s, std::size_t i) {
  std::size_t n = 0;
  while (i + n < s.size() && isDigit(s[i + n])) ++n;
  return n;
}

// "1,234", "-12,345,678.5": one to three digits, then groups of three after
// `separator`, then a fraction after the other mark.
bool hasThousands(std::string_view s, char separator) {
  std::size_t i = s.empty() || (s[0] != '-' && s[0] != '+') ? 0 : 1;
  const std::size_t lead = digitsFrom(s, i);
  if (lead == 0 || lead > 3) return false;
  i += lead;
  int groups = 0;
  while (i < s.size() && s[i] == separator && digitsFrom(s, i + 1) == 3) {
    i += 4;
    ++groups;
  }
  if (groups == 0) return false;
  if (i == s.size()) return true;
  return s[i] == (separator == ',' ? '.' : ',') && digitsFrom(s, i + 1) == s.size() - i - 1;
}

// "1,5" or "-0,25e3": digits, a comma, digits, maybe an exponent.
bool looksLikeDecimalComma(std::string_view s) {
  std::size_t i = s.empty() || (s[0] != '-' && s[0] != '+') ? 0 : 1;
  const std::size_t whole = digitsFrom(s, i);
  if (whole == 0 || i + whole >= s.size() || s[i + whole] != ',') return false;
  i += whole + 1;
  const std::size_t fraction = digitsFrom(s, i);
  if (fraction == 0) return false;
  i += fraction;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t exponent = digitsFrom(s, i);
    if (exponent == 0) return false;
    i += exponent;
  }
  return i == s.size();
}

// Fortran writes its exponents with D (1.0D+03); they are read as E. Looked
// for only once a cell failed to read, so that other cells pay nothing.
bool hasFortranExponent(std::string_view s) {
  for (const char c : s) {
    if (c == 'd' || c == 'D') return true;
  }
  return false;
}

std::string parsed(std::string_view digits, double& v) {
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  const char* end = digits.data() + digits.size();
  const std::from_chars_result r = std::from_chars(digits.data(), end, v);
  if (r.ec == std::errc::result_out_of_range) return "number out of range";
  if (r.ec != std::errc() || r.ptr != end) return "not a number";
  return std::string();
}

}  // namespace

namespace {

bool isBlankByte(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlankByte(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlankByte(s.back())) s.remove_suffix(1);
  return s;
}

// The blanks a thousands separator ' ' stands for: a blank, NBSP, U+202F.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  if (s[i] == ' ') return 1;
  if (s.compare(i, 2, "\xC2\xA0") == 0) return 2;
  if (s.compare(i, 3, "\xE2\x80\xAF") == 0) return 3;
  return 0;
}

std::size_t separatorAt(std::string_view s, std::size_t i, char separator) {
  if (separator == ' ') return spaceAt(s, i);
  return s[i] == separator ? 1 : 0;
}

// The cell without its thousands separators into `out`; false where one
// does not stand between groups of three digits of the whole part.
bool withoutThousands(std::string_view s, char separator, char decimal, std::string& out) {
  out.clear();
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) out += s[i++];
  std::size_t run = 0, groups = 0;
  bool lead = true;
  for (; i < s.size(); ++i) {
    const std::size_t n = separatorAt(s, i, separator);
    if (n > 0) {
      if ((lead ? run < 1 || run > 3 : run != 3)) return false;
      lead = false;
      run = 0;
      ++groups;
      i += n - 1;
      continue;
    }
    if (!isDigit(s[i])) break;
    out += s[i];
    ++run;
  }
  if (groups > 0 && run != 3) return false;
  if (groups > 0 && i < s.size() && s[i] != decimal && s[i] != 'e' && s[i] != 'E') return false;
  out.append(s.substr(i));
  return true;
}

const char* const kNaTokens[] = {"#N/A",   "#N/A N/A", "#NA",     "#DIV/0!", "#VALUE!",
                                 "#NUM!",  "#REF!",    "#NAME?",  "#NULL!",  "N/A",
                                 "n/a",    "NA",       "<NA>",    "NULL",    "null",
                                 "1.#IND", "-1.#IND",  "1.#QNAN", "-1.#QNAN", "-NaN",
                                 "-nan",   "None"};

}  // namespace

bool isNaToken(std::string_view cell) {
  for (const char* token : kNaTokens) {
    if (cell == token) return true;
  }
  return false;
}

std::string readCsvNumber(std::string_view cell, char decimal, double& v) {
  NumberFormat format;
  format.decimal = decimal;
  return readCsvNumber(cell, format, v);
}

std::string readCsvNumber(std::string_view cell, const NumberFormat& format, double& v,
                          bool* beyond) {
  const char decimal = format.decimal;
  const char other = decimal == '.' ? ',' : '.';
  // The common cell, a plain number with the file's decimal point, reads at
  // once: thousands separators or a second mark never parse whole. Why it
  // failed is kept for the end, should no other reading explain the cell.
  std::string plain;
  if (format.naValues && !format.naValues->empty() &&
      std::find(format.naValues->begin(), format.naValues->end(), trimmed(cell)) !=
          format.naValues->end()) {
    v = std::numeric_limits<double>::quiet_NaN();
    return plain;
  }
  if (decimal == '.' && format.thousands == 0) {
    plain = parsed(cell, v);
    if (plain.empty()) return plain;
  }
  const std::string_view inner = trimmed(cell);
  if (inner.size() != cell.size()) {
    if (inner.empty()) return "not a number";
    return readCsvNumber(inner, format, v, beyond);
  }
  if (isNaToken(cell) ||
      (format.naValues && std::find(format.naValues->begin(), format.naValues->end(), cell) !=
                              format.naValues->end())) {
    v = std::numeric_limits<double>::quiet_NaN();
    return std::string();
  }
  if (cell == "1.#INF" || cell == "+1.#INF" || cell == "-1.#INF") {
    v = cell[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return std::string();
  }
  std::string grouped;
  if (format.thousands != 0) {
    if (!withoutThousands(cell, format.thousands, decimal, grouped)) return "not a number";
    cell = grouped;
  }
  const bool hasOther = format.thousands != other && cell.find(other) != std::string_view::npos;
  // One decimal mark is a decimal ("1.234"); marks in groups of three
  // around another mark, or twice, are thousands separators.
  for (const char separator : {other, decimal}) {
    if (format.thousands != 0) break;
    const bool twice = cell.find(separator) != cell.rfind(separator);
    if (hasThousands(cell, separator) && (separator == other || twice || hasOther)) {
      return std::string("not a number: thousands separators ('") + separator +
             "') are not read without --thousands " + separator;
    }
  }
  if (hasOther) {
    if (decimal == '.' && looksLikeDecimalComma(cell)) {
      return "not a number: the decimal mark is '.' (--decimal , reads decimal commas)";
    }
    return decimal == ',' ? "not a number: the decimal mark is ','" : "not a number";
  }
  char buffer[72];
  if (cell.size() + 1 > sizeof buffer) return plain.empty() ? "not a number" : plain;
  std::size_t n = 0;
  for (const char c : cell) buffer[n++] = c == ',' ? '.' : c == 'd' || c == 'D' ? 'e' : c;
  if (decimal == '.' && format.thousands == 0 && !hasFortranExponent(cell) && plain != "number out of range") {
    return plain;
  }
  std::string wrong = parsed(std::string_view(buffer, n), v);
  if (wrong == "number out of range" && beyond) {
    // As strtod reads it: infinity above the range, 0 or a subnormal below.
    buffer[n] = '\0';
    v = std::strtod(buffer[0] == '+' ? buffer + 1 : buffer, nullptr);
    *beyond = true;
    return std::string();
  }
  return wrong;
}

std::string trailingUnit(std::string_view cell, const NumberFormat& format,
                         std::string_view& number) {
  std::size_t last = cell.size();
  while (last > 0 && !isDigit(cell[last - 1])) --last;
  if (last == 0 || last == cell.size()) return std::string();
  const std::string_view unit = trimmed(cell.substr(last));
  if (unit.empty() || unit.size() > 16 || std::string_view("+-.,eEdD'\"").find(unit[0]) !=
                                               std::string_view::npos) {
    return std::string();
  }
  number = trimmed(cell.substr(0, last));
  double v;
  if (!readCsvNumber(number, format, v).empty()) return std::string();
  return std::string(unit);
}

namespace {

// A cell of a line looked at, and what it holds.
enum class Holds { Empty, Number, Instant, Unit, Text };

struct Cell {
  std::string text;
  bool quoted = false;
};

struct Line {
  std::size_t index = 0;  // in the lines given
  std::vector<Cell> cells;
  bool trailing = false;  // ends in a delimiter: an empty last cell, unquoted
  bool split = true;
  std::string message;  // why it does not split
  // The widths the line may have: its cells, one fewer with a trailing
  // delimiter.
  bool fits(std::size_t w) const { return cells.size() == w || (trailing && cells.size() == w + 1); }
};

bool isComment(const std::string& line, const CsvLayoutOptions& o, char delimiter) {
  const std::size_t p = line.find_first_not_of(" \t");
  if (p == std::string::npos || o.comment == 0 || line[p] != o.comment) return false;
  if (!o.hashRules) return true;
  std::size_t q = p;
  while (q < line.size() && line[q] != delimiter && !(delimiter == kBlankRuns && line[q] == '\t')) ++q;
  return !isNaToken(trimmed(std::string_view(line).substr(p, q - p)));
}

bool splitLine(std::string text, char delimiter, Line& out) {
  std::vector<CsvCell> cells;
  std::string message;
  out.cells.clear();
  if (!splitCsvLine(&text[0], &text[0] + text.size(), delimiter, cells, message)) {
    out.message = message;
    return false;
  }
  for (const CsvCell& c : cells) out.cells.push_back({std::string(c.text), c.quoted});
  out.trailing = cells.size() > 1 && cells.back().text.empty() && !cells.back().quoted;
  return true;
}

// What the marks of a cell say of the file's decimal mark and thousands
// separator.
struct Marks {
  char decimal = 0;    // surely the decimal mark
  char thousands = 0;  // surely the thousands separator
  char either = 0;     // "1.234": the decimal mark or a thousands separator
};

Marks marksOf(std::string_view s) {
  Marks m;
  s = trimmed(s);
  std::size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (s.size() > 64) return m;
  // The marks, and the runs of digits around them (runs[0] before the
  // first); no heap: the cells looked at are short.
  struct Mark { char c; std::size_t at; };
  struct Marks64 {
    Mark items[64];
    std::size_t n = 0;
    bool empty() const { return n == 0; }
    std::size_t size() const { return n; }
    const Mark& back() const { return items[n - 1]; }
    const Mark* begin() const { return items; }
    const Mark* end() const { return items + n; }
  } marks;
  std::size_t runs[65] = {0};
  std::size_t nruns = 1;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (isDigit(c)) {
      ++runs[nruns - 1];
      continue;
    }
    const std::size_t space = spaceAt(s, i);
    if (c == '.' || c == ',' || c == '\'' || space > 0) {
      marks.items[marks.n++] = {space > 0 ? ' ' : c, i};
      runs[nruns++] = 0;
      i += space > 0 ? space - 1 : 0;
      continue;
    }
    break;
  }
  // What follows may only be an exponent.
  if (i < s.size()) {
    std::size_t k = i;
    if (s[k] != 'e' && s[k] != 'E' && s[k] != 'd' && s[k] != 'D') return m;
    ++k;
    if (k < s.size() && (s[k] == '-' || s[k] == '+')) ++k;
    if (digitsFrom(s, k) == 0 || k + digitsFrom(s, k) != s.size()) return m;
  }
  const bool exponent = i < s.size();
  if (marks.empty()) return m;
  const char last = marks.back().c;
  std::size_t ofLast = 0;
  for (const Mark& k : marks) ofLast += k.c == last ? 1 : 0;
  // The marks before the last kind: one kind, between groups of three.
  char before = 0;
  for (const Mark& k : marks) {
    if (k.c == last) break;
    if (before != 0 && k.c != before) return m;
    before = k.c;
  }
  const bool grouped = [&] {
    // runs[0] is the lead; every run between separators three digits.
    if (runs[0] < 1 || runs[0] > 3) return false;
    const std::size_t separators = before != 0 ? marks.size() - 1 : marks.size();
    for (std::size_t k = 1; k <= separators; ++k) {
      if (runs[k] != 3) return false;
    }
    return true;
  }();
  if (before != 0) {
    if (ofLast != 1 || (last != '.' && last != ',') || !grouped) return m;
    m.thousands = before;
    m.decimal = last;
    return m;
  }
  if (ofLast > 1) {
    if (grouped) m.thousands = last;
    return m;
  }
  if (last == ' ' || last == '\'') {
    if (grouped) m.thousands = last;
    return m;
  }
  if (grouped && !exponent && s[(s[0] == '-' || s[0] == '+') ? 1 : 0] != '0') {
    m.either = last;
  } else {
    m.decimal = last;
  }
  return m;
}

struct Reading {
  NumberFormat format;
  bool ambiguous = false;
  bool mixed = false;  // both marks as decimal marks
  std::size_t line = 0, field = 0;
  std::string cell;
  bool decimalSeen = false, thousandsSeen = false;
};

// The decimal mark and thousands separator the cells show, those given
// kept.
Reading readingOf(const std::vector<const Line*>& lines, char delimiter,
                  const CsvLayoutOptions& o) {
  Reading r;
  std::size_t decimals[2] = {0, 0};  // '.', ','
  char thousands = 0;
  const Line* eitherLine = nullptr;
  const Line* mixedLine = nullptr;
  std::size_t mixedField = 0;
  std::size_t eitherField = 0;
  char either = 0;
  bool eitherBoth = false;
  for (const Line* line : lines) {
    for (std::size_t k = 0; k < line->cells.size(); ++k) {
      const std::string& t = line->cells[k].text;
      if (t.empty() || t.size() > 64) continue;
      const Marks m = marksOf(t);
      char mark = m.decimal;
      // A time of day whose fraction of a second follows a comma.
      if (!mark && t.find(':') != std::string::npos && t.find(',') != std::string::npos &&
          instantFormOf(t, '.') == InstantForm::None && instantFormOf(t, ',') != InstantForm::None) {
        mark = ',';
      }
      if (mark) {
        // The first cell whose mark differs from the first one's.
        if (decimals[0] + decimals[1] > 0 && !decimals[mark == ',' ? 1 : 0] && !mixedLine) {
          mixedLine = line;
          mixedField = k;
        }
        ++decimals[mark == ',' ? 1 : 0];
      }
      if (m.thousands && !thousands) thousands = m.thousands;
      if (m.either) {
        if (either && either != m.either) eitherBoth = true;
        if (!either) {
          either = m.either;
          eitherLine = line;
          eitherField = k;
        }
      }
    }
  }
  char decimal = o.decimal;
  if (!decimal && decimals[0] && decimals[1] && mixedLine) {
    r.mixed = true;
    r.line = mixedLine->index;
    r.field = mixedField;
    r.cell = mixedLine->cells[mixedField].text;
  }
  if (!decimal && (decimals[0] || decimals[1])) decimal = decimals[1] > decimals[0] ? ',' : '.';
  char sep = o.thousandsGiven ? o.thousands : thousands == decimal ? 0 : thousands;
  if (!decimal && (sep == '.' || sep == ',')) decimal = sep == '.' ? ',' : '.';
  if (either) {
    if (decimal) {
      if (either != decimal && !o.thousandsGiven && !sep) sep = either;
    } else if (either == '.' && delimiter == ',' && !eitherBoth) {
      decimal = '.';
    } else {
      r.ambiguous = true;
      r.line = eitherLine->index;
      r.field = eitherField;
      r.cell = eitherLine->cells[eitherField].text;
    }
  }
  r.decimalSeen = decimals[0] || decimals[1];
  r.thousandsSeen = sep != 0;
  r.format.decimal = decimal ? decimal : '.';
  r.format.thousands = sep == r.format.decimal ? 0 : sep;
  r.format.naValues = o.naValues;
  return r;
}

struct Judge {
  const CsvLayoutOptions& o;
  NumberFormat format;
  Holds holds(const std::string& text, std::string* unit = nullptr) const {
    if (trimmed(text).empty()) return Holds::Empty;
    double v;
    if (readCsvNumber(text, format, v, &beyondSeen).empty()) return Holds::Number;
    Instant instant;
    if (!o.dateFormat.empty() && readInstantAs(text, o.dateFormat, instant)) return Holds::Instant;
    if (instantFormOf(text, format.decimal) != InstantForm::None) return Holds::Instant;
    std::string_view number;
    const std::string u = trailingUnit(text, format, number);
    if (!u.empty()) {
      if (unit) *unit = u;
      return Holds::Unit;
    }
    return Holds::Text;
  }
  mutable bool beyondSeen = false;
};

struct Kind {
  Holds holds = Holds::Empty;  // Empty: not known yet
  std::string unit;
};

bool looksNumber(std::string_view text) {
  bool digit = false;
  for (const char c : text) {
    if (isDigit(c)) {
      digit = true;
    } else if (std::string_view("+-.,eEdD ").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return digit;
}

// Whether a line reads as data of the columns' kinds, with one value at
// least.
bool isData(const Line& line, const std::vector<Kind>& kinds, const Judge& judge,
            long* values = nullptr) {
  bool value = false, fits = true;
  for (std::size_t k = 0; k < kinds.size() && k < line.cells.size(); ++k) {
    std::string unit;
    const Holds h = judge.holds(line.cells[k].text, &unit);
    const Kind& kind = kinds[k];
    if (h == Holds::Empty) continue;
    if (values && h != Holds::Text) ++*values;
    if (kind.holds == Holds::Text || kind.holds == Holds::Empty) {
      value = value || (kind.holds == Holds::Empty && h != Holds::Text);
      continue;
    }
    if (h != kind.holds || (h == Holds::Unit && unit != kind.unit)) {
      if (!values) return false;
      fits = false;
    }
    value = true;
  }
  return value && fits;
}

std::vector<Kind> kindsOf(const std::vector<const Line*>& rows, std::size_t from,
                          std::size_t width, const Judge& judge) {
  std::vector<Kind> kinds(width);
  for (std::size_t k = 0; k < width; ++k) {
    for (std::size_t r = from; r < rows.size(); ++r) {
      if (k >= rows[r]->cells.size()) continue;
      const std::string& text = rows[r]->cells[k].text;
      kinds[k].holds = judge.holds(text, &kinds[k].unit);
      if (kinds[k].holds == Holds::Text && looksNumber(trimmed(text))) kinds[k].holds = Holds::Number;
      if (kinds[k].holds != Holds::Empty) break;
    }
  }
  return kinds;
}

// The kinds of the columns at the end of the table: of each, the value
// nearest to the end among the last three lines (one of them may be cut
// short, or a units row), else text.
std::vector<Kind> lastKinds(const std::vector<const Line*>& rows, std::size_t end,
                            std::size_t width, const Judge& judge) {
  std::vector<Kind> kinds(width);
  for (std::size_t k = 0; k < width; ++k) {
    for (std::size_t r = end; r > 0 && r + 3 > end; --r) {
      if (k >= rows[r - 1]->cells.size()) continue;
      Kind kind;
      kind.holds = judge.holds(rows[r - 1]->cells[k].text, &kind.unit);
      if (kind.holds == Holds::Empty) continue;
      if (kind.holds != Holds::Text) {
        kinds[k] = kind;
        break;
      }
      if (kinds[k].holds == Holds::Empty) kinds[k] = kind;
    }
  }
  return kinds;
}

struct Candidate {
  char delimiter = ',';
  bool valid = false;
  std::size_t width = 0;
  long badRows = 0, textColumns = 0, values = 0, covered = 0;
  CsvLayout layout;
  std::string why;  // why not valid
  bool splitFailure = false;
  bool better(const Candidate& o) const {
    if ((values > 0) != (o.values > 0)) return values > 0;
    const bool clean = valid && badRows == 0, otherClean = o.valid && o.badRows == 0;
    if (clean != otherClean) return clean;
    if ((width >= 2) != (o.width >= 2)) return width >= 2;
    if (valid != o.valid) return valid;
    if ((width >= 2) != (o.width >= 2)) return width >= 2;
    const bool p = !layout.problem.empty(), q = !o.layout.problem.empty();
    if (p != q) return !p;
    if (badRows != o.badRows) return badRows < o.badRows;
    if (textColumns != o.textColumns) return textColumns < o.textColumns;
    if (covered != o.covered) return covered > o.covered;
    return values > o.values;
  }
};

std::string lineText(std::size_t index) { return std::to_string(index + 1); }

Candidate tryDelimiter(const std::vector<std::string>& lines, char d, const CsvLayoutOptions& o) {
  Candidate c;
  c.delimiter = d;
  c.layout.dialect.delimiter = d;
  std::vector<Line> all(lines.size());
  std::vector<const Line*> content;
  std::vector<bool> comment(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    all[i].index = i;
    if (lines[i].find_first_not_of(" \t") == std::string::npos) continue;
    if (isComment(lines[i], o, d)) {
      comment[i] = true;
      continue;
    }
    all[i].split = splitLine(lines[i], d, all[i]);
    content.push_back(&all[i]);
  }
  if (content.empty()) {
    c.valid = true;
    return c;
  }
  // The table: the lines from the end up that split into the same number
  // of cells; a last line with fewer stays out of the count.
  std::size_t end = content.size();
  if (o.complete && end >= 2 && content[end - 1]->split &&
      content[end - 1]->cells.size() < content[end - 2]->cells.size() &&
      (end < 3 || content[end - 2]->cells.size() == content[end - 3]->cells.size())) {
    --end;
  }
  std::size_t top = end;
  std::size_t width = 0;
  {
    std::size_t lo = 0, hi = std::size_t(-1);  // the widths all lines so far allow
    while (top > 0) {
      const Line& l = *content[top - 1];
      if (!l.split) break;
      const std::size_t a = l.trailing ? l.cells.size() - 1 : l.cells.size();
      const std::size_t nlo = std::max(lo, a), nhi = std::min(hi, l.cells.size());
      if (nlo > nhi) break;
      lo = nlo;
      hi = nhi;
      --top;
    }
    width = lo;
  }
  c.width = width;
  if (top == end) {
    c.why = lineText(content[end - 1]->index) + ": " + content[end - 1]->message;
    c.splitFailure = true;
    return c;
  }
  std::vector<const Line*> table(content.begin() + long(top), content.end());
  const Reading reading = readingOf(table, d, o);
  Judge judge{o, reading.format};
  c.layout.dialect.decimal = reading.format.decimal;
  c.layout.dialect.thousands = reading.format.thousands;
  c.layout.width = width;
  const std::size_t rows = end - top;  // the table but a short last line
  // The kinds the lines at the end show; the first line that reads as
  // data of them starts the data.
  std::vector<Kind> kinds = lastKinds(table, rows, width, judge);
  std::size_t first = rows;
  for (std::size_t r = 0; r < rows; ++r) {
    if (isData(*table[r], kinds, judge)) {
      first = r;
      break;
    }
  }
  if (o.headerFixed) first = std::min<std::size_t>(first, o.noHeader ? 0 : 1);
  if (first < rows) kinds = kindsOf(table, first, width, judge);
  for (std::size_t r = first; r < table.size(); ++r) {
    const bool data = isData(*table[r], kinds, judge, &c.values);
    c.badRows += data || (r + 1 == table.size() && r >= rows) ? 0 : 1;
  }
  for (const Kind& k : kinds) c.textColumns += k.holds == Holds::Text ? 1 : 0;
  // One column is read only where no line but numbers holds another
  // delimiter ("a,b" over "2,3" is no column of decimal commas).
  for (std::size_t r = 0; width == 1 && r < table.size(); ++r) {
    const std::string& t = table[r]->cells.empty() ? std::string() : table[r]->cells[0].text;
    if (judge.holds(t) == Holds::Number) continue;
    if (t.find_first_of(",;\t|") != std::string::npos) ++c.badRows;
  }
  c.covered = long(rows);
  if (reading.mixed && first < rows) {
    c.layout.problem = lineText(reading.line) + ": field " + std::to_string(reading.field + 1) +
                       " (\"" + reading.cell + "\"): numbers with both '.' and ',' as the "
                       "decimal mark; --decimal says which";
  } else if (reading.ambiguous && first < rows && !o.decimal && !o.thousandsGiven) {
    const char mark = reading.cell.find('.') != std::string::npos ? '.' : ',';
    std::string as_decimal = reading.cell, as_thousands = reading.cell;
    as_decimal.erase(std::remove(as_decimal.begin(), as_decimal.end(), mark == '.' ? ',' : '.'),
                     as_decimal.end());
    as_thousands.erase(std::remove(as_thousands.begin(), as_thousands.end(), mark),
                       as_thousands.end());
    std::replace(as_decimal.begin(), as_decimal.end(), ',', '.');
    c.layout.problem = lineText(reading.line) + ": field " + std::to_string(reading.field + 1) +
                       " (\"" + reading.cell + "\"): reads as " + as_decimal +
                       " with the decimal mark '" + mark + "' or as " + as_thousands +
                       " with the thousands separator '" + mark +
                       "'; --decimal " + mark + " or --thousands " + mark + " says which";
  }
  c.layout.decimalGuessed = !o.decimal;
  c.layout.thousandsGuessed = !o.thousandsGiven && reading.format.thousands != 0;
  // Where the header is.
  CsvLayout& layout = c.layout;
  c.valid = true;
  if (o.headerFixed) {
    if (o.noHeader) {
      layout.firstData = content[0]->index;
      return c;
    }
    layout.header = content[0]->index;
    const bool units = content.size() > 1 &&
                       (o.unitsRow || (!o.noUnitsRow && top == 0 && first >= 2));
    if (units) layout.units = content[1]->index;
    const std::size_t data = units ? 2 : 1;
    layout.firstData = data < content.size() ? content[data]->index : kNone;
    return c;
  }
  if (first == rows) {  // no data: the first line of the table names the columns
    layout.header = table[0]->index;
    if (o.unitsRow && rows > 1) layout.units = table[1]->index;
    return c;
  }
  std::size_t header = kNone, units = kNone;
  if (first == 0) {
    // A comment line right above the data may be its header.
    std::size_t above = table[0]->index;
    while (above > 0 && lines[above - 1].find_first_not_of(" \t") == std::string::npos) --above;
    if (above > 0 && comment[above - 1] && o.hashRules) {
      std::string text = lines[above - 1];
      text.erase(0, text.find_first_not_of(" \t#"));
      Line hash;
      if (splitLine(text, d, hash) && hash.fits(width) && !isData(hash, kinds, judge)) {
        layout.header = above - 1;
        layout.hashHeader = true;
        layout.firstData = table[0]->index;
        return c;
      }
    }
    if (top != 0) {
      c.valid = false;
      const Line& l = *content[top - 1];
      c.splitFailure = !l.split;
      c.why = lineText(l.index) + ": " +
              (l.split ? std::to_string(l.cells.size()) +
                             (l.cells.size() == 1 ? " field" : " fields") +
                             " where the lines below it have " + std::to_string(width)
                       : l.message);
      return c;
    }
    if (o.unitsRow) {
      c.valid = false;
      c.why = lineText(table[0]->index) + ": no header found above the row given as units";
      return c;
    }
    layout.headerless = true;
    layout.firstData = table[0]->index;
    return c;
  }
  // The lines above the data: a preamble of the table's width (lines with
  // values), the header, and a units row.
  // A line with a value where the columns below hold values is no header
  // and no units row (whose "1" is a unit): it and those above it are a
  // preamble, of a table without a header where none is left.
  std::size_t start = 0;
  for (std::size_t r = 0; r < first; ++r) {
    for (std::size_t k = 0; k < width && k < table[r]->cells.size(); ++k) {
      const std::string& t = table[r]->cells[k].text;
      const Holds h = judge.holds(t);
      if (kinds[k].holds != Holds::Text && (h == Holds::Number || h == Holds::Instant) &&
          !(r + 1 == first && r > 0 && trimmed(t) == "1")) {
        start = r + 1;
      }
    }
  }
  if (start == first && !o.unitsRow) {
    layout.headerless = true;
    layout.firstData = table[first]->index;
    return c;
  }
  const std::size_t left = first - start;
  bool unitsLike = true;
  for (std::size_t k = 0; k < table[first - 1]->cells.size() && k < width; ++k) {
    const std::string& u = table[first - 1]->cells[k].text;
    const bool bracketed = u.size() >= 2 && (u[0] == '[' || u[0] == '(');
    if (kinds[k].holds != Holds::Text && u.size() > 10 && !bracketed) unitsLike = false;
  }
  if (o.noUnitsRow || left <= 1) {
    header = table[first - 1]->index;
  } else if (o.unitsRow || left == 2 || unitsLike) {
    header = table[first - 2]->index;
    units = table[first - 1]->index;
  } else {
    header = table[first - 1]->index;
  }
  if (o.unitsRow && left <= 1) {
    units = table[first]->index;
    layout.firstData = first + 1 < table.size() ? table[first + 1]->index : kNone;
  } else {
    layout.firstData = table[first]->index;
  }
  layout.header = header;
  layout.units = units;
  return c;
}

}  // namespace

CsvLayout analyzeCsv(const std::vector<std::string>& lines, const CsvLayoutOptions& o) {
  // A delimiter that no line holds, or only one of many, splits nothing:
  // it is tried only when those the lines hold read no clean table.
  std::vector<char> first = {','}, later;
  if (o.delimiter) {
    first = {o.delimiter};
  } else {
    std::size_t content = 0;
    std::size_t holding[4] = {0, 0, 0, 0};
    const char others[4] = {';', '\t', '|', kBlankRuns};
    for (const std::string& line : lines) {
      const std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos) continue;
      ++content;
      for (int k = 0; k < 4; ++k) {
        const bool has = k == 3 ? line.find_first_of(" \t", start) != std::string::npos
                                : line.find(others[k]) != std::string::npos;
        holding[k] += has ? 1 : 0;
      }
    }
    for (int k = 0; k < 4; ++k) {
      const bool held = holding[k] > 1 || (holding[k] == 1 && content < 3);
      (held ? first : later).push_back(others[k]);
    }
  }
  Candidate best;
  bool any = false;
  for (const std::vector<char>* round : {&first, &later}) {
    if (any && best.valid && best.badRows == 0 && best.values > 0 && best.layout.problem.empty()) {
      break;
    }
    for (const char d : *round) {
      Candidate c = tryDelimiter(lines, d, o);
      if (!any || c.better(best)) best = std::move(c);
      any = true;
    }
  }
  if (!best.valid) {
    best.layout.problem = best.why;
    if (!best.splitFailure) {
      best.layout.problem += "; --skip-rows N starts the table after line N" +
                             std::string(o.delimiter ? "" : ", --delimiter sets the delimiter");
    }
  }
  return best.layout;
}

char detectDelimiter(const std::vector<std::string>& lines) {
  return analyzeCsv(lines, CsvLayoutOptions()).dialect.delimiter;
}

char detectDecimal(const std::vector<std::string>& lines, char delimiter) {
  CsvLayoutOptions o;
  o.delimiter = delimiter;
  return analyzeCsv(lines, o).dialect.decimal;
}

char delimiterOf(std::string_view option) {
  if (option == "tab") return '\t';
  if (option == "space") return kBlankRuns;
  if (option.size() != 1 || option[0] == '"' || option[0] == '\n' || option[0] == '\r' ||
      option[0] == '\0') {
    return 0;
  }
  return option[0];
}

char thousandsOf(std::string_view option) {
  if (option == "space" || option == " ") return ' ';
  if (option == "." || option == "," || option == "'") return option[0];
  return 0;
}

}  // namespace kts_tool
