// `kts to-mat` and `kts to-xlsx`, read back by the programs engineers open
// them with: scipy.io.loadmat (tests/mat_values.py) and GNU Octave for the
// MAT file, openpyxl (tests/xlsx_values.py) for the workbook. A file of
// awkward names shows the identifiers and sheet names they become, and that
// every original name and every value survives.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "kts_io/Reader.h"
#include "kts_io/Writer.h"
#include "roundtrip_model.h"
#include "tool_run.h"

namespace {

using kts_test::bitsHex;
using kts_test::runKts;
using kts_test::tempPath;
using kts_test::ToolRun;
using nlohmann::json;

class ToolOfficeTest : public kts_test::LibraryTest {};

// Runs `script` with the system's Python on `path`: its JSON, or null with
// `status` 77 when the module it needs is missing.
json readWithPython(const char* script, const std::string& path, int& status) {
  const ToolRun run = kts_test::runProgram({OFFICE_PYTHON, script, path});
  status = run.status;
  if (status != 0) return json();
  return json::parse(run.out);
}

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
std::vector<Series> awkwardSeries() {
  struct Component {
    std::string name, id;
  };
  const std::vector<Component> components = {
      {"X", "X"},         {"x y", "x_y"},       {"x/y", "x_y_2"},     {"x_y_2", "x_y_2_2"},
      {"1st", "x1st"},    {"_u", "x_u"},        {"\xC3\xA9", "x_"},   {"\xE9t\xE9", "x_t_"},
      {"for", "xfor"},    {kLongA, std::string(63, 'a')},
      {kLongB, std::string(61, 'a') + "_2"}};
  std::vector<Series> out;
  double next = 0.1;
  for (const auto& [request, requestId] :
       std::vector<std::pair<std::string, std::string>>{{"Node 1", "Node_1"},
                                                        {"Node/1", "Node_1_2"}}) {
    for (const Component& c : components) {
      out.push_back({"Load 1", "Displacement", request, c.name,
                     "Load_1.Displacement." + requestId + "." + c.id,
                     {next, -0.0, 5e-324, 1.0 / 3.0, 1e300 * next, kInf, -kInf, kDblMax, -kDblMax,
                      kExcelMax, std::nextafter(kExcelMax, kInf)}});
      next += 1.0;
    }
  }
  out.push_back({"Load 1", "\xCE\x94 stress", "R", "v", "Load_1.x__stress.R.v", {kNan, 2.5}});
  for (const auto& [subcase, id] : std::vector<std::pair<std::string, std::string>>{
           {"Load/1", "Load_1_2"}, {"kts_names", "kts_names_2"},
           {kLongS, std::string(63, 'S')}, {"2nd run", "x2nd_run"}}) {
    out.push_back({subcase, "\xCE\x94 stress", "R", "v", id + ".x__stress.R.v", {next++}});
  }
  // An empty series is a 0x1 column; characters beyond the BMP (two UTF-16
  // units each) in a name.
  out.push_back({"2nd run", "\xCE\x94 stress", "R", "w", "x2nd_run.x__stress.R.w", {}});
  out.push_back({"2nd run", "\xCE\x94 stress", "R", kBeyondBmp, "x2nd_run.x__stress.R.x___",
                 {4.5}});
  return out;
}

std::string writeSeries(const std::string& name, const std::vector<Series>& series) {
  const std::string path = tempPath(name);
  kts_test::RoundTrip w(path);
  std::vector<std::string> subcases;
  for (const Series& s : series) {
    if (subcases.empty() || subcases.back() != s.subcase) subcases.push_back(s.subcase);
  }
  for (const std::string& s : subcases) w.declare(s, s);
  std::string open = series.front().subcase;
  for (const Series& s : series) {
    if (s.subcase != open) {
      w.close();
      open = s.subcase;
    }
    w.write(s.datatype, s.request, s.component, s.values);
  }
  w.close();
  w.finish();
  return path;
}

// A latin-1 byte string as the UTF-8 text a MAT or XLSX reader shows.
std::string shownName(const std::string& name) {
  return name == "\xE9t\xE9" ? "\xC3\xA9t\xC3\xA9" : name;
}

// The field at a dotted path of the variables scipy read.
const json* field(const json& variables, const std::string& path) {
  const json* node = &variables;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string name = path.substr(start, dot - start);
    if (!node->contains(name)) return nullptr;
    node = &(*node)[name];
    if (dot == std::string::npos) return node;
    start = dot + 1;
  }
}

