// The dialect of a CSV file: its delimiter, decimal mark and thousands
// separator, where its header, units row and data lines are, and its
// numbers read in it. What is not given on the command line is guessed from
// the first lines; a guess is taken only where it reads them all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kts_tool {

// How numbers are written: the decimal mark ('.' or ','), the thousands
// separator (0: none; '.', ',', '\'', or ' ' for a blank, NBSP and
// U+202F), and the cells read as NaN beside the spreadsheets' own.
struct NumberFormat {
  char decimal = '.';
  char thousands = 0;
  const std::vector<std::string>* naValues = nullptr;
};

struct CsvDialect {
  char delimiter = ',';  // any byte but a quote or a line end, or kBlankRuns
  char decimal = '.';    // '.' or ','
  char thousands = 0;
};

// A value spreadsheets and pandas write for a missing or failed number
// ("#N/A", "NA", "1.#IND", ...), read as NaN.
bool isNaToken(std::string_view cell);

// Reads the whole cell as a number written in `format`; blanks around it, a
// leading '+', "nan", "inf", exponents (also Fortran's "1.0D+03"), the NA
// values and Excel's infinities ("1.#INF") are read. A number beyond the
// range of a double reads as strtod reads it (infinity or 0), with
// `*beyond` set when given, else refused. Returns an empty text on success,
// else what is wrong ("not a number", ...).
std::string readCsvNumber(std::string_view cell, const NumberFormat& format, double& v,
                          bool* beyond = nullptr);
std::string readCsvNumber(std::string_view cell, char decimal, double& v);

// A number followed by a unit ("12.5%", "+1.2E-03 VDC", "5 kN"): the unit,
// and the number's text in `number`; empty when the cell is none.
std::string trailingUnit(std::string_view cell, const NumberFormat& format,
                         std::string_view& number);

// What the first lines of a file (after a sep= line and --skip-rows) say,
// indices into them; kNone where there is none.
constexpr std::size_t kNone = std::size_t(-1);
struct CsvLayout {
  CsvDialect dialect;
  std::size_t header = kNone;     // the line of the column names
  std::size_t units = kNone;      // the line of units
  std::size_t firstData = kNone;  // the first data line
  std::size_t width = 0;          // cells of a data line
  bool hashHeader = false;        // the header is a comment line ("# Time,Force")
  bool headerless = false;        // no header found: col1, col2, ...
  bool decimalGuessed = false, thousandsGuessed = false;
  // Where the guess failed: "LINE: what; option"; LINE counted from 1 in
  // the lines given.
  std::string problem;
};

struct CsvLayoutOptions {
  char delimiter = 0;  // 0: guessed
  char decimal = 0;
  char thousands = 0;
  bool thousandsGiven = false;
  bool headerFixed = false;  // --skip-rows or --no-header: the header is the first line
  bool noHeader = false;
  bool unitsRow = false, noUnitsRow = false;
  char comment = '#';
  bool hashRules = true;  // '#' not given: the rules of '#' lines
  std::string dateFormat;
  const std::vector<std::string>* naValues = nullptr;
  bool complete = false;  // the lines are the whole file
};

CsvLayout analyzeCsv(const std::vector<std::string>& lines, const CsvLayoutOptions& options);

// The delimiter and decimal mark analyzeCsv guesses from `lines`.
char detectDelimiter(const std::vector<std::string>& lines);
char detectDecimal(const std::vector<std::string>& lines, char delimiter);

// The delimiter of a --delimiter value (any single byte but a quote or a
// line end, "tab", "space"), or 0.
char delimiterOf(std::string_view option);
// The separator of a --thousands value (". , ' space"), or 0.
char thousandsOf(std::string_view option);

}  // namespace kts_tool
