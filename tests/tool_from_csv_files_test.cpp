// kts from-csv on the files loggers, oscilloscopes, test rigs, spreadsheets
// and solvers write: each file with the options given, its exit status, the
// columns read (values bit for bit) and a text its standard error holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kts_io/Reader.h"
#include "support.h"
#include "tool_run.h"

namespace {

using Columns = std::vector<std::pair<std::string, std::vector<double>>>;

class FromCsvFilesTest : public kts_test::LibraryTest {};

// The bit pattern tells 0.0 from -0.0, which == calls equal. memcpy copies the bytes without
// breaking the aliasing rules, as reading through a cast pointer would.
uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Names, then values bit for bit (any NaN equal to any NaN).
std::string difference(const Columns& got, const Columns& want) {
  // The counts are compared before anything is indexed, since want[k] could otherwise run past its
  // end. The first mismatch found comes back as text, and an empty string stands for equality.
  if (got.size() != want.size()) return "columns: " + std::to_string(got.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (got[k].first != want[k].first) return "name " + got[k].first;
    // Columns of one table may differ in length: the row "a short last line" expects three values
    // in "a" but two in "b" and "c". The length is therefore checked for each column before the
    // loop indexes both vectors.
    if (got[k].second.size() != want[k].second.size()) {
      return got[k].first + ": " + std::to_string(got[k].second.size()) + " values";
    }
    for (std::size_t i = 0; i < got[k].second.size(); ++i) {
      const double a = got[k].second[i], b = want[k].second[i];
      // NaNs are excused first because they can differ in sign and payload bits. Other values must
      // match exactly, so a time that is off by one unit in the last place fails.
      if (!(std::isnan(a) && std::isnan(b)) && bitsOf(a) != bitsOf(b)) {
        return got[k].first + "[" + std::to_string(i) + "] = " + kts_test::bitsHex(a);
      }
    }
  }
  return std::string();
}

// Flattens subcases, datatypes, requests and components into one list, in the order the Reader
// gives them. The expected columns in the table are listed in that order; the names of the outer
// levels are not looked at here.
Columns readColumns(const std::string& path) {
  qsn::kts::Reader r;
  Columns out;
  // A fatal ASSERT returns without a value and so cannot be used in a function that returns one. A
  // failed open is recorded with the Reader's error text and the loops still run.
  EXPECT_TRUE(r.open(path)) << r.error().describe();
  for (const qsn::kts::Subcase& s : r.subcases()) {
    for (const auto& d : s.datatypes) {
      for (const auto& q : d.requests) {
        // The pair holds its own string and vector, so the result outlives the Reader, which is
        // destroyed on return.
        for (const qsn::kts::Component& c : q.components) out.emplace_back(std::string(c.name), c.values());
      }
    }
  }
  return out;
}

// Widens each ASCII character with a zero byte after a byte order mark: 't' (0x74) becomes 00 74
// big-endian and 74 00 little-endian. There is no decoding, so UTF-8 beyond ASCII would come out
// wrong.
std::string utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) {
    // The count and character form is needed: a "\0" literal would convert to an empty string and
    // lose the zero byte.
    out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return out;
}

