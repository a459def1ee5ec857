// kts from-csv as a user runs it: dialects, standard input, non-finite
// values, subcase names, errors and a long input.
#include <cmath>
#include <filesystem>
#include <limits>

#include "kts_io/Reader.h"
#include "support.h"
#include "tool_run.h"

namespace {

using kts_test::kts;
using kts_test::ToolRun;
using qsn::kts::Reader;
using kts_test::leftovers;
using kts_test::writeText;

class FromCsvTest : public kts_test::LibraryTest {};

// What from-csv wrote: subcase name and, per column, its name and values.
struct Imported {
  // The stem of the input file's name, "stdin" for standard input, or the name given with
  // --subcase. A repeated stem gets a suffix, as in "run (2)".
  std::string subcase;
  std::vector<std::pair<std::string, std::vector<double>>> columns;
};

// Reads a whole output file and checks on the way that a subcase has one datatype with one
// request, named as passed in. The defaults are the names from-csv writes when --datatype and
// --request are not given.
std::vector<Imported> readImport(const std::string& path, const std::string& datatype = "CSV",
                                 const std::string& request = "Columns") {
  Reader r;
  EXPECT_TRUE(r.open(path)) << r.error().describe();
  std::vector<Imported> out;
  for (const qsn::kts::Subcase& s : r.subcases()) {
    Imported imported{std::string(s.name), {}};
    EXPECT_EQ(s.datatypes.size(), 1u);
    // EXPECT_EQ records a failure but goes on, so this guard keeps datatypes[0] from being read
    // when the list is empty. The subcase is then missing from the result, and a caller that
    // checks the count fails as well.
    if (s.datatypes.size() != 1) continue;
    EXPECT_EQ(s.datatypes[0].name, datatype);
    EXPECT_EQ(s.datatypes[0].requests.size(), 1u);
    EXPECT_EQ(s.datatypes[0].requests[0].name, request);
    for (const qsn::kts::Component& c : s.datatypes[0].requests[0].components) {
      imported.columns.emplace_back(std::string(c.name), c.values());
    }
    out.push_back(imported);
  }
  return out;
}

using Columns = std::vector<std::pair<std::string, std::vector<double>>>;

// Equal names and values, NaN equal to NaN.
bool sameColumns(const Columns& a, const Columns& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    // Empty cells can end one column earlier than its neighbours, so each pair of lengths is
    // compared before the values are indexed.
    if (a[k].first != b[k].first || a[k].second.size() != b[k].second.size()) return false;
    for (std::size_t i = 0; i < a[k].second.size(); ++i) {
      const double x = a[k].second[i], y = b[k].second[i];
      // This compares by value: infinities equal themselves, and 0.0 equals -0.0, so the sign of a
      // zero is not told apart here. NaN is unequal to itself and needs its own test, which is why
      // the vectors are not compared with ==.
      if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    }
  }
  return true;
}

std::string describe(const Columns& columns) {
  std::string out;
  for (const auto& c : columns) {
    out += "\"" + c.first + "\":";
    // This text is for failure messages. to_string prints six decimals, so 5e-324 shows as
    // 0.000000 and two values that differ further down look the same.
    for (const double v : c.second) out += " " + std::to_string(v);
    out += "; ";
  }
  return out;
}

// Standard error without the note on the dialect guessed, which every
// import without --delimiter and --decimal starts with.
std::string withoutDialectNote(const std::string& err, const std::string& in) {
  // The parameter must be the name the tool prints for the input: the path as given on the command
  // line, or "<stdin>".
  const std::string start = in + ": ";
  // rfind with position 0 tests for a prefix. Text that starts otherwise is returned whole, so an
  // unexpected message stays visible to the caller's comparison.
  if (err.rfind(start, 0) != 0) return err;
  const std::size_t end = err.find('\n');
  const std::string line = err.substr(0, end);
  // The marker is looked for in the first line alone, so a later note with the same wording is
  // kept and the caller still has to account for it.
  if (line.find(" guessed from the first lines; --") == std::string::npos) return err;
  // Without a newline the note was the whole text. That case is split off because npos + 1 wraps
  // to 0, and substr(0) would return the note itself.
  return end == std::string::npos ? std::string() : err.substr(end + 1);
}

