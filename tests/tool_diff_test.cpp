// `kts diff`: a table of file pairs against one base file, each with its exit
// status and the first lines of its report; the JSON form; files that do not
// open.
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "kts_io/Writer.h"
#include "roundtrip_model.h"
#include "tool_run.h"

namespace {

using kts_test::runKts;
using kts_test::tempPath;
using kts_test::ToolRun;

// Compares pairs of small files built in memory and written by writeContents, with most cases
// being base() with one change. Each pair is passed to kts diff as A and B, and the test checks
// the exit status (0 the same, 1 different, 2 not comparable) and the report as text or JSON. The
// counts in the expected reports follow from base(), so a change to its values means changing
// those too.
class DiffTest : public kts_test::LibraryTest {};

// The datatype comes last and has a default, so most tables can give just the component and its
// values.
struct Series {
  std::string component;
  std::vector<double> values;
  std::string datatype = "D";
};

struct SubcaseContents {
  std::string name;
  std::vector<Series> series;  // empty: declared, never written
};

using FileContents = std::vector<SubcaseContents>;

// The subcases of `contents` in order, then those of `unlisted`, which find no
// slot: they follow the listed ones, named nowhere.
void writeContents(const std::string& path, const FileContents& contents, const FileContents& unlisted = {}) {
  // The Writer's error line for each subcase without a slot goes to a trace
  // file rather than into the test's output.
  if (!unlisted.empty()) kts_test::setEnv("KTSLIB_DEBUG", tempPath("trace.log").c_str());
  // The variable is set only while the Writer is constructed and cleared right after, so it does
  // not leak into the kts runs that follow.
  qsn::kts::Writer w(path);
  kts_test::unsetEnv("KTSLIB_DEBUG");
  // All the listed names are declared before the first write. The subcases are then written and
  // closed in the same order, each one filling the next slot.
  for (const SubcaseContents& s : contents) EXPECT_TRUE(w.CreateSubcase(s.name));
  const auto write = [&w](const SubcaseContents& s) {
    // A copy, because the view below needs a pointer to values that are not const.
    for (Series x : s.series) {
      // data() of an empty vector may be null, so a series with no values points at this one
      // instead; with zero rows it is not part of the matrix.
      double none = 0;
      double* const values = x.values.empty() ? &none : x.values.data();
      // One column with a row per value. The view refers to x.values, which has to stay alive
      // until Write returns.
      qsMatrix m = qsMatrix::view(int(x.values.size()), 1, values);
      EXPECT_TRUE(w.Write(x.datatype, "R", x.component, m));
    }
  };
  for (const SubcaseContents& s : contents) {
    write(s);
    // A subcase with no series is closed without any write, which is how the tables make one that
    // is declared but never written.
    EXPECT_TRUE(w.CloseSubcase());
  }
  for (const SubcaseContents& s : unlisted) {
    write(s);
    // With the slots used up, CloseSubcase is expected to return false, although the subcase is
    // still in the file and diff finds it.
    EXPECT_FALSE(w.CloseSubcase());
  }
}

const double nan = std::numeric_limits<double>::quiet_NaN();
// The next double above 1, which is 1 + 2^-52: the smallest change upwards that the value 1.0 can
// have.
const double oneUlpUp = std::nextafter(1.0, 2.0);

// Holds 3 + 3 + 1 = 7 values in 3 series of 2 subcases. Y carries a NaN and a negative zero, so
// the unchanged pair also shows that two NaNs at the same place count as equal.
FileContents base() {
  return {{"Load", {{"X", {0.0, 1.0, 2.0}}, {"Y", {3.0, nan, -0.0}}}},
          {"Unload", {{"X", {6.0}}}}};
}

// The base with one change.
FileContents changed(void (*change)(FileContents&)) {
  // change is a plain function pointer, so the lambdas passed in can't capture anything. Each call
  // starts from a fresh base().
  FileContents contents = base();
  change(contents);
  return contents;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Only text ended by a newline becomes a line; anything after the last newline is left out.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// The absolute difference is 2^-52. The relative one is divided by B's value, 1.0000000000000002,
// and so comes out slightly smaller.
const char* const ulpLine =
    "values: \"Load\" / \"D\" / \"R\" / \"X\": 1 of 3 differ, largest absolute difference "
    "2.220446049250313e-16, relative 2.2204460492503126e-16";

TEST_F(DiffTest, TableOfFilePairs) {
  // A tolerance of 3e-16 covers the difference of about 2.22e-16, and 2e-16 does not. A NaN
  // against a number counts as differing but leaves both largest differences at 0.0. Series of
  // unequal length are compared over the shorter one, so 3 values against 4 still total 7
  // compared. With --by-index the names are ignored when subcases are paired, and the labels gain
  // a number such as #0.
  const struct {
    const char* what;
    FileContents b;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> first;  // the report's first lines
  } table[] = {
      {"the same", base(), {}, 0, {"same: 2 subcases, 3 series, 7 values compared"}},
      {"one ulp off", changed([](FileContents& s) { s[0].series[0].values[1] = oneUlpUp; }), {}, 1,
       {ulpLine, "  at 1: 1.0 in A, 1.0000000000000002 in B",
        "differ: 1 difference (2 subcases, 3 series, 7 values compared)"}},
      {"one ulp within --rtol", changed([](FileContents& s) { s[0].series[0].values[1] = oneUlpUp; }),
       {"--rtol", "1e-15"}, 0, {"same: 2 subcases, 3 series, 7 values compared"}},
      {"one ulp within --atol", changed([](FileContents& s) { s[0].series[0].values[1] = oneUlpUp; }),
       {"--atol", "3e-16"}, 0, {"same: 2 subcases, 3 series, 7 values compared"}},
      {"one ulp past --atol", changed([](FileContents& s) { s[0].series[0].values[1] = oneUlpUp; }),
       {"--atol", "2e-16"}, 1, {ulpLine}},
      {"-0 and +0 the same", changed([](FileContents& s) { s[0].series[1].values[2] = 0.0; }), {}, 0,
       {"same: 2 subcases, 3 series, 7 values compared"}},
      {"-0 and +0 differ in bits", changed([](FileContents& s) { s[0].series[1].values[2] = 0.0; }),
       {"--bits"}, 1,
       {"values: \"Load\" / \"D\" / \"R\" / \"Y\": 1 of 3 differ, largest absolute difference "
        "0.0, relative 0.0",
        "  at 2: -0.0 in A, 0.0 in B"}},
      {"NaN against a number", changed([](FileContents& s) { s[0].series[1].values[1] = 4.0; }), {},
       1,
       {"values: \"Load\" / \"D\" / \"R\" / \"Y\": 1 of 3 differ, largest absolute difference "
        "0.0, relative 0.0",
        "  at 1: nan in A, 4.0 in B"}},
      {"a missing series", changed([](FileContents& s) { s[0].series.pop_back(); }), {}, 1,
       {"only in A: component \"Load\" / \"D\" / \"R\" / \"Y\"",
        "differ: 1 difference (2 subcases, 2 series, 4 values compared)"}},
      {"a missing datatype", changed([](FileContents& s) { s[1].series[0].datatype = "E"; }), {}, 1,
       {"only in A: datatype \"Unload\" / \"D\"", "only in B: datatype \"Unload\" / \"E\""}},
      {"a renamed subcase", changed([](FileContents& s) { s[1].name = "Unload 2"; }), {}, 1,
       {"only in A: subcase \"Unload\"", "only in B: subcase \"Unload 2\"",
        "differ: 2 differences (1 subcase, 2 series, 6 values compared)"}},
      {"a renamed subcase by index", changed([](FileContents& s) { s[1].name = "Unload 2"; }),
       {"--by-index"}, 0, {"same: 2 subcases, 3 series, 7 values compared"}},
      {"subcases swapped by index", FileContents{base()[1], base()[0]}, {"--by-index"}, 1,
       {"only in A: component #0 \"Load\" / \"D\" / \"R\" / \"Y\"",
        "only in B: component #1 \"Unload\" / \"D\" / \"R\" / \"Y\"",
        "length: #0 \"Load\" / \"D\" / \"R\" / \"X\": 3 values in A, 1 in B",
        "length: #1 \"Unload\" / \"D\" / \"R\" / \"X\": 1 value in A, 3 in B",
        "values: #0 \"Load\" / \"D\" / \"R\" / \"X\": 1 of 1 differ, largest absolute difference "
        "6.0, relative 1.0"}},
      {"a subcase not written", changed([](FileContents& s) { s[1].series.clear(); }), {}, 1,
       {"not written in B: subcase \"Unload\""}},
      {"different lengths", changed([](FileContents& s) { s[0].series[0].values.push_back(5.0); }),
       {}, 1,
       {"length: \"Load\" / \"D\" / \"R\" / \"X\": 3 values in A, 4 in B",
        "differ: 1 difference (2 subcases, 3 series, 7 values compared)"}},
      {"many differences, --max-report 2",
       changed([](FileContents& s) { s[0].series[0].values = {1.0, 2.0, 3.0}; }),
       {"--max-report", "2"}, 1,
       {"values: \"Load\" / \"D\" / \"R\" / \"X\": 3 of 3 differ, largest absolute difference "
        "1.0, relative 1.0",
        "  at 0: 0.0 in A, 1.0 in B", "  at 1: 1.0 in A, 2.0 in B", "  and 1 more"}},
      {"--quiet", changed([](FileContents& s) { s[0].series[0].values[1] = oneUlpUp; }),
       {"--quiet"}, 1, {}},
  };
  const std::string a = tempPath("a.kts");
  const std::string b = tempPath("b.kts");
  // A is written once and stays the same; B is written again for each row.
  writeContents(a, base());
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    writeContents(b, row.b);
    std::vector<std::string> args = {"diff"};
    // The options go before the two paths, and A always comes first, since "only in A" and the
    // relative differences depend on the order.
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back(a);
    args.push_back(b);
    const ToolRun run = runKts(args);
    EXPECT_EQ(run.status, row.status) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> got = lines(run.out);
    // Longer reports are cut to the number of lines the row gives. A shorter report is left as it
    // is, so a missing line makes the comparison fail.
    if (got.size() > row.first.size()) got.resize(row.first.size());
    EXPECT_EQ(got, row.first) << run.out;
  }
}

// Unlisted subcases have no names: they are matched by position.
TEST_F(DiffTest, UnlistedSubcasesByPosition) {
  // Adds 2 subcases, 2 series and 3 values to base(), which gives the totals of 4, 5 and 10. The
  // names are empty because writeContents has nowhere to store them.
  const FileContents extra = {{"", {{"X", {1.0, 2.0}}}}, {"", {{"Z", {3.0}}}}};
  const struct {
    const char* what;
    FileContents unlistedB;
    int status;
    std::vector<std::string> first;
  } table[] = {
      {"the same", extra, 0, {"same: 4 subcases, 5 series, 10 values compared"}},
      {"a value off", {extra[0], {"", {{"Z", {4.0}}}}}, 1,
       {"values: unlisted #1 / \"D\" / \"R\" / \"Z\": 1 of 1 differ, largest absolute "
        "difference 1.0, relative 0.25",
        "  at 0: 3.0 in A, 4.0 in B"}},
      {"one fewer", {extra[0]}, 1, {"only in A: subcase unlisted #1"}},
      {"none", {}, 1, {"only in A: subcase unlisted #0", "only in A: subcase unlisted #1"}},
  };
  const std::string a = tempPath("a.kts");
  const std::string b = tempPath("b.kts");
  writeContents(a, base(), extra);
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    writeContents(b, base(), row.unlistedB);
    const ToolRun run = runKts({"diff", a, b});
    EXPECT_EQ(run.status, row.status) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> got = lines(run.out);
    if (got.size() > row.first.size()) got.resize(row.first.size());
    EXPECT_EQ(got, row.first) << run.out;
  }
  const ToolRun json = runKts({"diff", "--json", a, a});
  EXPECT_EQ(json.status, 0);
  // Leaving out the first unlisted subcase moves Z to position 0 in B. It is then paired with A's
  // subcase holding X, so the first difference is a missing component X rather than a missing
  // subcase.
  writeContents(b, base(), {extra[1]});
  const nlohmann::json report = nlohmann::json::parse(runKts({"diff", "--json", a, b}).out);
  // The path begins with an empty name, so unlisted and subcaseIndex are what tell which subcase
  // is meant.
  EXPECT_EQ(report["differences"][0],
            nlohmann::json::parse(R"({"kind": "onlyInA", "level": "component", "unlisted": true,
                                      "path": ["", "D", "R", "X"], "subcaseIndex": 0})"))
      << report.dump();
}

