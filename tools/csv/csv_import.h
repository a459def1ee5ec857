// CSV files into the subcases of a Writer: the dialect, header, units row
// and column kinds read from each file, its columns handed to the Writer as
// components under one datatype and request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qsn {
namespace kts {
class Writer;
}
}  // namespace qsn

namespace kts_tool {

struct CsvImportOptions {
  std::string output;
  std::string datatype = "CSV";
  std::string request = "Columns";
  std::string subcase;  // only with a single input; else the stem names it
  std::vector<std::string> inputs;  // "-" for standard input
  std::string delimiter;  // a single byte, "tab" or "space"; empty: detected per file
  std::string decimal;    // "." or ","; empty: detected per file
  std::string thousands;  // ".", ",", "'" or "space"; empty: detected per file
  std::vector<std::string> naValues;  // cells read as NaN beside the spreadsheets' own
  std::string comment;    // a single byte; empty: the rules of '#' lines
  bool strict = false;    // a short or cut-short last line refuses the file
  uint64_t skipRows = 0;  // physical lines before the header
  bool noHeader = false;  // columns named col1, col2, ...
  bool unitsRow = false;  // the row under the header holds units
  bool dropUnits = false;
  std::string indexCol;   // number (1-based) or name of the abscissa column
  bool missingNan = false;  // every empty cell is NaN, also at a column's end
  bool missingEnd = false;  // an empty cell ends its column; no value may follow
  bool noUnitsRow = false;  // the row under the header is data, never units
  bool textError = false;   // a text column refuses the file rather than being left out
  bool timeEpoch = false;   // instants in seconds from 1970-01-01T00:00:00Z, not the first row's
  std::string dateFormat;   // strptime's letters and %f; empty: the forms known
  bool strictNames = false;  // a repeated column name refuses the file
};

// Reads CSV files, one at a time, into the Writer's current subcase.
class CsvImport {
 public:
  CsvImport(const CsvImportOptions& options, qsn::kts::Writer& writer);
  ~CsvImport();
  CsvImport(const CsvImport&) = delete;
  CsvImport& operator=(const CsvImport&) = delete;
  // Reads one input ("-": standard input); returns the exit status, with
  // the reason on standard error.
  int importFile(const std::string& input);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A name in the import's messages: quoted, cut after 40 bytes.
std::string csvShown(std::string_view text);
// An input as the import's messages name it, "IN.csv:LINE: ..." (unlike the
// readers' displayName, standard input is "<stdin>" here, as compilers
// write it).
std::string csvInputName(const std::string& path);

}  // namespace kts_tool
