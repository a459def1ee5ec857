// The dialect of a CSV file: its delimiter and decimal mark, given on the
// command line or guessed from its first lines, and its numbers read in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kts_tool {

struct CsvDialect {
  char delimiter = ',';  // ',', ';', '\t' or kBlankRuns
  char decimal = '.';    // '.' or ','
};

// Reads the whole cell as a number whose decimal mark is `decimal`; a
// leading '+' is allowed, and so are "nan", "inf" and exponents, also
// Fortran's ("1.0D+03", "2.5d-1"). A number
// with thousands separators ("1,234.5", "1.234,5") is refused, never read
// as decimals. Returns an empty text on success, else what is wrong
// ("not a number", "number out of range", ...).
std::string readCsvNumber(std::string_view cell, char decimal, double& v);

// The delimiter that splits `lines` (the header, then data lines) into the
// same number of cells on every line, several cells where it can; of
// several such, the one that gives the most cells that are numbers or
// instants (',',
// then ';', tab, runs of blanks on a tie). Text inside quotes does not
// count. A single column gives ','.
char detectDelimiter(const std::vector<std::string>& lines);

// ',' when the delimiter is ';' and a cell of the data lines (all but the
// first) looks like "1,5" or "12:00:00,5"; else '.'.
char detectDecimal(const std::vector<std::string>& lines, char delimiter);

// The delimiter of a --delimiter value (",", ";", "tab", "space"), or 0.
char delimiterOf(std::string_view option);

}  // namespace kts_tool