// The dialects of CSV files as instruments, loggers, solvers, spreadsheets
// and pandas write them: text, options, the columns read, and the notes on
// standard error but the dialect's (their start; empty: no note).
TEST_F(FromCsvTest, Dialects) {
  // Expected for empty cells under --missing nan: the lines "1," and ",2" give 1, NaN in "a" and
  // NaN, 2 in "b". The blank line after them adds no row.
  const double nan = std::nan("");
  const struct {
    const char* what;
    // Line ends are part of the case: \r\n, a bare \r, a mix of them, or none after the last line.
    // In "a,b\r\n1,2\n3,4\r5,6" the unended last line still counts as the third row.
    std::string text;
    // Options may change the order of the columns as well as their reading: --index-col 3 on
    // "a,b,t" brings "t" to the front, ahead of "a" and "b".
    std::string options;
    // Instants become seconds from the first row. 12:00:00+01:00 is 11:00Z and 12:00:00-0030 is
    // 12:30Z, so the values are 0 and 5400. A Date and Time pair merges into one column:
    // 23:59:59,5 and 00:00:00,25 on the next day give 0 and 0.75. 03/04 and 03/14 are ten days
    // apart, 864000 seconds, because 14 cannot be a month.
    Columns columns;
    // It follows the path directly, so it starts with ":2:" for a line or with ": " for the file
    // as a whole. Where a row's text ends in "\n", the note is pinned to the end of its line.
    std::string note;
  } table[] = {
      {"plain", "t,x\n0,1\n0.5,2\n", "", {{"t", {0, 0.5}}, {"x", {1, 2}}}, ""},
      {"spreadsheet export", "\xEF\xBB\xBF\"a, b\", c \r\n 1 ,\"2\"\r\n+3,-4e-3", "",
       {{"a, b", {1, 3}}, {"c", {2, -0.004}}}, ""},
      {"semicolons and decimal commas", "Zeit;Kraft\r\n0,0;1,5\r\n0,5;-2,25e1\r\n", "",
       {{"Zeit", {0, 0.5}}, {"Kraft", {1.5, -22.5}}}, ""},
      {"semicolons and decimal points", "a;b\n1.5;2\n", "", {{"a", {1.5}}, {"b", {2}}}, ""},
      {"tabs", "t\tx\n0\t1\n1\t2\n", "", {{"t", {0, 1}}, {"x", {1, 2}}}, ""},
      {"runs of blanks", "  t    x\n 0   1.5\n 1\t 2.5  \n", "",
       {{"t", {0, 1}}, {"x", {1.5, 2.5}}}, ""},
      {"delimiters inside quotes do not count", "\"a;b\",\"c;d\"\n1,2\n", "",
       {{"a;b", {1}}, {"c;d", {2}}}, ""},
      {"a delimiter at the end of every line", "a;b;\n1;2;\n3;4;\n", "",
       {{"a", {1, 3}}, {"b", {2, 4}}}, ""},
      {"padded cells", " a ; b \n 1 ;  2 \n", "", {{"a", {1}}, {"b", {2}}}, ""},
      {"a units row", "t;F;n\ns;N;\n0;1,5;2\n", "",
       {{"t [s]", {0}}, {"F [N]", {1.5}}, {"n", {2}}}, ":2: read as a row of units"},
      {"--units-row, brackets", "t,F\n[s],(kN)\n0,1\n", "--units-row",
       {{"t [s]", {0}}, {"F [kN]", {1}}}, ""},
      {"--units drop", "t,F\ns,N\n0,1\n", "--units drop", {{"t", {0}}, {"F", {1}}},
       ":2: read as a row of units"},
      {"--skip-rows", "# logger 7\n\nrate: 100 Hz\nt,x\n0,1\n", "--skip-rows 3",
       {{"t", {0}}, {"x", {1}}}, ""},
      {"--no-header", "1,2\n3,4\n", "--no-header", {{"col1", {1, 3}}, {"col2", {2, 4}}}, ""},
      {"pandas index", ",a,b\n0,1.5,2\n1,2.5,3\n", "",
       {{"index", {0, 1}}, {"a", {1.5, 2.5}}, {"b", {2, 3}}}, ""},
      {"--index-col NAME", ",a,b\n0,1.5,2\n1,2.5,3\n", "--index-col b",
       {{"b", {2, 3}}, {"index", {0, 1}}, {"a", {1.5, 2.5}}}, ""},
      {"--index-col N", "a,b,t\n1,2,0\n", "--index-col 3",
       {{"t", {0}}, {"a", {1}}, {"b", {2}}}, ""},
      {"--index-col with units", "a;t\nN;s\n1;0\n", "--index-col t",
       {{"t [s]", {0}}, {"a [N]", {1}}}, ":2: read as a row of units"},
      {"--missing nan", "a,b\n1,\n,2\n\n3,4\n", "--missing nan",
       {{"a", {1, nan, 3}}, {"b", {nan, 2, 4}}}, ""},
      {"columns of unequal length", "a,b,c\n1,2,3\n4,,5\n,,6\n", "",
       {{"a", {1, 4}}, {"b", {2}}, {"c", {3, 5, 6}}},
       ": columns ended early at an empty cell: \"a\" (2 of 3 values), \"b\" (1 of 3 "
       "values); --missing nan reads empty cells as NaN\n"},
      {"--delimiter ';' --decimal ,", "a;b\n1,5;2\n", "--delimiter ';' --decimal ,",
       {{"a", {1.5}}, {"b", {2}}}, ""},
      {"--delimiter tab --decimal ,", "a\tb\n1,5\t2\n", "--delimiter tab --decimal ,",
       {{"a", {1.5}}, {"b", {2}}}, ""},
      {"--delimiter space", "a b\n1 2\n", "--delimiter space", {{"a", {1}}, {"b", {2}}}, ""},
      {"--delimiter , keeps semicolons", "a;b,c\n1,2\n", "--delimiter ,",
       {{"a;b", {1}}, {"c", {2}}}, ""},
      {"trailing blank lines", "a,b\n1,2\n\n\n", "", {{"a", {1}}, {"b", {2}}}, ""},
      {"header only", "x,y\n", "", {{"x", {}}, {"y", {}}}, ""},
      {"exact numbers", "v\n0.1\n5e-324\n1.7976931348623157e308\n-0\n", "",
       {{"v", {0.1, 5e-324, 1.7976931348623157e308, -0.0}}}, ""},
      {"Fortran exponents", "i x\n1 1.0D+03\n2 -2.5d-1\n", "",
       {{"i", {1, 2}}, {"x", {1000, -0.25}}}, ""},
      {"Fortran exponents are no units row", "t;x\n1D0;2,5D-1\n", "",
       {{"t", {1}}, {"x", {0.25}}}, ""},
      {"CR line ends", "a,b\r1,2\r3,4\r", "", {{"a", {1, 3}}, {"b", {2, 4}}}, ""},
      {"mixed line ends", "a,b\r\n1,2\n3,4\r5,6", "", {{"a", {1, 3, 5}}, {"b", {2, 4, 6}}}, ""},
      {"sep= line", "sep=;\na;b\n1;2\n", "", {{"a", {1}}, {"b", {2}}}, ""},
      {"repeated names", "a,b,a,a\n1,2,3,4\n", "",
       {{"a", {1}}, {"b", {2}}, {"a (2)", {3}}, {"a (3)", {4}}},
       ":1: repeated column names renamed: field 3 \"a\" as \"a (2)\", field 4 \"a\" as "
       "\"a (3)\"; --strict-names refuses them\n"},
      {"a repeat beside a name like its rename", "a,a (2),a\n1,2,3\n", "",
       {{"a", {1}}, {"a (2)", {2}}, {"a (3)", {3}}}, ":1: repeated column names renamed"},
      {"a text column", "t,status,x\n0,OK,1\n1,FAIL,2\n", "",
       {{"t", {0, 1}}, {"x", {1, 2}}},
       ":2: a text column left out: \"status\" (\"OK\"); --text error refuses them\n"},
      {"ISO 8601 instants", "t,x\n2026-12-01 12:00:00.500,1\n2026-12-01T12:00:02Z,2\n", "",
       {{"t", {0, 1.5}}, {"x", {1, 2}}},
       ": column \"t\" read as instants (ISO 8601): seconds from 2026-12-01T12:00:00.5, the "
       "first row's; --time epoch counts from 1970-01-01T00:00:00Z\n"},
      {"offsets", "t,x\n2026-12-01T12:00:00+01:00,1\n2026-12-01T12:00:00-0030,2\n", "",
       {{"t", {0, 5400}}, {"x", {1, 2}}},
       ": column \"t\" read as instants (ISO 8601): seconds from 2026-12-01T11:00:00Z"},
      {"--time epoch", "t,x\n1970-01-02,1\n", "--time epoch", {{"t", {86400}}, {"x", {1}}},
       ": column \"t\" read as instants (ISO 8601, YYYY-MM-DD): seconds from "
       "1970-01-01T00:00:00Z; instants without an offset are taken as UTC\n"},
      {"a Date;Time pair with decimal commas",
       "Date;Time;F\n01.12.2026;23:59:59,5;1,5\n02.12.2026;00:00:00,25;2\n", "",
       {{"Date", {0, 0.75}}, {"F", {1.5, 2}}},
       ": columns \"Date\" and \"Time\" read as one instant named \"Date\" (DD.MM.YYYY, "
       "hh:mm:ss): seconds from 2026-12-01T23:59:59.5"},
      {"a day above 12 settles MM/DD later", "d,x\n03/04/2026 10:00:00,1\n,\n03/14/2026 10:00:00,2\n",
       "--missing nan", {{"d", {0, nan, 864000}}, {"x", {1, nan, 2}}},
       ": column \"d\" read as instants (MM/DD/YYYY hh:mm:ss)"},
      {"MM/DD/YYYY", "d,x\n03/04/2026 10:00:00,1\n03/14/2026 10:00:00.5,2\n", "",
       {{"d", {0, 864000.5}}, {"x", {1, 2}}},
       ": column \"d\" read as instants (MM/DD/YYYY hh:mm:ss)"},
      {"DD/MM/YYYY", "d,x\n03/04/2026,1\n13/04/2026,2\n", "",
       {{"d", {0, 864000}}, {"x", {1, 2}}}, ": column \"d\" read as instants (DD/MM/YYYY)"},
      {"times of day", "t,x\n12:00:00.25,1\n12:00:01,2\n", "", {{"t", {0, 0.75}}, {"x", {1, 2}}},
       ": column \"t\" read as instants (hh:mm:ss): seconds from 12:00:00.25, the first row's"},
      {"numbers out of range", "a\n1e999\n-1e999\n", "", {{"a", {HUGE_VAL, -HUGE_VAL}}},
       ": 2 numbers beyond the range of a double read as infinity or 0, as strtod reads them "
       "(the first: line 2, field 1 (\"1e999\"))\n"},
      {"thousands separators", "a;b\n1.234,5;2\n", "", {{"a", {1234.5}}, {"b", {2}}}, ""},
      {"thousands separators with tabs", "a\tb\n2\t1,234.5\n", "",
       {{"a", {2}}, {"b", {1234.5}}}, ""},
      {"thousands separators twice", "a;b\n1;2\n1.234.567;2\n", "",
       {{"a", {1, 1234567}}, {"b", {2, 2}}}, ""},
      {"decimal commas with tabs", "a\tb\n1,5\t2\n", "", {{"a", {1.5}}, {"b", {2}}}, ""},
      {"a first row of numbers", "1,2\n3,4\n", "", {{"col1", {1, 3}}, {"col2", {2, 4}}},
       ":1: reads like the data lines below it: no header, columns named col1, col2, ... "
       "(--skip-rows 1 takes it for the header)\n"},
      {"a short last line", "a,b\n1\n", "", {{"a", {1}}, {"b", {}}},
       ":2: the last line has 1 of 2 fields: the columns to its right end a line earlier "
       "(--strict refuses it)\n"},
      {"--date-format", "t,x\n1.12.26 1pm,1\n2.12.26 1am,2\n", "--date-format '%d.%m.%y %I%p'",
       {{"t", {0, 43200}}, {"x", {1, 2}}}, ": column \"t\" read as instants (--date-format)"},
  };
  const std::string in = kts_test::tempPath("in.csv");
  const std::string out = kts_test::tempPath("out.kts");
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    writeText(in, row.text);
    const ToolRun run = kts("from-csv " + row.options + " -o " + out + " " + in);
    // Nothing removes the output between rows. This fatal check is what keeps a file written by an
    // earlier row from being read as the result of a failed run.
    ASSERT_EQ(run.status, 0) << run.err;
    // No progress line: standard error is no terminal.
    const std::string notes = withoutDialectNote(run.err, in);
    if (row.note.empty()) {
      // With the dialect's note taken off, nothing may be left: an input that calls for no note
      // must not cause one.
      EXPECT_EQ(notes, "");
    } else {
      // Position 0 makes this a prefix test: the expected note must come first after the
      // dialect's, while its remaining words and further notes are left open.
      EXPECT_EQ(notes.rfind(in + row.note, 0), 0u) << run.err;
    }
    const std::vector<Imported> got = readImport(out);
    ASSERT_EQ(got.size(), 1u);
    // The expected name is derived from the path itself, as the file name without its extension,
    // so it holds for whatever path tempPath gives.
    EXPECT_EQ(got[0].subcase, std::filesystem::path(in).stem().string());
    // EXPECT_EQ on the columns would reject the rows that hold NaN, so sameColumns decides and
    // describe supplies the values for the message.
    EXPECT_TRUE(sameColumns(got[0].columns, row.columns)) << describe(got[0].columns);
  }
}

