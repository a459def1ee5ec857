// `kts to-csv`: tables as CSV in the dialect of `kts from-csv`, round trips
// byte for byte, the layout of several tables on standard output, file
// names made safe, and the errors.
#include <filesystem>

#include "roundtrip_model.h"
#include "tool_run.h"

namespace {

using kts_test::RoundTrip;
using kts_test::runKts;
using kts_test::tempDir;
using kts_test::tempPath;
using kts_test::ToolRun;
using kts_test::writeText;

class ToCsvTest : public kts_test::LibraryTest {};

// CSV text -> from-csv -> to-csv --stdout.
std::string reexported(const std::string& csv, const std::string& dir) {
  // The fixed names matter to the callers: table.kts stays in the folder after the return and is
  // exported again or compared there. A second call with the same folder replaces both files.
  const std::string in = dir + "/table.csv";
  const std::string kts = dir + "/table.kts";
  writeText(in, csv);
  ToolRun run = runKts({"from-csv", "-o", kts, in});
  // The function returns a string, and gtest's ASSERT macros work only in functions returning
  // void. A failed import is therefore recorded and the export still runs.
  EXPECT_EQ(run.status, 0) << run.err;
  run = runKts({"to-csv", "--stdout", kts});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out;
}

TEST_F(ToCsvTest, CsvFromCsvExportsToTheSameBytes) {
  const struct {
    const char* what;
    std::string csv;
  } table[] = {
      {"plain", "t,x\n0.0,1.0\n0.5,2.0\n"},
      {"columns of unequal length", "a,b,c\n1.0,2.0,3.0\n4.0,,5.0\n,,6.0\n"},
      {"names that need quotes",
       "\"a, b\",\"say \"\"hi\"\"\",\" padded \",\"\ttab\",plain \xC3\xA9\n1.0,2.0,3.0,4.0,5.0\n"},
      {"exact numbers",
       "v\n0.1\n5e-324\n1.7976931348623157e+308\n-0.0\n0.30000000000000004\n1e+21\n123456.0\n"
       "nan\ninf\n-inf\n"},
      {"header only", "x,y\n"},
      {"a single column", "only\n1.0\n2.0\n"},
  };
  const std::string dir = tempDir("round");
  // Each row goes through the same folder, so table.csv and table.kts always belong to the row at
  // hand.
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(reexported(row.csv, dir), row.csv);
    // The same table into a folder: one file of the same bytes.
    const std::string out = tempDir("out");
    // Exports the table.kts that reexported() just left behind, so this must come after that call.
    const ToolRun run = runKts({"to-csv", "-o", out, dir + "/table.kts"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The file name joins subcase, datatype and request with dots. With -o DIR, standard output
    // lists the path of the file written instead of its content.
    EXPECT_EQ(run.out, out + "/table.CSV.Columns.csv\n");
    EXPECT_EQ(kts_test::readText(out + "/table.CSV.Columns.csv"), row.csv);
  }
}

TEST_F(ToCsvTest, AnyCsvReachesItsExportAfterOneRoundTrip) {
  // Two folders keep both table.kts files for the comparison at the end, while the CSV files have
  // the same base name, so a difference in names cannot make the results differ.
  const std::string first = tempDir("first");
  const std::string second = tempDir("second");
  // Input that differs from the exported form in many ways: a byte order mark, spaces around
  // names, quotes that are not needed, CRLF line ends, a plus sign, an exponent and whole numbers
  // without a point. "+1" comes back as "1.0" and "2e0" as "2.0", while the two empty cells after
  // the 4 stay empty.
  writeText(first + "/table.csv", "\xEF\xBB\xBF a ,\"b\" , \"c\"\"\" \r\n+1, 2e0 ,3\r\n4,,\r\n");
  const std::string once = reexported(kts_test::readText(first + "/table.csv"), first);
  EXPECT_EQ(once, "a,b,\"c\"\"\"\n1.0,2.0,3.0\n4.0,,\n");
  // The first export is already in the final form, so a second trip must change nothing.
  EXPECT_EQ(reexported(once, second), once);
  // Both imports wrote the same file.
  EXPECT_EQ(kts_test::readBytes(first + "/table.kts"), kts_test::readBytes(second + "/table.kts"));
}

// A spreadsheet's dialect out and back in: the same values, and the same
// bytes when exported again in it.
TEST_F(ToCsvTest, SpreadsheetDialectsRoundTrip) {
  const std::string dir = tempDir("dialect");
  // The names hold a semicolon and a tab, so each delimiter tried below also occurs inside a name.
  // They stay quoted in every dialect, even where the delimiter is another character.
  const std::string csv = "t,\"F; total\",\"a\tb\"\n0.0,1.5,-2.25e-05\n0.5,,1e+21\n1.0,,nan\n";
  writeText(dir + "/table.csv", csv);
  ASSERT_EQ(runKts({"from-csv", "-o", dir + "/table.kts", dir + "/table.csv"}).status, 0);
  const struct {
    // A decimal comma without a delimiter option switches the delimiter to a semicolon, since
    // "0,0,1,5" could not be split again.
    std::vector<std::string> options;
    std::string text;
    // Only the tab dialect with decimal commas has to name its decimal sign when it is read back;
    // the other rows pass no option.
    std::vector<std::string> reading;  // from-csv options; the rest is detected
  } table[] = {
      {{"--decimal", ","},
       "t;\"F; total\";\"a\tb\"\n0,0;1,5;-2,25e-05\n0,5;;1e+21\n1,0;;nan\n", {}},
      {{"--delimiter", "tab", "--decimal", ","},
       "t\t\"F; total\"\t\"a\tb\"\n0,0\t1,5\t-2,25e-05\n0,5\t\t1e+21\n1,0\t\tnan\n",
       {"--decimal", ","}},
      {{"--delimiter", ";"},
       "t;\"F; total\";\"a\tb\"\n0.0;1.5;-2.25e-05\n0.5;;1e+21\n1.0;;nan\n", {}},
      {{}, csv, {}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    // "-o -" means standard output here, the same as --stdout in the last call of the loop. The
    // options follow the file name, which the command line accepts.
    std::vector<std::string> args = {"to-csv", dir + "/table.kts", "-o", "-"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    ToolRun run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, row.text);
    // Read back, then exported the plain way.
    writeText(dir + "/back.csv", run.out);
    args = {"from-csv", "-o", dir + "/back.kts", dir + "/back.csv"};
    args.insert(args.end(), row.reading.begin(), row.reading.end());
    run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Comparing with the first text shows that the values survived the dialect, since this export
    // uses the default one.
    EXPECT_EQ(runKts({"to-csv", dir + "/back.kts", "--stdout"}).out, csv);
  }
}

// Two written subcases and one never written; names that need quotes.
std::string writeTables(const std::string& name) {
  const std::string path = tempPath(name);
  // The names are declared before any values, and the writes then fill the subcases in that order,
  // with close() moving on to the next. "Never" gets no write and stays in the table of names
  // only.
  RoundTrip w(path);
  w.declare("Load, 1", "Load, 1");
  w.declare("Load 2", "Load 2");
  w.declare("Never", "Never");
  w.write("Displacement", "Node 1", "X", {1, 2});
  w.write("Displacement", "Node 1", "Y", {3});
  // This request has no "Y", but its datatype has one in the same subcase. The export therefore
  // gives it an empty Y column: "X,Y" and then "4.0,".
  w.write("Displacement", "Node \"2\"", "X", {4});
  w.write("Velocity", "Node 1", "X", {0.5});
  w.close();
  // Written after close(), so it belongs to "Load 2", whose Displacement has only "Z".
  w.write("Displacement", "Node 1", "Z", {-1});
  w.finish();
  return path;
}

TEST_F(ToCsvTest, SeveralTablesOnStandardOutput) {
  const std::string path = writeTables("tables.kts");
  ToolRun run = runKts({"to-csv", "--stdout", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // With several tables, each starts with a line of subcase, datatype and request, and an empty
  // line stands between two tables. Shorter columns end in empty cells, and "Never" adds nothing.
  EXPECT_EQ(run.out,
            "\"Load, 1\",Displacement,Node 1\n"
            "X,Y\n"
            "1.0,3.0\n"
            "2.0,\n"
            "\n"
            "\"Load, 1\",Displacement,\"Node \"\"2\"\"\"\n"
            "X,Y\n"
            "4.0,\n"
            "\n"
            "\"Load, 1\",Velocity,Node 1\n"
            "X\n"
            "0.5\n"
            "\n"
            "Load 2,Displacement,Node 1\n"
            "Z\n"
            "-1.0\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(ToCsvTest, Selection) {
  const std::string path = writeTables("tables.kts");
  // A selection that leaves one table prints it without the title line; with two or more the
  // titles return. Subcase indices start at 0, so "1" is "Load 2". Repeated options add up, but
  // each must match something: "Q*" fails although "[XY]" matched. An unwritten subcase is a valid
  // choice with empty output and status 0.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    // The whole of standard error, not just its start, so the lists of names and the suggestions
    // are fixed as well.
    std::string err;
  } table[] = {
      {{"--subcase", "Load 2"}, 0, "Z\n-1.0\n", ""},
      {{"--datatype", "Velocity"}, 0, "X\n0.5\n", ""},
      {{"--request", "Node \"2\""}, 0, "X,Y\n4.0,\n", ""},
      {{"--subcase", "Load, 1", "--request", "Node 1"},
       0,
       "\"Load, 1\",Displacement,Node 1\nX,Y\n1.0,3.0\n2.0,\n\n"
       "\"Load, 1\",Velocity,Node 1\nX\n0.5\n",
       ""},
      {{"--subcase", "Never"}, 0, "", ""},
      // An index where no subcase has that name; globs; repeated options.
      {{"--subcase", "1"}, 0, "Z\n-1.0\n", ""},
      {{"--subcase", "L*2"}, 0, "Z\n-1.0\n", ""},
      {{"--subcase", "1", "--subcase", "Never"}, 0, "Z\n-1.0\n", ""},
      {{"--subcase", "0", "--datatype", "Disp*", "--request", "Node ?2?", "--component", "X"},
       0,
       "X\n4.0\n",
       ""},
      {{"--subcase", "0", "--request", "Node 1", "--component", "[XY]", "--component", "Q*"},
       2,
       "",
       path + ": no component \"Q*\" in request \"Node 1\" (components: \"X\", \"Y\"); "
              "did you mean \"X\"?\n"},
      {{"--subcase", "7"},
       2,
       "",
       path + ": no subcase \"7\" (subcases: \"Load, 1\", \"Load 2\", \"Never\"); "
              "did you mean \"Never\"?\n"},
      {{"--subcase", "Load"},
       2,
       "",
       path + ": no subcase \"Load\" (subcases: \"Load, 1\", \"Load 2\", \"Never\"); "
              "did you mean \"Load 2\"?\n"},
      {{"--subcase", "Load 2", "--datatype", "Velocity"},
       2,
       "",
       path + ": no datatype \"Velocity\" in subcase \"Load 2\" (datatypes: \"Displacement\"); "
              "did you mean \"Displacement\"?\n"},
      {{"--datatype", "Velocity", "--request", "Node 2"},
       2,
       "",
       path + ": no request \"Node 2\" in datatype \"Velocity\" (requests: \"Node 1\"); "
              "did you mean \"Node 1\"?\n"},
  };
  for (const auto& row : table) {
    std::vector<std::string> args = {"to-csv", "--stdout"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // The file comes last, after the options of the row.
    args.push_back(path);
    SCOPED_TRACE(row.args.back());
    const ToolRun run = runKts(args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, row.err);
  }
}

TEST_F(ToCsvTest, IntegerAndFloat32Series) {
  const std::string path = tempPath("typed.kts");
  kts_test::writeTypedFile(path);
  const ToolRun run = runKts({"to-csv", "--stdout", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // Integers print without a point, unlike floats. The 4-byte float nearest -0.1 is widened to a
  // double first, which shows as -0.10000000149011612. The columns hold 2, 2, 4 and 8 values, and
  // the shorter ones are filled with empty cells up to the longest.
  EXPECT_EQ(run.out,
            "f32,i32,i16,u8\n"
            "1.5,-100000,7,0\n"
            "-0.10000000149011612,7,300,1\n"
            ",,-1,2\n"
            ",,-32768,255\n"
            ",,,128\n"
            ",,,7\n"
            ",,,8\n"
            ",,,9\n");
}

// Names from the file become file names that stay inside the folder.
TEST_F(ToCsvTest, FileNamesAreSafeAndUnique) {
  const std::string path = tempPath("names.kts");
  // Longer than a name part may be in a file name: the expected name keeps 48 of the 100
  // characters.
  const std::string longName(100, 'n');
  {
    RoundTrip w(path);
    // Slashes and dots at the start are dropped, which leaves "etc". The "." below has nothing
    // left and becomes "_".
    w.declare("../../etc", "../../etc");
    w.declare(".", ".");
    w.declare("Load", "Load");
    // The second argument is the name the file ends up with, as the writer renames a repeated
    // "Load" to "Load (2)".
    w.declare("Load", "Load (2)");
    // The values count up from 1 in the order of the expected names, so each exported file can be
    // matched to its table by its single value.
    w.write("a/b\\c", "R", "x", {1});
    w.write("a/b\\c", "..", "x", {2});
    w.write("a/b\\c", "\x01tab\there\x7f", "x", {3});
    w.close();
    w.write("D", "R", "x", {4});
    w.close();
    w.write("D", "Node", "x", {5});
    // Differs from "Node" only in case, and would be the same file on a file system that ignores
    // case. It gets the suffix "-2".
    w.write("D", "NODE", "x", {6});
    // This name and the next two all become "a_b", so they end up as "a_b", "a_b-2" and "a_b-3".
    // The fourth is really called "a_b-2", which is taken by then, and becomes "a_b-2-2".
    w.write("D", "a b", "x", {7});
    w.write("D", "a_b", "x", {8});
    w.write("D", "a.b", "x", {9});
    w.write("D", "a_b-2", "x", {10});
    w.close();
    // Valid UTF-8 letters are kept; the lone Latin-1 byte at the end and the space before it are
    // dropped.
    w.write("D", "\xC3\xA9t\xC3\xA9 \xE9", "x", {11});
    w.write("D", longName, "x", {12});
    w.finish();
  }
  const std::string dir = tempDir("csv");
  // Neither "new" nor "folder" exists yet, so the tool has to create both levels.
  const std::string out = dir + "/new/folder";
  const ToolRun run = runKts({"to-csv", "-o", out, path});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> expected = {
      "etc.a_b_c.R.csv",
      "etc.a_b_c._.csv",
      "etc.a_b_c.tab_here.csv",
      "_.D.R.csv",
      "Load.D.Node.csv",
      "Load.D.NODE-2.csv",
      "Load.D.a_b.csv",
      "Load.D.a_b-2.csv",
      "Load.D.a_b-3.csv",
      "Load.D.a_b-2-2.csv",
      "Load_2.D.\xC3\xA9t\xC3\xA9.csv",
      "Load_2.D." + std::string(48, 'n') + ".csv",
  };
  std::string listed;
  for (const std::string& name : expected) listed += out + "/" + name + "\n";
  // The paths are printed in the order of the tables in the file, so this check comes before the
  // sorting that the folder listing needs.
  EXPECT_EQ(run.out, listed);
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(kts_test::listDir(out), sorted);
  // Nothing was written beside the output folder, which a kept "../" in a name would have done.
  EXPECT_EQ(kts_test::listDir(dir), std::vector<std::string>{"new"});
  // Each file holds its own table.
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k]);
    EXPECT_EQ(kts_test::readText(out + "/" + expected[k]), "x\n" + std::to_string(k + 1) + ".0\n");
  }
}

TEST_F(ToCsvTest, HelpOfToCsvMergeAndPlot) {
  const struct {
    const char* command;
    const char* tells;
  } table[] = {
      {"to-csv", "DIR/SUBCASE.DATATYPE.REQUEST.csv"},
      {"merge", "widened to 8-byte floats"},
      {"plot", "component named Time"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.command);
    const ToolRun run = runKts({row.command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(std::string("Usage: kts ") + row.command), std::string::npos);
    // The help is wrapped: a phrase may continue on the next line.
    std::string text;
    // Only line breaks are replaced, each by one space, so the phrases must be given with single
    // spaces.
    for (const char c : run.out) text += c == '\n' ? ' ' : c;
    EXPECT_NE(text.find(row.tells), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Exit status: 0 success"), std::string::npos);
  }
}

TEST_F(ToCsvTest, Errors) {
  const std::string path = writeTables("tables.kts");
  const std::string file = tempPath("a-file");
  // An ordinary file where the output folder should be, for the row that passes it to -o.
  writeText(file, "");
  const std::string damaged = tempPath("damaged.kts");
  kts_test::Bytes bytes = kts_test::readBytes(path);
  // Three bytes short, the file ends inside the data of its last written subcase, which --strict
  // must refuse.
  bytes.resize(bytes.size() - 3);
  kts_test::writeBytes(damaged, bytes);
  const std::string missing = tempPath("missing.kts");
  const struct {
    std::vector<std::string> args;
    // Wrong arguments and files that cannot be opened or created give 2; damage found in the input
    // gives 1.
    int status;
    std::string err;  // start of standard error
  } table[] = {
      {{"to-csv", path}, 2, "kts to-csv: give either -o DIR or --stdout\n"},
      {{"to-csv", "--stdout", "-o", tempPath("dir"), path}, 2,
       "kts to-csv: give either -o DIR or --stdout\n"},
      {{"to-csv", "--stdout"}, 2, "FILE is required"},
      {{"to-csv", "-o", file, path}, 2, file + ": "},
      {{"to-csv", "--stdout", missing}, 2, missing + ": No such file or directory\n"},
      {{"to-csv", "--stdout", "--strict", damaged}, 1, damaged + ": offset "},
      {{"to-csv", "-o", "-", "--decimal", ",", "--delimiter", ",", path}, 2,
       "kts to-csv: --decimal , needs another --delimiter (; or tab)\n"},
      {{"to-csv", "-o", "-", "--delimiter", "|", path}, 2, "--delimiter: | not in"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.args.size());
    const ToolRun run = runKts(row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 tests for a prefix. Some messages go on with text that is not fixed
    // here, such as the offset of the damage.
    EXPECT_EQ(run.err.rfind(row.err, 0), 0u) << run.err;
  }
}

}  // namespace