TEST_F(DiffTest, JsonReport) {
  const std::string a = tempPath("a.kts");
  const std::string b = tempPath("b.kts");
  writeContents(a, base());
  writeContents(b, changed([](FileContents& s) {
    // Against A's {3, NaN, -0.0} this gives a length difference of 3 to 4 and, within the first 3
    // values, one difference at index 1. The renamed subcase is not compared, so the totals are 1
    // subcase, 2 series and 3 + 3 = 6 values.
    s[0].series[1].values = {3.0, 1.0, -0.0, 9.0};
    s[1].name = "Other";
  }));
  const ToolRun run = runKts({"diff", "--json", a, b});
  EXPECT_EQ(run.status, 1) << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["same"], false);
  EXPECT_EQ(report["compared"],
            nlohmann::json::parse(R"({"subcases": 1, "series": 2, "values": 6})"));
  // JSON has no NaN, so that value is written as the string "nan". The array is compared whole,
  // which fixes the order of the differences as well.
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"kind": "onlyInA", "level": "subcase", "path": ["Unload"]},
    {"kind": "onlyInB", "level": "subcase", "path": ["Other"]},
    {"kind": "length", "path": ["Load", "D", "R", "Y"], "a": 3, "b": 4},
    {"kind": "values", "path": ["Load", "D", "R", "Y"], "differing": 1, "compared": 3,
     "largestAbsolute": 0.0, "largestRelative": 0.0,
     "first": [{"index": 1, "a": "nan", "b": 1.0}]}])");
  EXPECT_EQ(report["differences"], expected) << run.out;
}