TEST_F(FromCsvTest, StandardInput) {
  const std::string in = kts_test::tempPath("piped.csv");
  const std::string out = kts_test::tempPath("out.kts");
  writeText(in, "a;b\n1,5;\n2;3\n");
  // The shell feeds the file through the redirection and "-" stands for the input. The tool is
  // given no path, so its messages say <stdin> and the subcase is named "stdin".
  ToolRun run = kts("from-csv --missing end -o " + out + " - <" + in);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(withoutDialectNote(run.err, "<stdin>"), "<stdin>:3: field 2 (\"3\"): value after the end of column \"b\" (an "
                     "empty cell ended it)\n");
  writeText(in, "a;b\n1,5;2\n");
  run = kts("from-csv -o " + out + " - <" + in);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Imported> got = readImport(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subcase, "stdin");
  // Plain equality is enough because no NaN is involved. The extra parentheses keep the commas
  // inside the braces from splitting the macro's arguments.
  EXPECT_EQ(got[0].columns, (Columns{{"a", {1.5}}, {"b", {2}}}));
  // The first "-" uses up the stream, so a second one could read nothing. It is refused as a wrong
  // call, with status 2, where the bad cell above gave 1.
  run = kts("from-csv -o " + out + " - - <" + in);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "kts from-csv: standard input (\"-\") can be read only once\n");
}

