// The file of awkward names that to-mat and to-xlsx are read back with:
// names with blanks, '/', leading digits and '_', a keyword, non-ASCII,
// 100 characters and characters beyond the BMP, values at the edges of a
// double and of Excel's range, an empty series. And the readers' JSON and
// the errors both commands share.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kts_test {

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kDblMax = std::numeric_limits<double>::max();
const double kExcelMax = 9.99999999999999E+307;  // Excel's largest number


// One series of the awkward file: its names, the identifier path to-mat
// gives it, and its values.
struct Series {
  std::string subcase, datatype, request, component;
  std::string path;
  std::vector<double> values;
};


const std::string kLongA(100, 'a');
const std::string kLongB = std::string(99, 'a') + "b";
const std::string kLongS(100, 'S');
const std::string kBeyondBmp = "\xF0\x9F\x93\x88 \xF0\x9D\x9C\x8E";  // chart, sigma

// Names with blanks, '/', leading digits and '_', a keyword, non-ASCII
// (UTF-8 and a Latin-1 byte string), names of 100 characters, and names
// that map to one identifier at every level.
std::vector<Series> awkwardSeries();
// Writes `series` into the file `name` of the test's folder, a subcase per
// run of equal subcase names; returns its path.
std::string writeSeries(const std::string& name, const std::vector<Series>& series);
// A latin-1 byte string as the UTF-8 text a MAT or XLSX reader shows.
std::string shownName(const std::string& name);
// The field at a dotted path of the variables scipy read.
const nlohmann::json* field(const nlohmann::json& variables, const std::string& path);

// Runs `script` with the system's Python on `path`: its JSON, or null with
// `status` 77 when the module it needs is missing.
nlohmann::json readWithPython(const char* script, const std::string& path, int& status);

// The errors every export shares with the other readers, for `command`: a
// missing input, a selection that matches nothing, a damaged file under
// --strict, an output that cannot be created; none leaves an output
// behind; without --strict the damaged subcase is skipped with a warning.
void expectExportErrors(const std::string& command);

}  // namespace kts_test