// Values of other types are compared as the numbers they are; the type
// itself is a difference of its own.
TEST_F(DiffTest, ValueTypes) {
  const std::string a = tempPath("typed.kts");
  const std::string b = tempPath("doubles.kts");
  kts_test::writeTypedFile(a);
  // double(-0.1f) is the float's exact value; a plain -0.1 would be a different double and add a
  // difference. The one value meant to differ is -32767 in i16, against -32768 in the typed file.
  writeContents(b, {{"Typed",
                 {{"f32", {1.5, double(-0.1f)}, "D"},
                  {"i32", {-100000, 7}, "D"},
                  {"i16", {7, 300, -1, -32767}, "D"},
                  {"u8", {0, 1, 2, 255, 128, 7, 8, 9}, "D"}}}});
  const ToolRun run = runKts({"diff", a, b});
  EXPECT_EQ(run.status, 1) << run.err;
  // Four type differences and one of values make 5, over 2 + 2 + 4 + 8 = 16 values. The relative
  // difference is 1 / 32767, B's value again being the divisor. Integers are printed without ".0",
  // which shows the type each side has.
  const std::vector<std::string> expected = {
      "type: \"Typed\" / \"D\" / \"R\" / \"f32\": float32 in A, float64 in B",
      "type: \"Typed\" / \"D\" / \"R\" / \"i32\": int32 in A, float64 in B",
      "type: \"Typed\" / \"D\" / \"R\" / \"i16\": int16 in A, float64 in B",
      "type: \"Typed\" / \"D\" / \"R\" / \"u8\": uint8 in A, float64 in B",
      "values: \"Typed\" / \"D\" / \"R\" / \"i16\": 1 of 4 differ, largest absolute "
      "difference 1.0, relative 3.051850947599719e-05",
      "  at 3: -32768 in A, -32767.0 in B",
      "differ: 5 differences (1 subcase, 4 series, 16 values compared)"};
  EXPECT_EQ(lines(run.out), expected);
}

