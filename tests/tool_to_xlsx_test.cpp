// `kts to-xlsx`, read back with openpyxl (tests/xlsx_values.py): the file of
// awkward names (office_files.h) shows the sheet names they become, and
// that every name and every value to 16 digits survives.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "damaged_files.h"
#include "kts_io/Reader.h"
#include "office_files.h"
#include "roundtrip_model.h"
#include "support.h"
#include "tool_run.h"

namespace {

using kts_test::bitsHex;
using kts_test::runKts;
using kts_test::tempPath;
using kts_test::ToolRun;
using nlohmann::json;
using namespace kts_test;

// Runs `kts to-xlsx` on files of known series and compares the workbook, sheet by sheet and cell
// by cell, with what was written. Each test that looks inside a workbook takes the same path:
// write a .kts file, run the tool, check its exit status, then have a Python script turn the
// workbook into JSON. In that JSON, "sheets" lists the names in workbook order with Contents
// first, and "cells" maps a name to its rows, numbers arriving as text. Reader status 77 means
// openpyxl is missing and skips the test, so it has to be looked at before the JSON is used.
class ToXlsxTest : public kts_test::LibraryTest {};

#ifdef KTS_IO_HAVE_XLSXWRITER

json readWorkbook(const std::string& path, int& status) {
  return readWithPython(XLSX_READER, path, status);
}

// Every name and every value, to the 16 significant digits the workbook
// holds; NaN, infinities and numbers beyond Excel's largest as empty cells,
// said once.
TEST_F(ToXlsxTest, XlsxReadsBackThroughOpenpyxl) {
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
  // The list starts with Contents, so an index here is also the row number in Contents, whose row
  // 0 holds the headings. A name is SUBCASE.DATATYPE cut to 31 characters: the long subcase fills
  // all 31 by itself and its datatype drops out of the sheet name.
  const std::vector<std::string> sheets = {
      "Contents", "Load 1.Displacement", "Load 1." + delta, "Load_1." + delta,
      "kts_names." + delta, std::string(31, 'S'), "2nd run." + delta};
  EXPECT_EQ(book["sheets"], json(sheets));
  EXPECT_EQ(book["cells"]["Contents"][0], json({"Sheet", "Subcase", "Datatype", "Series"}));
  // The cut sheet name is paired with the full subcase and datatype, so nothing is lost by
  // shortening. The series count is compared as the text "1.0".
  EXPECT_EQ(book["cells"]["Contents"][5], json({std::string(31, 'S'), kLongS, delta, "1.0"}));

  // The series in file order fill the sheets after Contents column by column.
  std::size_t sheet = 0, column = 0;
  for (std::size_t k = 0; k < series.size(); ++k) {
    const Series& s = series[k];
    // A change of subcase or datatype starts a new sheet. The first series takes this branch too,
    // moving `sheet` from 0 to 1 and so past Contents.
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
    // Two rows of names come first, so value i is in row i + 2. An empty series runs no iteration
    // here but still takes up a column.
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      // Trailing empty rows and cells are not in the sheet at all.
      const json row = i + 2 < cells.size() ? cells[i + 2] : json::array();
      const json cell = column < row.size() ? row[column] : json();
      // Written as a negated <= because each comparison with NaN is false: NaN lands in this
      // branch together with the infinities and too large numbers, where a plain > would miss it.
      if (!(std::fabs(s.values[i]) <= kExcelMax)) {
        EXPECT_TRUE(cell.is_null()) << i;
        continue;
      }
      char digits[40];
      // The expected value is rounded to 16 digits as well, and both texts are parsed back before
      // comparing, so only the number counts and not its spelling. For example,
      // 0.30000000000000004 becomes 0.3 at 16 digits.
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
TEST_F(ToXlsxTest, XlsxSelection) {
  const std::string in = writeSeries("awkward.kts", awkwardSeries());
  const std::string delta = "\xCE\x94 stress";
  using Columns = std::vector<std::string>;  // "REQUEST/COMPONENT"
  struct Row {
    std::vector<std::string> options;
    std::vector<std::pair<std::string, Columns>> sheets;  // after Contents
  };
  // The options of a row must all match. In the last row, [/ ] stands for one character, a slash
  // or a space, so it picks both "x y" and "x/y" but no other component.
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
      // Contents is an index without request and component rows, so it would not fit the column
      // check below.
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
TEST_F(ToXlsxTest, XlsxSheetNames) {
  struct Row {
    std::string subcase;
    std::string sheet;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units each
  // The literal is split after \xBE because a hex escape takes in as many hex digits as follow,
  // and the "e" of the next part would be read as one.
  const std::string load = "Zat\xC3\xAD\xC5\xBE" "en\xC3\xAD ";
  std::string emoji15;
  for (int i = 0; i < 15; ++i) emoji15 += emoji;
  // Order matters, since a later name gives way to an earlier one. "LOAD", "load" and "Load" count
  // as one name and get no suffix, (2) and (3). The 40-character names both cut to 31 x's, so the
  // second is cut to 27 to fit the four characters of " (2)" within 31. Only the leading
  // apostrophe of 'quoted' is replaced, as ".D" follows the other. Fifteen emoji take 30 UTF-16
  // units, which leaves no room for ".D".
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
  // Changed sheet names are not reported: both output streams stay empty.
  EXPECT_EQ(run.out + run.err, "");
  int status = 0;
  const json book = readWorkbook(out, status);
  if (status == 77) GTEST_SKIP() << "no openpyxl for " << OFFICE_PYTHON << " (python3-openpyxl)";
  ASSERT_EQ(book["sheets"].size(), rows.size() + 1);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].subcase);
    EXPECT_EQ(book["sheets"][k + 1], rows[k].sheet);
    // Contents keeps the subcase as it was written, which ties a replaced, cut or numbered sheet
    // name to its source.
    EXPECT_EQ(book["cells"]["Contents"][k + 1],
              json({rows[k].sheet, rows[k].subcase, "D", "1.0"}));
  }
}

TEST_F(ToXlsxTest, XlsxLimits) {
  struct Row {
    const char* what;
    std::size_t seriesCount;
    std::size_t values;
    int status;
    const char* err;
  };
  // The column limit is tried on both sides: 16,384 series pass and one more fails. A sheet's
  // 1,048,576 rows less two for the names leave 1,048,574 values, and the last row has one too
  // many.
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
      // The writer lives in its own block, so it is finished and destroyed before the tool opens
      // the file.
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
    // Clears a workbook left by an earlier row or run, which would otherwise make the existence
    // check below fail for a refused export.
    std::remove(out.c_str());
    const ToolRun run = runKts({"to-xlsx", in, out});
    EXPECT_EQ(run.status, row.status) << run.err;
    // The expected texts begin at the colon, because the message opens with the input's path,
    // which is known only at run time.
    EXPECT_EQ(run.err, row.status == 0 ? "" : in + row.err);
    EXPECT_EQ(kts_test::fileExists(out), row.status == 0);
  }
}

#endif  // KTS_IO_HAVE_XLSXWRITER

// The library check sits inside the body, so a build without libxlsxwriter still lists this test,
// as skipped, while the tests above are not compiled at all.
TEST_F(ToXlsxTest, Errors) {
#ifndef KTS_IO_HAVE_XLSXWRITER
  GTEST_SKIP() << "kts was built without libxlsxwriter (libxlsxwriter-dev)";
#else
  expectExportErrors("to-xlsx");
#endif
}

// Subcases written after the header's table, with --unlisted only, named
// after their place.
TEST_F(ToXlsxTest, UnlistedSubcases) {
#ifndef KTS_IO_HAVE_XLSXWRITER
  GTEST_SKIP() << "kts was built without libxlsxwriter (libxlsxwriter-dev)";
#else
  const std::string in = writeOneListedTwoUnlisted("unlisted.kts");
  const std::string out = tempPath("unlisted.xlsx");
  const ToolRun run = runKts({"to-xlsx", "--unlisted", in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  int status = 0;
  const json book = readWorkbook(out, status);
  if (status == 77) GTEST_SKIP() << "python3-openpyxl is missing";
  EXPECT_EQ(book["sheets"], json({"Contents", "Only.D", "unlisted 1.D", "unlisted 2.D"}));
  // One column read downwards: request, component, then the two values.
  EXPECT_EQ(book["cells"]["unlisted 2.D"], json({{"R"}, {"X"}, {"3.0"}, {"3.5"}}));
#endif
}

}  // namespace