#ifdef KTS_IO_HAVE_MATIO

// MAT 5 through scipy, MAT 7.3 through h5py: every name (in kts_names and
// kts_names_utf8) and every value bit for bit, empty series as 0x1.
TEST_F(ToolOfficeTest, MatReadsBackThroughScipy) {
  const std::vector<Series> series = awkwardSeries();
  const std::string in = writeSeries("awkward " + kBeyondBmp + ".kts", series);
  const std::string file = std::filesystem::u8path(in).filename().u8string();
  for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
           {}, {"--compress"}, {"--v73"}, {"--v73", "--compress"}}) {
    const bool v73 = !flags.empty() && flags[0] == "--v73";
    SCOPED_TRACE(flags.empty() ? "MAT 5" : flags.back());
    const std::string out = tempPath("awkward.mat");
    std::vector<std::string> args = {"to-mat", in, out};
    args.insert(args.end(), flags.begin(), flags.end());
    const ToolRun run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    int status = 0;
    const json mat = readWithPython(MAT_READER, out, status);
    if (status == 77) {
      GTEST_SKIP() << "no scipy or h5py for " << OFFICE_PYTHON << " (python3-scipy python3-h5py)";
    }
    ASSERT_EQ(status, 0);
    const std::string header = v73 ? "MATLAB 7.3" : "MATLAB 5.0";
    EXPECT_EQ(mat["header"].get<std::string>().rfind(header + " MAT-file, written by kts ", 0),
              0u);
    EXPECT_EQ(mat["source"], json({{"file", file}, {"file_utf8", file}, {"version", "10.01"}}));
    EXPECT_EQ(mat["order"].size(), 8u);  // five subcases, kts_source, kts_names(_utf8)
    if (v73) {
      EXPECT_EQ(mat["empty_marks"], json::array());
    }
    ASSERT_EQ(mat["names"].size(), series.size());
    ASSERT_EQ(mat["names_utf8"].size(), series.size());
    for (std::size_t k = 0; k < series.size(); ++k) {
      const Series& s = series[k];
      SCOPED_TRACE(s.path);
      const json names = {s.path, s.subcase, s.datatype, s.request, shownName(s.component)};
      EXPECT_EQ(mat["names"][k], names);
      EXPECT_EQ(mat["names_utf8"][k], names);
      const json* column = field(mat["variables"], s.path);
      ASSERT_NE(column, nullptr);
      EXPECT_EQ((*column)["shape"], json({s.values.size(), 1}));
      std::vector<std::string> bits;
      for (const double v : s.values) bits.push_back(bitsHex(v));
      EXPECT_EQ((*column)["bits"], json(bits));
    }
  }
}

