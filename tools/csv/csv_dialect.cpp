#include "csv/csv_dialect.h"

#include <charconv>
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

// A time of day whose fraction of a second follows a comma ("12:00:00,5").
bool hasCommaFraction(std::string_view s) {
  const std::size_t comma = s.rfind(',');
  return comma != std::string_view::npos && comma >= 3 && s[comma - 3] == ':' &&
         instantFormOf(s, ',') != InstantForm::None;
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

// The cells of the lines that are not blank; a line that does not split
// has none.
struct Row {
  std::vector<std::string> cells;
  bool trailing = false;  // ends in a delimiter: an empty last cell, unquoted
  // The cells with and without a trailing delimiter match the other's.
  bool matches(const Row& o) const {
    const std::size_t a = cells.size(), b = o.cells.size();
    return a == b || (trailing && a - 1 == b) || (o.trailing && a == b - 1);
  }
};

std::vector<Row> split(const std::vector<std::string>& lines, char delimiter) {
  std::vector<Row> rows;
  std::vector<CsvCell> cells;
  std::string message;
  for (std::string line : lines) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    rows.emplace_back();
    if (!splitCsvLine(&line[0], &line[0] + line.size(), delimiter, cells, message)) continue;
    for (const CsvCell& c : cells) rows.back().cells.emplace_back(c.text);
    rows.back().trailing = cells.size() > 1 && cells.back().text.empty() && !cells.back().quoted;
  }
  return rows;
}

}  // namespace

std::string readCsvNumber(std::string_view cell, char decimal, double& v) {
  const char other = decimal == '.' ? ',' : '.';
  const bool hasOther = cell.find(other) != std::string_view::npos;
  // The common cell, a plain number with the file's decimal point, reads at
  // once: thousands separators or a second mark never parse whole. Why it
  // failed is kept for the end, should no other reading explain the cell.
  std::string plain;
  if (decimal == '.' && !hasOther) {
    plain = parsed(cell, v);
    if (plain.empty()) return plain;
  }
  // One decimal mark is a decimal ("1.234"); marks in groups of three
  // around another mark, or twice, are thousands separators.
  for (const char separator : {other, decimal}) {
    const bool twice = cell.find(separator) != cell.rfind(separator);
    if (hasThousands(cell, separator) && (separator == other || twice || hasOther)) {
      return std::string("not a number: thousands separators ('") + separator +
             "') are not read";
    }
  }
  if (hasOther) {
    if (decimal == '.' && looksLikeDecimalComma(cell)) {
      return "not a number: the decimal mark is '.' (--decimal , reads decimal commas)";
    }
    return decimal == ',' ? "not a number: the decimal mark is ','" : "not a number";
  }
  if (decimal == '.' && !hasFortranExponent(cell)) return plain;
  char buffer[64];
  if (cell.size() > sizeof buffer) return "not a number";
  std::size_t n = 0;
  for (const char c : cell) buffer[n++] = c == ',' ? '.' : c == 'd' || c == 'D' ? 'e' : c;
  return parsed(std::string_view(buffer, n), v);
}

char detectDelimiter(const std::vector<std::string>& lines) {
  const char kCandidates[] = {',', ';', '\t', kBlankRuns};
  char best = ',';
  long bestScore = -1;
  for (const char d : kCandidates) {
    const std::vector<Row> rows = split(lines, d);
    if (rows.empty() || rows[0].cells.size() - (rows[0].trailing ? 1 : 0) < 2) continue;
    if (d == kBlankRuns && rows.size() < 2) continue;  // a header of words alone says little
    bool same = true;
    long numbers = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      same = same && rows[r].matches(rows[0]);
      for (const std::string& cell : rows[r].cells) {
        double v;
        const bool number = readCsvNumber(cell, '.', v).empty() ||
                            (d != ',' && readCsvNumber(cell, ',', v).empty()) ||
                            instantFormOf(cell, d == ',' ? '.' : ',') != InstantForm::None;
        numbers += number && r > 0 ? 1 : 0;
      }
    }
    if (same && numbers > bestScore) {
      best = d;
      bestScore = numbers;
    }
  }
  // A single column of decimal commas: the commas split the data lines but
  // not the header, and no ';' is there to split anything.
  if (bestScore < 0 && !lines.empty()) {
    const std::vector<Row> rows = split(lines, ';');
    bool single = !rows.empty(), commas = false;
    for (std::size_t r = 0; r < rows.size() && single; ++r) {
      single = rows[r].cells.size() == 1;  // none where the line does not split
      commas = commas || (single && r > 0 && looksLikeDecimalComma(rows[r].cells[0]));
    }
    if (single && commas) return ';';
  }
  return best;
}

char detectDecimal(const std::vector<std::string>& lines, char delimiter) {
  if (delimiter != ';') return '.';
  const std::vector<Row> rows = split(lines, delimiter);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    for (const std::string& cell : rows[r].cells) {
      if (looksLikeDecimalComma(cell) || hasCommaFraction(cell)) return ',';
    }
  }
  return '.';
}

char delimiterOf(std::string_view option) {
  if (option == "," || option == ";") return option[0];
  if (option == "tab" || option == "\t") return '\t';
  if (option == "space") return kBlankRuns;
  return 0;
}

}  // namespace kts_tool