TEST_F(FromCsvTest, NonFinite) {
  const std::string in = kts_test::tempPath("special.csv");
  const std::string out = kts_test::tempPath("out.kts");
  // These words must count as numbers. A column taken for text would be left out, so finding three
  // values shows that each of them was read.
  writeText(in, "v\nnan\ninf\n-inf\n");
  ASSERT_EQ(kts("from-csv -o " + out + " " + in).status, 0);
  const std::vector<Imported> got = readImport(out);
  ASSERT_EQ(got[0].columns[0].second.size(), 3u);
  EXPECT_TRUE(std::isnan(got[0].columns[0].second[0]));
  EXPECT_EQ(got[0].columns[0].second[1], std::numeric_limits<double>::infinity());
  EXPECT_EQ(got[0].columns[0].second[2], -std::numeric_limits<double>::infinity());
}

TEST_F(FromCsvTest, SubcaseNames) {
  const std::string dir = kts_test::tempPath("runs");
  // Two directories let two inputs share the file name run.csv, which makes their subcase names
  // clash.
  std::filesystem::create_directories(dir + "/a");
  std::filesystem::create_directories(dir + "/b");
  writeText(dir + "/a/run.csv", "x\n1\n");
  writeText(dir + "/b/run.csv", "x\n2\n");
  writeText(dir + "/b/other.csv", "y\n3\n");
  const std::string out = kts_test::tempPath("out.kts");
  ToolRun run = kts("from-csv -o " + out + " " + dir + "/a/run.csv " + dir + "/b/run.csv " + dir +
                "/b/other.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<Imported> got = readImport(out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].subcase, "run");
  // Subcases follow the order of the files on the command line, and the later of two equal stems
  // gets the suffix.
  EXPECT_EQ(got[1].subcase, "run (2)");
  EXPECT_EQ(got[2].subcase, "other");
  EXPECT_EQ(got[2].columns, (Columns{{"y", {3}}}));

  // This run writes to the same output file, so finding a single subcase afterwards also shows
  // that the three from the first run are gone.
  run = kts("from-csv --subcase Measured --datatype Force --request Sensor_3 -o " + out + " " +
            dir + "/b/other.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  // The names from the options are passed on because readImport checks them; its defaults would
  // fail here.
  got = readImport(out, "Force", "Sensor_3");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subcase, "Measured");

  // One name would have to serve two subcases, so the call is refused with status 2 although both
  // files are valid.
  run = kts("from-csv --subcase Measured -o " + out + " " + dir + "/a/run.csv " + dir +
            "/b/run.csv");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "kts from-csv: --subcase needs a single input file\n");
}