// Octave loads both versions without a warning: a value by its field path,
// an empty series as 0x1, a name beyond the BMP exactly from its UTF-8
// bytes, and the source's name.
TEST_F(ToolOfficeTest, OctaveLoadsAFieldPath) {
  if (std::string(OCTAVE).empty()) GTEST_SKIP() << "octave is not installed (octave)";
  const std::vector<Series> series = awkwardSeries();
  const std::string in = writeSeries("awkward " + kBeyondBmp + ".kts", series);
  // Row 14: the third component of the second request; the last row: the
  // name beyond the BMP.
  ASSERT_EQ(series[13].path, "Load_1.Displacement.Node_1_2.x_y_2");
  ASSERT_EQ(series.back().component, kBeyondBmp);
  const std::string last = std::to_string(series.size());
  struct Row {
    const char* flag;
    std::string utf8;  // the last row's component name as UTF-8 bytes
  };
  const std::vector<Row> rows = {
      {"", "kts_names_utf8{" + last + ", 5}"},
      {"--v73", "kts_names_utf8.component(" + last + ", :)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(*row.flag ? row.flag : "MAT 5");
    const std::string out = tempPath("octave.mat");
    std::vector<std::string> args = {"to-mat", in, out};
    if (*row.flag) args.push_back(row.flag);
    const ToolRun run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string script = tempPath("octave_load.m");
    kts_test::writeText(script,
                        "load('" + out + "');\n"
                        "printf('%.17g\\n', Load_1.Displacement.Node_1_2.x_y_2(1));\n"
                        "printf('%d %d\\n', size(x2nd_run.x__stress.R.w));\n"
                        "u = " + row.utf8 + "; printf('%s\\n', char(u(u ~= 0)));\n"
                        "printf('%s\\n', char(kts_source.file_utf8));\n");
    const ToolRun octave =
        kts_test::runProgram({OCTAVE, "--no-gui", "--norc", "--no-history", "--quiet", script});
    ASSERT_EQ(octave.status, 0) << octave.err;
    char value[32];
    std::snprintf(value, sizeof value, "%.17g", series[13].values[0]);
    EXPECT_EQ(octave.out, std::string(value) + "\n0 1\n" + kBeyondBmp + "\n" +
                              std::filesystem::u8path(in).filename().u8string() + "\n");
    EXPECT_EQ(octave.err, "");  // no warning
  }
}

// The selection of to-csv, the reading flags and the file versions.
TEST_F(ToolOfficeTest, MatOptions) {
  const std::string in = writeSeries("awkward.kts", awkwardSeries());
  struct Row {
    std::vector<std::string> options;
    std::vector<std::string> paths;  // of kts_names, in order
  };
  const std::vector<Row> rows = {
      {{"--subcase", "2nd run"},
       {"x2nd_run.x__stress.R.v", "x2nd_run.x__stress.R.w", "x2nd_run.x__stress.R.x___"}},
      {{"--datatype", "\xCE\x94*", "--component", "v", "--subcase", "Load*"},
       {"Load_1.x__stress.R.v", "Load_1_2.x__stress.R.v"}},
      {{"--request", "Node/1", "--component", "x[/ ]y"},
       {"Load_1.Displacement.Node_1.x_y", "Load_1.Displacement.Node_1.x_y_2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options.front() + " " + row.options[1]);
    const std::string out = tempPath("selected.mat");
    std::vector<std::string> args = {"to-mat", in, out};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ToolRun run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    int status = 0;
    const json mat = readWithPython(MAT_READER, out, status);
    if (status == 77) GTEST_SKIP() << "no scipy for " << OFFICE_PYTHON << " (python3-scipy)";
    std::vector<std::string> paths;
    for (const json& names : mat["names"]) paths.push_back(names[0]);
    EXPECT_EQ(paths, row.paths);
  }

  // MAT 7.3 is an HDF5 file behind a 512-byte header.
  const std::string v73 = tempPath("v73.mat");
  const ToolRun run = runKts({"to-mat", "--v73", "--compress", in, v73});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string bytes = kts_test::readText(v73);
  EXPECT_EQ(bytes.rfind("MATLAB 7.3 MAT-file", 0), 0u);
  ASSERT_GT(bytes.size(), 520u);
  EXPECT_EQ(bytes.substr(512, 8), "\x89HDF\r\n\x1a\n");
}

#endif  // KTS_IO_HAVE_MATIO

#ifdef KTS_IO_HAVE_XLSXWRITER

json readWorkbook(const std::string& path, int& status) {
  return readWithPython(XLSX_READER, path, status);
}

// Every name and every value, to the 16 significant digits the workbook
// holds; NaN, infinities and numbers beyond Excel's largest as empty cells,
// said once.
TEST_F(ToolOfficeTest, XlsxReadsBackThroughOpenpyxl) {
  const std::vector<Series> series = awkwardSeries();
  const std::string out = tempPath("awkward.xlsx");
  const ToolRun run = runKts({"to-xlsx", writeSeries("awkward.kts", series), out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, out + ": NaN, infinite values and numbers beyond 9.99999999999999E+307 in "
                           "magnitude are empty cells (Excel holds none)\n");
  int status = 0;
  const json book = readWorkbook(out, status);
  if (status == 77) GTEST_SKIP() << "no openpyxl for " << OFFICE_PYTHON << " (python3-openpyxl)";
  ASSERT_EQ(status, 0);
  const std::string delta = "\xCE\x94 stress";
  const std::vector<std::string> sheets = {
      "Contents", "Load 1.Displacement", "Load 1." + delta, "Load_1." + delta,
      "kts_names." + delta, std::string(31, 'S'), "2nd run." + delta};
  EXPECT_EQ(book["sheets"], json(sheets));
  EXPECT_EQ(book["cells"]["Contents"][0], json({"Sheet", "Subcase", "Datatype", "Series"}));
  EXPECT_EQ(book["cells"]["Contents"][5], json({std::string(31, 'S'), kLongS, delta, "1.0"}));

  // The series in file order fill the sheets after Contents column by column.
  std::size_t sheet = 0, column = 0;
  for (std::size_t k = 0; k < series.size(); ++k) {
    const Series& s = series[k];
    if (k == 0 || s.subcase != series[k - 1].subcase || s.datatype != series[k - 1].datatype) {
      ++sheet;
      column = 0;
      const json& contents = book["cells"]["Contents"].at(sheet);
      EXPECT_EQ(contents.at(0), sheets[sheet]);
      EXPECT_EQ(contents.at(1), s.subcase);
      EXPECT_EQ(contents.at(2), s.datatype);
    }
    SCOPED_TRACE(s.path);
    const json& cells = book["cells"].at(sheets[sheet]);
    EXPECT_EQ(cells.at(0).at(column), s.request);
    EXPECT_EQ(cells.at(1).at(column), shownName(s.component));
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      // Trailing empty rows and cells are not in the sheet at all.
      const json row = i + 2 < cells.size() ? cells[i + 2] : json::array();
      const json cell = column < row.size() ? row[column] : json();
      if (!(std::fabs(s.values[i]) <= kExcelMax)) {
        EXPECT_TRUE(cell.is_null()) << i;
        continue;
      }
      char digits[40];
      std::snprintf(digits, sizeof digits, "%.16g", s.values[i]);
      ASSERT_TRUE(cell.is_string()) << i;
      EXPECT_EQ(std::strtod(cell.get<std::string>().c_str(), nullptr),
                std::strtod(digits, nullptr))
          << i;
    }
    ++column;
  }
}

// The selection of to-csv: the sheets and, in each, the columns' request
// and component names.
TEST_F(ToolOfficeTest, XlsxSelection) {
  const std::string in = writeSeries("awkward.kts", awkwardSeries());
  const std::string delta = "\xCE\x94 stress";
  using Columns = std::vector<std::string>;  // "REQUEST/COMPONENT"
  struct Row {
    std::vector<std::string> options;
    std::vector<std::pair<std::string, Columns>> sheets;  // after Contents
  };
  const std::vector<Row> rows = {
      {{"--subcase", "2nd run"}, {{"2nd run." + delta, {"R/v", "R/w", "R/" + kBeyondBmp}}}},
      {{"--datatype", "\xCE\x94*", "--component", "v", "--subcase", "Load*"},
       {{"Load 1." + delta, {"R/v"}}, {"Load_1." + delta, {"R/v"}}}},
      {{"--request", "Node/1", "--component", "x[/ ]y"},
       {{"Load 1.Displacement", {"Node/1/x y", "Node/1/x/y"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options.front() + " " + row.options[1]);
    const std::string out = tempPath("selected.xlsx");
    std::vector<std::string> args = {"to-xlsx", in, out};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ToolRun run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    int status = 0;
    const json book = readWorkbook(out, status);
    if (status == 77) GTEST_SKIP() << "no openpyxl for " << OFFICE_PYTHON << " (python3-openpyxl)";
    ASSERT_EQ(status, 0);
    std::vector<std::pair<std::string, Columns>> sheets;
    for (const json& name : book["sheets"]) {
      if (name == "Contents") continue;
      const json& cells = book["cells"][name.get<std::string>()];
      Columns columns;
      for (std::size_t k = 0; k < cells.at(0).size(); ++k) {
        columns.push_back(cells[0][k].get<std::string>() + "/" +
                          cells.at(1).at(k).get<std::string>());
      }
      sheets.emplace_back(name, columns);
    }
    EXPECT_EQ(sheets, row.sheets);
  }
}

// Sheet names as Excel allows them, and Excel's limits refused before
// anything is written.
TEST_F(ToolOfficeTest, XlsxSheetNames) {
  struct Row {
    std::string subcase;
    std::string sheet;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units each
  const std::string load = "Zat\xC3\xAD\xC5\xBE" "en\xC3\xAD ";
  std::string emoji15;
  for (int i = 0; i < 15; ++i) emoji15 += emoji;
  const std::vector<Row> rows = {
      {"a[b]c:d*e?f/g\\h", "a_b_c_d_e_f_g_h.D"},
      {"LOAD", "LOAD.D"},
      {"load", "load.D (2)"},  // the same without regard to case
      {"Load", "Load.D (3)"},
      {std::string(40, 'x'), std::string(31, 'x')},
      {std::string(39, 'x') + "y", std::string(27, 'x') + " (2)"},
      {"'quoted'", "_quoted'.D"},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9.D"},
      {"\xC3\xA9T\xC3\x89", "\xC3\xA9T\xC3\x89.D (2)"},
      {load + "\xC4\x8C", load + "\xC4\x8C.D"},  // capital and small C with caron
      {load + "\xC4\x8D", load + "\xC4\x8D.D (2)"},
      {"\xCE\x8A\xCF\x83\xCE\xBF", "\xCE\x8A\xCF\x83\xCE\xBF.D"},  // Greek, accented
      {"\xCE\xAF\xCF\x83\xCE\xBF", "\xCE\xAF\xCF\x83\xCE\xBF.D (2)"},
      {emoji15 + emoji, emoji15},  // a 16th would take 32 units
  };
  std::vector<Series> series;
  for (const Row& row : rows) series.push_back({row.subcase, "D", "R", "v", "", {1.0}});
  const std::string out = tempPath("names.xlsx");
  const ToolRun run = runKts({"to-xlsx", writeSeries("names.kts", series), out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  int status = 0;
  const json book = readWorkbook(out, status);
  if (status == 77) GTEST_SKIP() << "no openpyxl for " << OFFICE_PYTHON << " (python3-openpyxl)";
  ASSERT_EQ(book["sheets"].size(), rows.size() + 1);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].subcase);
    EXPECT_EQ(book["sheets"][k + 1], rows[k].sheet);
    EXPECT_EQ(book["cells"]["Contents"][k + 1],
              json({rows[k].sheet, rows[k].subcase, "D", "1.0"}));
  }
}

TEST_F(ToolOfficeTest, XlsxLimits) {
  struct Row {
    const char* what;
    std::size_t seriesCount;
    std::size_t values;
    int status;
    const char* err;
  };
  const std::vector<Row> rows = {
      {"16,384 series", 16384, 1, 0, ""},
      {"16,385 series", 16385, 1, 1,
       ": subcase 0 \"Load\" datatype \"D\": 16385 series, more than the 16,384 columns of "
       "an Excel sheet\n"},
      {"1,048,575 values", 1, 1048575, 1,
       ": subcase 0 \"Load\" datatype \"D\" request \"R\" component \"c0\": 1048575 values, "
       "more than the 1,048,574 an Excel column holds below its two rows of names\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string in = tempPath("limits.kts");
    {
      kts_test::RoundTrip w(in);
      w.declare("Load", "Load");
      const std::vector<double> values(row.values, 1.0);
      for (std::size_t k = 0; k < row.seriesCount; ++k) {
        w.write("D", "R", "c" + std::to_string(k), values);
      }
      w.close();
      w.finish();
    }
    const std::string out = tempPath("limits.xlsx");
    std::remove(out.c_str());
    const ToolRun run = runKts({"to-xlsx", in, out});
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(run.err, row.status == 0 ? "" : in + row.err);
    EXPECT_EQ(kts_test::fileExists(out), row.status == 0);
  }
}

#endif  // KTS_IO_HAVE_XLSXWRITER

// The errors both share with the other readers: a missing input, a
// selection that matches nothing, a damaged file under --strict, an output
// that cannot be created; none leaves an output behind. Unlisted subcases
// come with --unlisted, named after their place.
TEST_F(ToolOfficeTest, ErrorsAndUnlistedSubcases) {
  std::vector<std::string> commands;
#ifdef KTS_IO_HAVE_MATIO
  commands.push_back("to-mat");
#endif
#ifdef KTS_IO_HAVE_XLSXWRITER
  commands.push_back("to-xlsx");
#endif
  if (commands.empty()) {
    GTEST_SKIP() << "kts was built without matio and libxlsxwriter (libmatio-dev, "
                    "libxlsxwriter-dev)";
  }
  const std::string in = writeSeries("awkward.kts", awkwardSeries());
  kts_test::Bytes bytes = kts_test::readBytes(in);
  bytes.resize(bytes.size() - 3);
  const std::string damaged = tempPath("damaged.kts");
  kts_test::writeBytes(damaged, bytes);
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const std::string out = tempPath("out.file");
    struct Row {
      std::vector<std::string> args;
      int status;
      std::string err;
    };
    const std::vector<Row> rows = {
        {{tempPath("missing.kts"), out}, 2, tempPath("missing.kts") + ": "},
        {{in, out, "--subcase", "Lod 1"}, 2, in + ": no subcase \"Lod 1\""},
        {{"--strict", damaged, out}, 1, damaged + ": offset "},
        {{in, tempPath("no-such-folder") + "/out.file"}, 2, ""},
    };
    for (const Row& row : rows) {
      std::vector<std::string> args = {command};
      args.insert(args.end(), row.args.begin(), row.args.end());
      const ToolRun run = runKts(args);
      EXPECT_EQ(run.status, row.status) << run.err;
      EXPECT_EQ(run.err.rfind(row.err, 0), 0u) << run.err;
      EXPECT_FALSE(kts_test::fileExists(out));
    }
    // Salvaged: the damaged last subcase is skipped with a warning.
    const ToolRun run = runKts({command, damaged, out});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind(damaged + ": warning: offset ", 0), 0u) << run.err;
    EXPECT_TRUE(kts_test::fileExists(out));
  }
}

// Subcases written after the header's table, with --unlisted only, named
// after their place.
TEST_F(ToolOfficeTest, UnlistedSubcases) {
  const std::string in = tempPath("unlisted.kts");
  {
    // Two more subcases than declared: written, but without a slot. The
    // Writer's error lines go to a trace file.
    kts_test::setEnv("KTSLIB_DEBUG", tempPath("trace.log").c_str());
    qsn::kts::Writer w(in);
    kts_test::unsetEnv("KTSLIB_DEBUG");
    EXPECT_TRUE(w.CreateSubcase("Only"));
    for (const double v : {1.0, 2.0, 3.0}) {
      double value = v;
      qsMatrix m = qsMatrix::view(1, 1, &value);
      EXPECT_TRUE(w.Write("D", "R", "X", m));
      EXPECT_EQ(w.CloseSubcase(), v == 1.0);
    }
  }
  int status = 0;
#ifdef KTS_IO_HAVE_MATIO
  {
    const std::string out = tempPath("unlisted.mat");
    const ToolRun run = runKts({"to-mat", "--unlisted", in, out});
    ASSERT_EQ(run.status, 0) << run.err;
    const json mat = readWithPython(MAT_READER, out, status);
    if (status == 0) {
      EXPECT_EQ(mat["names"], json({{"Only.D.R.X", "Only", "D", "R", "X"},
                                    {"unlisted_1.D.R.X", "", "D", "R", "X"},
                                    {"unlisted_2.D.R.X", "", "D", "R", "X"}}));
      EXPECT_EQ((*field(mat["variables"], "unlisted_2.D.R.X"))["bits"], json({bitsHex(3.0)}));
    }
  }
#endif
#ifdef KTS_IO_HAVE_XLSXWRITER
  {
    const std::string out = tempPath("unlisted.xlsx");
    const ToolRun run = runKts({"to-xlsx", "--unlisted", in, out});
    ASSERT_EQ(run.status, 0) << run.err;
    const json book = readWorkbook(out, status);
    if (status == 0) {
      EXPECT_EQ(book["sheets"], json({"Contents", "Only.D", "unlisted 1.D", "unlisted 2.D"}));
      EXPECT_EQ(book["cells"]["unlisted 2.D"], json({{"R"}, {"X"}, {"3.0"}}));
    }
  }
#endif
  if (status == 77) GTEST_SKIP() << "python3-scipy or python3-openpyxl is missing";
}

}  // namespace
