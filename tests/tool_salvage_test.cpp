// Every reading command of the kts tool on damaged files and on files with
// unlisted subcases: what it keeps, what it warns of, its exit status, and
// what --strict and --unlisted change.
#include <nlohmann/json.hpp>

#include "damaged_files.h"
#include "kts_io/Reader.h"
#include "support.h"
#include "tool_run.h"

namespace {

using kts_test::DamagedFile;
using kts_test::runKts;
using kts_test::ToolRun;

// Counts newline characters, so a last line without one is not counted.
std::size_t lineCount(const std::string& text) {
  return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

// Lines of `text` that are exactly `line`.
std::size_t linesEqual(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  // The newline is part of the comparison, so "X" does not match the start of "X,Y". `at` steps
  // from one line start to the next and reaches text.size() after the final newline.
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, line.size() + 1, line + "\n") == 0) ++n;
  }
  return n;
}

class SalvageTest : public kts_test::LibraryTest {};

// Each row of damagedFiles() goes to the same path and is run through dump, check, to-csv, merge
// and plot. The expected statuses and line counts are worked out from the row's fields alone.
TEST_F(SalvageTest, EveryReaderKeepsTheIntactSubcases) {
  const std::string path = kts_test::tempPath("damaged.kts");
  const std::string out = kts_test::tempPath("out.kts");
  const std::string svg = kts_test::tempPath("out.svg");
  for (const DamagedFile& row : kts_test::damagedFiles()) {
    SCOPED_TRACE(row.what);
    kts_test::writeBytes(path, row.bytes);
    // Unlisted subcases do not count against soundness: the strict runs below still expect 0 for
    // them, and only check turns them into a failure.
    const bool sound = row.opens && row.problems == 0;
    const std::size_t kept = row.intact.size() + row.unlisted;
    // One warning per problem, and one for the unlisted subcases.
    const std::size_t warnings = row.problems + (row.unlisted != 0 ? 1 : 0);

    ToolRun run = runKts({"dump", "--json", path});
    if (!row.opens) {
      EXPECT_EQ(run.status, 1);
      // rfind with position 0 can match only at the start, so this asks that the message begin
      // with the path and an offset.
      EXPECT_EQ(run.err.rfind(path + ": offset ", 0), 0u) << run.err;
      const std::vector<std::vector<std::string>> commands = {
          {"dump", path}, {"check", path}, {"to-csv", "--stdout", path},
          {"merge", "-o", out, path}, {"plot", "-o", svg, path}};
      for (const std::vector<std::string>& args : commands) {
        run = runKts(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.err.rfind(path + ": offset ", 0), 0u) << run.err;
      }
      continue;
    }
    // An assertion rather than an expectation, because the output is parsed as JSON next.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lineCount(run.err), warnings) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    std::vector<std::size_t> intact;
    for (std::size_t k = 0; k < doc["subcases"].size(); ++k) {
      const nlohmann::json& s = doc["subcases"][k];
      // Three kinds of listed subcase are told apart: a null offset was never written, an offset
      // with datatypes is intact, and an offset without datatypes must carry "damaged".
      EXPECT_EQ(s.contains("damaged"), !s["offset"].is_null() && s["datatypes"].empty());
      if (!s["datatypes"].empty()) intact.push_back(k);
    }
    // Compares positions in the list, not just how many there are, so keeping the wrong subcase
    // fails too.
    EXPECT_EQ(intact, row.intact);
    ASSERT_EQ(doc["unlisted_subcases"].size(), row.unlisted);
    for (const nlohmann::json& s : doc["unlisted_subcases"]) {
      EXPECT_FALSE(s.contains("name"));
      EXPECT_TRUE(s["offset"].is_number());
      EXPECT_EQ(s["datatypes"][0]["requests"][0]["components"][0]["count"], 2);
    }
    run = runKts({"dump", "--strict", path});
    EXPECT_EQ(run.status, sound ? 0 : 1) << run.err;
    run = runKts({"dump", path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(lineCount(run.err), warnings) << run.err;

    run = runKts({"check", path});
    EXPECT_EQ(run.status, sound && row.unlisted == 0 ? 0 : 1) << run.err;
    // Here each unlisted subcase has its own line, while dump has one for them together. With 1
    // problem and 3 unlisted, check prints 4 lines and dump 2.
    EXPECT_EQ(lineCount(run.err), row.problems + row.unlisted) << run.err;
    EXPECT_EQ(lineCount(run.out), run.status == 0 ? 1u : 0u);

    // to-csv: a table per intact subcase, "X,Y" (or "X") its header row.
    for (const bool unlisted : {false, true}) {
      std::vector<std::string> args = {"to-csv", "--stdout", path};
      if (unlisted) args.push_back("--unlisted");
      run = runKts(args);
      EXPECT_EQ(run.status, 0) << run.err;
      // The warnings are the same with and without --unlisted; only the number of tables changes.
      EXPECT_EQ(lineCount(run.err), warnings) << run.err;
      const std::size_t tables = row.intact.size() + (unlisted ? row.unlisted : 0);
      EXPECT_EQ(linesEqual(run.out, "X,Y") + linesEqual(run.out, "X"), tables) << run.out;
    }
    run = runKts({"to-csv", "--stdout", "--strict", path});
    EXPECT_EQ(run.status, sound ? 0 : 1);

    // merge: the intact subcases, into a sound file.
    std::remove(out.c_str());
    // The output of the row before is removed first, so a merge that writes nothing cannot pass on
    // an old file.
    run = runKts({"merge", "--unlisted", "-o", out, path});
    EXPECT_EQ(run.status, kept != 0 ? 0 : 1) << run.err;
    if (kept != 0) {
      qsn::kts::Reader merged;
      ASSERT_TRUE(merged.open(out, qsn::kts::ReadMode::Strict)) << merged.error().describe();
      std::size_t written = 0;
      // Subcases that were unlisted in the input count as written ones here, so the sum has to
      // reach `kept`, not just the intact ones.
      for (const qsn::kts::Subcase& s : merged.subcases()) written += s.written ? 1 : 0;
      EXPECT_EQ(written, kept);
    }
    EXPECT_EQ(runKts({"merge", "--strict", "-o", out, path}).status, sound && kept ? 0 : 1);

    std::remove(svg.c_str());
    run = runKts({"plot", "--unlisted", "-o", svg, path});
    // With nothing to draw, plot exits with 2 where merge exits with 1, and it must leave no file
    // behind; removing the old one first makes that check meaningful.
    EXPECT_EQ(run.status, kept != 0 ? 0 : 2) << run.err;
    EXPECT_EQ(kts_test::fileExists(svg), kept != 0);
  }
  std::remove(path.c_str());
  std::remove(out.c_str());
  std::remove(svg.c_str());
}

// Every count of closes against every count of declared subcases reads back
// through dump --json, listed and unlisted, with their values.
TEST_F(SalvageTest, JsonDumpOfEveryFileTheWriterWrites) {
  const std::string path = kts_test::tempPath("closes.kts");
  for (const int declared : {0, 1, 3}) {
    for (const int closes : {0, 1, 3, 5}) {
      SCOPED_TRACE(std::to_string(declared) + " declared, " + std::to_string(closes) + " closed");
      std::vector<std::string> names;
      for (int k = 1; k <= declared; ++k) names.push_back("S" + std::to_string(k));
      // The names are S1, S2 and so on, one for each declared subcase; `closes` may be lower or
      // higher than their number.
      kts_test::writeBytes(path, kts_test::loadFile(names, closes, false));
      const ToolRun run = runKts({"dump", "--json", "--values", "--strict", path});
      ASSERT_EQ(run.status, 0) << run.err;
      // The closes beyond the declared names: 1 declared and 3 closed leave 2 unlisted, and with 3
      // declared and 1 closed there are none.
      const int unlisted = std::max(0, closes - declared);
      EXPECT_EQ(lineCount(run.err), unlisted != 0 ? 1u : 0u) << run.err;
      if (unlisted != 0) {
        // The text stops before any plural ending, so it fits a count of 1 as well as 4.
        EXPECT_NE(run.err.find(std::to_string(unlisted) + " unlisted subcase"), std::string::npos);
      }
      const nlohmann::json doc = nlohmann::json::parse(run.out);
      // With no close at all, version is null and the subcase list is empty, even when names were
      // declared.
      EXPECT_EQ(doc["version"], closes == 0 ? nlohmann::json() : nlohmann::json("10.01"));
      ASSERT_EQ(doc["subcases"].size(), std::size_t(closes == 0 ? 0 : declared));
      ASSERT_EQ(doc["unlisted_subcases"].size(), std::size_t(unlisted));
      std::vector<nlohmann::json> written;
      for (const nlohmann::json& s : doc["subcases"]) {
        // A declared subcase that was never closed stays in the list with a null offset and is
        // left out here.
        if (!s["offset"].is_null()) written.push_back(s);
      }
      EXPECT_EQ(written.size(), std::size_t(std::min(closes, declared)));
      // Unlisted subcases go after the listed ones, which puts `written` in the order of closing;
      // the value check below depends on that.
      for (const nlohmann::json& s : doc["unlisted_subcases"]) written.push_back(s);
      ASSERT_EQ(written.size(), std::size_t(closes));
      for (std::size_t k = 0; k < written.size(); ++k) {
        const nlohmann::json& c = written[k]["datatypes"][0]["requests"][0]["components"][0];
        EXPECT_EQ(c["name"], "X");
        // The values tell which close a subcase came from: the first holds 1 and 1.5, the third 3
        // and 3.5. A subcase that is swapped or read twice would show.
        EXPECT_EQ(c["values"], nlohmann::json::array({double(k + 1), k + 1.5}));
      }
    }
  }
  std::remove(path.c_str());
}

}  // namespace