TEST_F(FromCsvTest, Errors) {
  const struct {
    std::string text;
    std::string options;
    // 1 stands for contents that cannot be read as asked, 2 for an option that cannot apply:
    // --index-col c is neither a column of "a,b" nor a number from 1 to 2.
    int status;
    std::string message;  // after "IN.csv:"
  } table[] = {
      {"a\n1\nx\n", "", 1, "3: field 1 (\"x\"): not a number"},
      {"a,b\n1,2\n1.2.3,4\n", "", 1, "3: field 1 (\"1.2.3\"): not a number"},
      {"a\n1\n1 2\n", "", 1,
       "2: 1 field where the lines below it have 2; --skip-rows N starts the table after line "
       "N, --delimiter sets the delimiter"},
      {"a\n1\n1 2\n", "--delimiter ,", 1, "3: field 1 (\"1 2\"): not a number"},
      {"a\n1\n0x10\n", "", 1, "3: field 1 (\"0x10\"): not a number"},
      {"a;b\n1,5;2\n1.5;2\n", "", 1,
       "3: field 1 (\"1.5\"): numbers with both '.' and ',' as the decimal mark; --decimal "
       "says which"},
      {"a;b\n1,5;2\n1.5;2\n", "--decimal ,", 1,
       "3: field 1 (\"1.5\"): not a number: the decimal mark is ','"},
      {"a\tb\n1,5\t2\n", "--decimal .", 1,
       "2: field 1 (\"1,5\"): not a number: the decimal mark is '.' (--decimal , reads "
       "decimal commas)"},

      {"# a\n1\n", "--skip-rows 1", 1,
       "2: the first row holds numbers, not column names; give --no-header to read it as "
       "data, with columns named col1, col2, ..."},
      {"a\n", "--skip-rows 5", 1, "2: the file ends within the 5 lines that --skip-rows skips"},
      {"a,b\n1,2,3\n", "", 1,
       "1: 2 fields where the lines below it have 3; --skip-rows N starts the table after "
       "line N, --delimiter sets the delimiter"},
      {"a,b\n1,2,3\n", "--delimiter ,", 1,
       "1: 2 fields where the lines below it have 3; --skip-rows N starts the table after "
       "line N"},
      {"a,b\n1\n2,3\n", "", 1,
       "2: 1 field where the lines below it have 2; --skip-rows N starts the table after line "
       "N, --delimiter sets the delimiter"},
      {"a,b\n1\n2,3\n", "--delimiter ,", 1,
       "2: 1 field where the lines below it have 2; --skip-rows N starts the table after line "
       "N"},
      {"a,b\n1,2\n3\n", "--strict", 1,
       "3: expected 2 fields as in the header, found 1 in the last line (refused by --strict)"},
      {"a,b\n1,\n2,3\n", "--missing end", 1,
       "3: field 2 (\"3\"): value after the end of column \"b\" (an empty cell ended it)"},
      {"a,b\n1,2\n,\n3,\n", "--missing end", 1,
       "4: field 1 (\"3\"): value after the end of column \"a\" (an empty cell ended it "
       "after line 2)"},
      {"a,b\n1,2\n\n3,4\n", "--missing end", 1,
       "4: field 1 (\"3\"): value after the end of column \"a\" (an empty cell ended it "
       "after line 2)"},
      {"t,a\n0,1\n,2\n", "--index-col t --missing nan", 1,
       "3: field 2 (\"2\"): a value where the index column \"t\" has none"},
      {"a,a\n", "--strict-names", 1, "1: field 2 (\"a\"): column name repeats field 1"},
      {"F,F\nN,N\n", "--units-row --strict-names", 1,
       "1: field 2 (\"F [N]\"): column name repeats field 1"},
      {"t,F\ns,N\n", "", 1,
       "2: with the delimiter guessed (',') every column is text and none holds values; "
       "--delimiter sets it"},
      {"name;status\nfoo;OK\nbar;OK\n", "--units-row", 1,
       "3: with the delimiter guessed (';') every column is text and none holds values; "
       "--delimiter sets it"},
      {"name;status\nfoo;OK\nbar;OK\n", "--units-row --delimiter ';'", 1,
       "3: every column is text and none holds values; --text error names the first cell "
       "that is not a number"},
      {"a b\nfoo 1\n", "--delimiter , --no-units-row", 1,
       "2: every column is text and none holds values; --text error names the first cell "
       "that is not a number"},
      {"a,b\n1,OK\n", "--text error", 1,
       "2: field 2 (\"OK\"): neither a number nor an instant (column \"b\" is text; without "
       "--text error it is left out)"},
      {"d,x\n03/04/2026,1\n04/03/2026,2\n", "", 1,
       " column \"d\": no day above 12 shows whether its dates are MM/DD/YYYY or DD/MM/YYYY; "
       "--date-format says which (%m/%d/%Y or %d/%m/%Y, with %H:%M:%S for a time)"},
      {"t,x\n2026-12-01 12:00:00,1\n01.12.2026 12:00:00,2\n", "", 1,
       "3: field 1 (\"01.12.2026 12:00:00\"): not an instant of the column's form (ISO 8601, "
       "as its first value)"},
      {"Date;Time\n01.12.2026;12:00:00\n02.12.2026;noon\n", "", 1,
       "3: field 2 (\"noon\"): not a time of day (hh:mm:ss) for the date in field 1"},
      {"a,,b\n", "", 1, "1: field 2: empty column name"},
      {"", "", 1, "1: expected a header row of column names, found the end of the file"},
      {"\"a\n", "", 1, "1: field 1: a quoted cell does not end on its line"},
      {"\"a\"x\n", "", 1, "1: field 1: expected ',' after a quoted cell"},
      {"a;\"b\" c\n1;2\n", "--delimiter ';'", 1, "1: field 2: expected ';' after a quoted cell"},
      {"a,b\n1,2\n", "--index-col c", 2,
       " --index-col \"c\" is neither a column name nor a number from 1 to 2; the columns: "
       "\"a\", \"b\""},
  };
  const std::string in = kts_test::tempPath("bad.csv");
  // This file serves twice: ahead of the bad file in the rows without options, and alone in the
  // loop over bad options, where its contents give no cause to fail.
  const std::string good = kts_test::tempPath("good.csv");
  writeText(good, "a,b\n1,2\n");
  const std::string out = kts_test::tempPath("out.kts");
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    writeText(in, row.text);
    // The bad file comes second: the first subcase is complete by then.
    // Options may not suit the good one.
    const std::string first = row.options.empty() ? good + " " : std::string();
    ToolRun run = kts("from-csv " + row.options + " -o " + out + " " + first + in);
    // Not fatal, so one row with a wrong status does not hide the results of the rows after it.
    EXPECT_EQ(run.status, row.status);
    // Notes on how the file was read may come before the error.
    const std::size_t last = run.err.rfind('\n', run.err.size() - 2);
    // The search starts at the second to last character and so passes over the newline that ends
    // the text. What follows the newline it finds is the last line. If there is none, the text is
    // a single line and is taken whole.
    const std::string error = last == std::string::npos ? run.err : run.err.substr(last + 1);
    if (!row.message.empty()) {
      EXPECT_EQ(error, in + ":" + row.message + "\n");
    }
    // The rows share the output path and each of them must fail, so no file may appear in any
    // round. One here would mean that the finished first subcase was put in place before the
    // second input had been read.
    EXPECT_FALSE(kts_test::fileExists(out));
    EXPECT_TRUE(leftovers(out).empty());
  }
  // An existing output file is left as it was.
  writeText(out, "before");
  writeText(in, "a\n1\nx\n");
  // The bad cell is in the last line, so the contents of the output survive only if the tool does
  // not truncate or replace the file until the input has been read to its end.
  EXPECT_EQ(kts("from-csv -o " + out + " " + in).status, 1);
  EXPECT_EQ(kts_test::readText(out), "before");
  // An input that cannot be read is an I/O error.
  const std::string missing = kts_test::tempPath("missing.csv");
  // The status is 2, as for a wrong option, and not 1 as for bad contents. The message is the path
  // with the system's text for a missing file, without the "kts from-csv:" in front that a wrong
  // call gets.
  ToolRun run = kts("from-csv -o " + out + " " + missing);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, missing + ": No such file or directory\n");
  EXPECT_EQ(kts_test::readText(out), "before");
  // Options that contradict each other or take no such value.
  for (const char* options : {"--no-header --units-row", "--delimiter '\"'", "--delimiter ab", "--thousands _", "--comment ab", "--decimal ';'",
                              "--units keep", "--missing zero", "--units-row --no-units-row",
                              "--text keep", "--time local", "--date-format %Q"}) {
    // Some of these fail as a pair (--no-header with --units-row), some for their length ("ab")
    // and some for a word that is not accepted ("zero"). The wording is not compared; it is enough
    // that something is printed.
    SCOPED_TRACE(options);
    run = kts("from-csv " + std::string(options) + " -o " + out + " " + good);
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(run.err.empty());
  }
}