TEST_F(FromCsvFilesTest, FilesAsTheyAreWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1e309 lies above the largest double, about 1.8e308, and is expected as infinity; 1e-400 lies
  // below the smallest subnormal and is expected as 0.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    // A std::string because some texts hold NUL bytes, in UTF-16 or inside a cell. "a,b\n1,x\0y\n"
    // is given with its length, 10, as a bare literal would end at the NUL.
    std::string text;
    std::string options;
    // 1 marks a refusal. In "n;c\n1;1.095\n2;3\n" nothing shows whether 1.095 means 1.095 or 1095,
    // so the status is 1; with 1,5 in the other column the comma is the decimal mark, and 1095 is
    // expected with status 0.
    int status;
    // Text columns are absent and the others keep their field numbers: "0.0,OK,1.5" without a
    // header gives col1 and col3. By default an empty cell with a value below it is NaN, while
    // empty cells at the end shorten the column. Times count from the first row and run on past
    // midnight, so 23:59:58, 23:59:59, 00:00:00 gives 0, 1, 2.
    Columns columns;
    std::string note;  // a part of standard error
  } table[] = {
      {"two columns of decimal commas, commas in the names", "Zeit, s;Kraft, kN\n0,5;1,25\n1,0;2,5\n",
       "", 0, {{"Zeit, s", {0.5, 1.0}}, {"Kraft, kN", {1.25, 2.5}}}, "delimiter ';'"},
      {"the same with --decimal ,", "Zeit, s;Kraft, kN\n0,5;1,25\n1,0;2,5\n", "--decimal ,", 0,
       {{"Zeit, s", {0.5, 1.0}}, {"Kraft, kN", {1.25, 2.5}}}, ""},
      {"a unit that looks like a number", "Time;Force;Ratio\ns;kN;1\n0;1,5;1\n1;2,5;0\n2;3,5;0,1\n",
       "", 0, {{"Time [s]", {0, 1, 2}}, {"Force [kN]", {1.5, 2.5, 3.5}}, {"Ratio [1]", {1, 0, 0.1}}},
       ":2: read as a row of units"},
      {"no header", "0.0,OK,1.5\n1.0,OK,2.5\n", "", 0, {{"col1", {0, 1}}, {"col3", {1.5, 2.5}}},
       ":1: reads like the data lines below it: no header"},
      {"midnight", "t,x\n23:59:58,1\n23:59:59,2\n00:00:00,3\n", "", 0,
       {{"t", {0, 1, 2}}, {"x", {1, 2, 3}}}, ":4: column \"t\": the time of day goes back"},
      {"--time epoch, correctly rounded",
       "t\n2026-03-29T01:59:59.998+01:00\n2026-03-29T00:59:59.001Z\n2261-12-31T23:59:59.123456789Z\n",
       "--time epoch", 0, {{"t", {1774745999.998, 1774745999.001, 9214646399.123456789}}}, ""},
      {"1.095: decimals or thousands", "n;c\n1;1.095\n2;3\n", "", 1, {},
       ":2: field 2 (\"1.095\"): reads as 1.095 with the decimal mark '.' or as 1095 with the "
       "thousands separator '.'; --decimal . or --thousands . says which"},
      {"--thousands .", "n;c\n1;1.095\n2;3\n", "--thousands .", 0, {{"n", {1, 2}}, {"c", {1095, 3}}}, ""},
      {"--decimal .", "n;c\n1;1.095\n2;3\n", "--decimal .", 0, {{"n", {1, 2}}, {"c", {1.095, 3}}}, ""},
      {"--decimal , makes '.' the thousands", "n;c\n1;1.095\n2;3\n", "--decimal ,", 0,
       {{"n", {1, 2}}, {"c", {1095, 3}}}, ""},
      {"a decimal comma elsewhere shows the thousands", "n;c\n1,5;1.095\n2;3\n", "", 0,
       {{"n", {1.5, 2}}, {"c", {1095, 3}}}, "thousands separator '.'"},
      {"both marks as decimals", "a;b\n1,5;2\n1.5;2\n", "", 1, {},
       ":3: field 1 (\"1.5\"): numbers with both '.' and ',' as the decimal mark"},
      {"AM/PM", "t,x\n12/31/2026 11:59:59 PM,1\n01/01/2027 12:00:01 AM,2\n", "", 0,
       {{"t", {0, 2}}, {"x", {1, 2}}}, "(MM/DD/YYYY hh:mm:ss AM/PM)"},
      {"two-digit years", "t;x\n31.12.26;1\n01.01.27;2\n", "", 0, {{"t", {0, 86400}}, {"x", {1, 2}}},
       "(DD.MM.YY)"},
      {"a unit in every cell", "v,p\n+1.23456E-03 VDC,12.5%\n2E-03 VDC,13%\n", "", 0,
       {{"v [VDC]", {1.23456E-03, 2E-03}}, {"p [%]", {12.5, 13}}}, "every number has the unit"},
      {"numpy.savetxt's header", "# Time,Force\n0,1\n1,2\n", "", 0,
       {{"Time", {0, 1}}, {"Force", {1, 2}}}, ""},
      {"the | delimiter", "a|b\n1|2,5\n", "", 0, {{"a", {1}}, {"b", {2.5}}}, "delimiter '|'"},
      {"--delimiter '|'", "a|b\n1|2\n", "--delimiter '|'", 0, {{"a", {1}}, {"b", {2}}}, ""},
      {"--delimiter :", "a:b\n1:2\n", "--delimiter :", 0, {{"a", {1}}, {"b", {2}}}, ""},
      {"thousands '.' and a decimal comma", "a;b\n1.013,25;1\n1.000;2\n", "", 0,
       {{"a", {1013.25, 1000}}, {"b", {1, 2}}}, ""},
      {"thousands ',' in quotes", "a,b\n\"1,234.5\",1\n2,3\n", "", 0,
       {{"a", {1234.5, 2}}, {"b", {1, 3}}}, ""},
      {"thousands as blanks", "a;b\n1 013,25;1\n2;3\n", "", 0, {{"a", {1013.25, 2}}, {"b", {1, 3}}}, ""},
      {"thousands as NBSP", "a;b\n1\xC2\xA0" "013,25;1\n2;3\n", "", 0,
       {{"a", {1013.25, 2}}, {"b", {1, 3}}}, ""},
      {"thousands as U+202F", "a\tb\n-12\xE2\x80\xAF" "345\xE2\x80\xAF" "678,5\t1\n", "", 0,
       {{"a", {-12345678.5}}, {"b", {1}}}, ""},
      {"--thousands \"'\"", "a,b\n1'013.5,1\n", "--thousands \"'\"", 0, {{"a", {1013.5}}, {"b", {1}}}, ""},
      {"--thousands space", "a;b\n1 013;1\n", "--thousands space", 0, {{"a", {1013}}, {"b", {1}}}, ""},
      {"blanks inside quotes", "a,b\n\"  38 \",\" 1.5\"\n2,3\n", "", 0, {{"a", {38, 2}}, {"b", {1.5, 3}}}, ""},
      {"Excel's error values", "a,b\n#N/A,1\n#DIV/0!,1.#INF\n-1.#IND,1.#QNAN\n#VALUE!,-1.#INF\n2,N/A\n",
       "", 0, {{"a", {nan, nan, nan, nan, 2}}, {"b", {1, inf, nan, -inf, nan}}}, ""},
      {"--na-values", "a,b\n-999,1\nn.v.,2\n", "--na-values=-999,n.v.", 0,
       {{"a", {nan, nan}}, {"b", {1, 2}}}, ""},
      {"comment lines in the data", "a,b\n1,2\n# paused\n3,4\n# end\n", "", 0,
       {{"a", {1, 3}}, {"b", {2, 4}}}, ":3: 2 lines beginning with '#' skipped as comments"},
      {"--comment", "% run 7\na,b\n1,2\n% pause\n3,4\n", "--comment %", 0,
       {{"a", {1, 3}}, {"b", {2, 4}}}, ""},
      {"a short last line", "a,b,c\n1,2,3\n4,5,6\n7\n", "", 0,
       {{"a", {1, 4, 7}}, {"b", {2, 5}}, {"c", {3, 6}}}, ":4: the last line has 1 of 3 fields"},
      {"a short last line before blank lines", "a,b\n1,2\n3\n\n \n", "", 0,
       {{"a", {1, 3}}, {"b", {2}}}, ":3: the last line has 1 of 2 fields"},
      {"a short last line, --strict", "a,b,c\n1,2,3\n4,5,6\n7\n", "--strict", 1, {},
       ":4: expected 3 fields as in the header, found 1 in the last line (refused by --strict)"},
      {"a cut-short last line", "a,b\n1,2\n3,4\n5,6e", "", 0, {{"a", {1, 3}}, {"b", {2, 4}}},
       ":4: the last line, without a line end, is left out (field 2 (\"6e\"): not a number)"},
      {"a cut-short short last line", "a,b\n1,2\n3,4\n5", "", 0, {{"a", {1, 3}}, {"b", {2, 4}}},
       ":4: the last line, without a line end, is left out (it is short)"},
      {"a cut-short last line, --strict", "a,b\n1,2\n3,4\n5,6e", "--strict", 1, {},
       ":4: field 2 (\"6e\"): not a number"},
      {"an empty cell inside a column, a blank line", "a,b\n1,2\n,4\n\n5,6\n7,\n", "", 0,
       {{"a", {1, nan, 5, 7}}, {"b", {2, 4, 6}}}, "columns ended early at an empty cell: \"b\""},
      {"--missing nan", "a,b\n1,2\n,4\n7,\n", "--missing nan", 0,
       {{"a", {1, nan, 7}}, {"b", {2, 4, nan}}}, ""},
      {"UTF-16 LE", utf16("t;x\r\n0;1,5\r\n1;2,5\r\n", false), "", 0,
       {{"t", {0, 1}}, {"x", {1.5, 2.5}}}, ""},
      {"UTF-16 BE", utf16("t\tx\n0\t1\n", true), "", 0, {{"t", {0}}, {"x", {1}}}, ""},
      {"a preamble of key,value lines",
       "Instrument,Scope X\nDate,2026-01-01\nSamples,3\n\nTime,Value\n0,1\n1,2\n", "", 0,
       {{"Time", {0, 1}}, {"Value", {1, 2}}}, ":5: the table's header starts here"},
      {"a title", "Run 7 of the rig\nx;y;z\n1;2;3\n", "", 0, {{"x", {1}}, {"y", {2}}, {"z", {3}}},
       ":2: the table's header starts here"},
      {"Windows-1252", "Temp \xB0" "C;p\n1;2\n", "", 0, {{"Temp \xC2\xB0" "C", {1}}, {"p", {2}}},
       ": not UTF-8: read as Windows-1252"},
      {"LF CR line ends", "a,b\n\r1,2\n\r3,4\n\r", "", 0, {{"a", {1, 3}}, {"b", {2, 4}}}, ""},
      {"beyond a double's range", "a,b\n1e309,1e-400\n-1e400,2\n", "", 0,
       {{"a", {inf, -inf}}, {"b", {0, 2}}},
       ": 3 numbers beyond the range of a double read as infinity or 0"},
      {"a NUL in a message", std::string("a,b\n1,x\0y\n", 10), "--text error", 1, {},
       ":2: field 2 (\"x\\x00y\")"},
      {"dates of another form", "t,x\n2026/12/01 10:00,1\n", "", 0, {{"x", {1}}},
       "--date-format reads instants of another form"},
      {"--units-row without a header", "0.0,OK,1.5\n1.0,OK,2.5\n", "--units-row", 1, {},
       ":1: no header found above the row given as units"},
      {"a comma fraction of a time beside decimal points",
       "Date;Time;v\n0112.20626;12:00:00,5;1\n02.12.206;00:00:01;2\n", "", 1, {},
       ":3: field 1 (\"02.12.206\"): not a number"},
      {"a NUL in a name", std::string("a\0b,c\n1,2\n", 11), "", 1, {},
       ":1: field 1 (\"a\\x00b\"): a column name holds a NUL byte"},
      {"a line of another width in the table", "a,b\n1,2\n3,4,5\n6,7\n", "", 1, {},
       ":3: 3 fields where the lines below it have 2; --skip-rows N starts the table after line "
       "N, --delimiter sets the delimiter"},
  };
  const std::string in = kts_test::tempPath("in.csv");
  const std::string out = kts_test::tempPath("out.kts");
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    kts_test::writeText(in, row.text);
    // The rows share one output path. Without the removal, an earlier row's file could pass for
    // this one's or fail the check that a refused import leaves none. The result is ignored
    // because there may be nothing to remove.
    std::remove(out.c_str());
    const kts_test::ToolRun run = kts_test::runKtsLine("from-csv " + row.options + " -o " + out + " " + in);
    // Fatal, so a wrong status ends the test with the remaining rows not run; the checks below
    // rely on the status being the expected one.
    ASSERT_EQ(run.status, row.status) << run.err;
    // The note is searched for, since the path and other notes may surround it. An empty note
    // means that the text is not compared, not that standard error must be empty.
    if (!row.note.empty()) {
      EXPECT_NE(run.err.find(row.note), std::string::npos) << run.err;
    }
    // Control bytes from the input must not come out raw in a message: the NUL in "x\0y" is
    // expected as the four characters \x00.
    for (const char c : run.err) {
      // The cast matters where char is signed: a UTF-8 byte such as 0xC2 would be -62 there and
      // count as below 0x20.
      EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
    }
    // A refused import must leave no output file, so there is nothing to read back and the row's
    // columns stay empty.
    if (row.status != 0) {
      EXPECT_FALSE(kts_test::fileExists(out));
      continue;
    }
    const std::string wrong = difference(readColumns(out), row.columns);
    EXPECT_EQ(wrong, "");
  }
}

}  // namespace