TEST_F(DiffTest, FilesThatDoNotOpen) {
  const std::string a = tempPath("a.kts");
  const std::string b = tempPath("b.kts");
  writeContents(a, base());
  kts_test::Bytes bytes = kts_test::readBytes(a);
  // One missing byte at the end is enough for the reader to reject the file.
  bytes.pop_back();
  kts_test::writeBytes(b, bytes);
  // A damaged file is status 2 for diff, whichever side it is on, and with
  // --quiet too; the reader's message names the offset.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"diff", a, b}, {"diff", b, a}, {"diff", "--quiet", a, b}}) {
    const ToolRun run = runKts(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The message has to begin with the path of the damaged file, whether it was given as A or as
    // B.
    EXPECT_EQ(run.err.rfind(b + ": offset ", 0), 0u) << run.err;
  }
  const ToolRun missing = runKts({"diff", a, tempPath("missing.kts")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("missing.kts"), std::string::npos) << missing.err;
  // A missing second file, --bits together with a tolerance, a negative tolerance and a NaN
  // tolerance are all usage errors. They give 2 even where both paths name a good file, so they
  // can't be mistaken for "the files differ".
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"diff", a}, {"diff", "--bits", "--rtol", "1e-9", a, a},
           {"diff", "--atol", "-1", a, a}, {"diff", "--rtol", "nan", a, a}}) {
    EXPECT_EQ(runKts(args).status, 2) << args[1];
  }
}

}  // namespace