TEST_F(FromCsvTest, LongInput) {
  // Longer than one block of values handed to the Writer at a time.
  std::string text = "i,half\n";
  // Each value of "i" equals its row number, so a block of values that was lost, repeated or out
  // of place shows as a wrong number at a fixed index.
  for (int i = 0; i < 700000; ++i) {
    text += std::to_string(i);
    // Halves are exact in the six decimals to_string prints, as in 199999.500000, so the values
    // read back can be compared without a tolerance.
    if (i < 400000) text += "," + std::to_string(i / 2.0);
    else text += ",";
    text += "\n";
  }
  const std::string in = kts_test::tempPath("long.csv");
  const std::string out = kts_test::tempPath("long.kts");
  writeText(in, text);
  const ToolRun run = kts("from-csv -o " + out + " " + in);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Imported> got = readImport(out);
  ASSERT_EQ(got[0].columns.size(), 2u);
  const std::vector<double>& i = got[0].columns[0].second;
  const std::vector<double>& half = got[0].columns[1].second;
  // The sizes are checked fatally because the fixed indexes below would otherwise read past the
  // end of a short column.
  ASSERT_EQ(i.size(), 700000u);
  ASSERT_EQ(half.size(), 400000u);
  // This index lies beyond row 400000, where "half" has ended, and shows that the longer column
  // goes on unshifted.
  EXPECT_EQ(i[654321], 654321.0);
  // The last value of the shorter column, 399999 / 2, shows that its end was neither cut nor
  // padded.
  EXPECT_EQ(half[399999], 199999.5);
  // The total is 700000 + 400000 values in two series. It comes from another command of the tool,
  // so the count does not rest on the Reader calls above.
  EXPECT_EQ(kts("check " + out).out, "ok: 1 subcase, 2 series, 1100000 values\n");
}

}  // namespace
