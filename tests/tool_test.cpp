// The kts tool as a user runs it: output, messages and exit statuses of
// dump, check, from-csv and demo.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "format/layout.h"
#include "kts_io/Reader.h"
#include "roundtrip_model.h"
#include "support.h"
#include "support/file_bytes.h"
#include "tool_run.h"

namespace {

using kts_test::Bytes;
using kts_test::RoundTrip;
using qsn::kts::Reader;

using kts_test::leftovers;
using kts_test::ToolRun;
using kts_test::writeBytes;
using kts_test::writeText;

// Runs `kts ARGS` through the shell; arguments must need no quoting.
ToolRun kts(const std::string& args) { return kts_test::runKtsLine(args); }

// Adds nothing to LibraryTest. Having a fixture name of its own lets one test filter pick out the
// tests that run the command line tool.
class ToolTest : public kts_test::LibraryTest {};

// "Load A" with Displacement / Node 1 / X = 1.0, 2.0; "Load B" never
// written. Two six-byte names put the first subcase at offset 124.
std::string writeSmallFile(const std::string& name) {
  const std::string path = kts_test::tempPath(name);
  RoundTrip w(path);
  w.declare("Load A", "Load A");
  w.declare("Load B", "Load B");
  w.write("Displacement", "Node 1", "X", {1.0, 2.0});
  // The file has to be finished before its path is handed out, because the tests open it from
  // another process right away. Load B is declared but gets no write, which gives the tests a null
  // offset and a "never written" line to look for.
  w.finish();
  return path;
}

TEST_F(ToolTest, JsonDumpShape) {
  const std::string path = writeSmallFile("small.kts");
  // This is a printf format with a single conversion, the %s behind the float flag. Filled with
  // the values member it gives the output of --values, filled with an empty string the output
  // without it, so both runs are held to the same text. A literal percent sign added here would
  // have to be doubled.
  const char* const shape =
      "{\"version\": \"10.01\", \"subcases\": [{\"name\": \"Load A\", \"offset\": 124, "
      "\"datatypes\": [{\"name\": \"Displacement\", \"requests\": [{\"name\": \"Node 1\", "
      "\"components\": [{\"name\": \"X\", \"count\": 2, \"elementSize\": 8, \"float\": 1%s}]}]}]}, "
      "{\"name\": \"Load B\", \"offset\": null, \"datatypes\": []}], \"unlisted_subcases\": []}\n";
  char expected[1024];
  std::snprintf(expected, sizeof expected, shape, ", \"values\": [1.0, 2.0]");
  ToolRun run = kts("dump --json --values " + path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  std::snprintf(expected, sizeof expected, shape, "");
  run = kts("dump --json " + path);
  // Without --values the member is missing altogether; it is not written as an empty array or as
  // null. The count still says how many values the file holds.
  EXPECT_EQ(run.out, expected);
}

TEST_F(ToolTest, TextDump) {
  const std::string path = writeSmallFile("small.kts");
  const ToolRun run = kts("dump " + path);
  EXPECT_EQ(run.status, 0) << run.err;
  // The whole text is compared, so blanks and blank lines count too. It also pins the singular
  // forms ("1 request, 1 component" beside "2 values"). The unwritten Load B appears in the list
  // at the top but gets no section of its own.
  EXPECT_EQ(run.out, "file " + path +
                         "\n"
                         "version 10.01\n"
                         "subcases 2\n"
                         "  0 \"Load A\" at offset 124\n"
                         "  1 \"Load B\": never written\n"
                         "\n"
                         "subcase 0 \"Load A\"\n"
                         "  datatype \"Displacement\" (1 request, 1 component)\n"
                         "    request \"Node 1\"\n"
                         "      component \"X\": 2 values (float64): 1.0, 2.0\n");
}

TEST_F(ToolTest, TextDumpOfLongSeries) {
  const std::string path = kts_test::tempPath("long.kts");
  RoundTrip w(path);
  w.declare("S", "S");
  // Ten values are enough to pass both limits of the text form. The plain dump shows the first
  // five and then "...", while --values prints eight to a line, so the ten fall into a line of
  // eight and a line of two.
  w.write("D", "R", "C", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  w.finish();
  EXPECT_NE(kts("dump " + path).out.find("\"C\": 10 values (float64): 0.0, 1.0, 2.0, 3.0, 4.0, ...\n"),
            std::string::npos);
  EXPECT_NE(kts("dump --values " + path)
                .out.find("\"C\": 10 values (float64):\n"
                          "        0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0,\n"
                          "        8.0, 9.0\n"),
            std::string::npos);
}

// A JSON name reads back as the bytes written, each invalid byte as the
// UTF-8 of the code point of the same number.
std::string asJsonReadsIt(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // 0xE9 is the one invalid byte the names in this test use, so it is the one byte mapped.
    // "caf\xC3\xA9 \xE9" keeps its valid pair C3 A9 and has the lone E9 turned into a second such
    // pair. A test name with another invalid byte, or with E9 inside a valid sequence, needs more
    // cases here.
    if (c == 0xE9) {
      out += "\xC3\xA9";
    } else {
      out += char(c);
    }
  }
  return out;
}

void expectJsonNumber(const nlohmann::json& got, double want) {
  if (std::isnan(want)) {
    // JSON has no number for NaN or the infinities, so the tool writes them as the strings "nan",
    // "inf" and "-inf". NaN has to be sorted out first, since it equals nothing, itself included.
    EXPECT_EQ(got, "nan");
  } else if (std::isinf(want)) {
    EXPECT_EQ(got, want < 0 ? "-inf" : "inf");
  } else {
    // The ASSERT leaves just this helper, not the test that called it. It keeps get<double>() from
    // being called on a string or null, and the caller's loop goes on with the next value.
    ASSERT_TRUE(got.is_number()) << got;
    const double v = got.get<double>();
    // The bytes are compared rather than the values, because -0.0 == 0.0 holds and a lost sign
    // would go unnoticed. It also demands that the printed digits read back to exactly the same
    // double, with no tolerance.
    EXPECT_EQ(std::memcmp(&v, &want, 8), 0) << got << " != " << want;
  }
}

TEST_F(ToolTest, JsonRoundTrip) {
  const std::string path = kts_test::tempPath("round.kts");
  RoundTrip w(path);
  w.declare("Load", "Load");
  // A second subcase of the same name is expected back as "Load (2)". This is the one declaration
  // here whose two arguments differ.
  w.declare("Load", "Load (2)");
  w.declare("caf\xC3\xA9 \xE9", "caf\xC3\xA9 \xE9");
  w.declare("Never", "Never");
  const double inf = std::numeric_limits<double>::infinity();
  // The values are picked to be hard to print: 0.1 and 1/3 have no finite binary form and need
  // enough digits to read back, -0.0 needs its sign, and 5e-324 is the smallest positive double.
  w.write("Displacement", "Node 1", "X", {1.0, 0.1, -0.0, 5e-324, 1e300, 1.0 / 3});
  // Node 1 is given X alone and Node 2 the quoted Y alone, yet both components belong to the
  // datatype. The two pairs left over have no values in the model, and the comparison below
  // expects them in the dump with count 0.
  w.write("Displacement", "Node 2", "Y \"quoted\"", {std::nan(""), inf, -inf});
  w.write("Stress", "Element\t7", "Von Mises", {});
  // Each close moves on to the next declared subcase. Three of the four get data this way, and
  // "Never", declared last, stays unwritten for the null offset branch below.
  w.close();
  w.write("\xE9t\xE9", "r", "c", {-2.5e-10});
  w.close();
  w.write("D", "R", "C", {123456789.125});
  const auto expected = w.finish();

  const ToolRun run = kts("dump --json --values " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"\\u00e9t\\u00e9\""), std::string::npos);
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["version"], "10.01");
  const nlohmann::json& subcases = doc["subcases"];
  ASSERT_EQ(subcases.size(), expected.size());
  // Names and values are checked against the model that was written. The model is not asked for
  // file offsets, so those come from the library's Reader opened on the same file.
  Reader reader;
  ASSERT_TRUE(reader.open(path));
  for (std::size_t s = 0; s < expected.size(); ++s) {
    SCOPED_TRACE(s);
    const nlohmann::json& js = subcases[s];
    EXPECT_EQ(js["name"], asJsonReadsIt(expected[s].name));
    // An unwritten subcase still has its entry, so the index s stays in step between the dump, the
    // model and the Reader. It carries a null offset and an empty array, and there is nothing
    // further to compare.
    if (!expected[s].written) {
      EXPECT_TRUE(js["offset"].is_null());
      EXPECT_EQ(js["datatypes"], nlohmann::json::array());
      continue;
    }
    EXPECT_EQ(js["offset"], reader.subcases()[s].offset);
    ASSERT_EQ(js["datatypes"].size(), expected[s].datatypes.size());
    for (std::size_t d = 0; d < expected[s].datatypes.size(); ++d) {
      const kts_test::ModelDatatype& wd = expected[s].datatypes[d];
      const nlohmann::json& jd = js["datatypes"][d];
      EXPECT_EQ(jd["name"], asJsonReadsIt(wd.name));
      ASSERT_EQ(jd["requests"].size(), wd.requests.size());
      for (std::size_t r = 0; r < wd.requests.size(); ++r) {
        const nlohmann::json& jr = jd["requests"][r];
        // Request and component names are compared as they are, without asJsonReadsIt, because the
        // ones written above are plain ASCII. One with an invalid byte would need the mapping here
        // too.
        EXPECT_EQ(jr["name"], wd.requests[r]);
        ASSERT_EQ(jr["components"].size(), wd.components.size());
        for (std::size_t k = 0; k < wd.components.size(); ++k) {
          const nlohmann::json& jc = jr["components"][k];
          EXPECT_EQ(jc["name"], wd.components[k]);
          EXPECT_EQ(jc["elementSize"], 8);
          EXPECT_EQ(jc["float"], 1);
          const auto it = wd.values.find({r, k});
          // A pair missing from the map is a component this request was never given. It counts as
          // an empty series: the dump must show it with count 0 and an empty values array, not
          // leave it out.
          const std::vector<double> values = it == wd.values.end() ? std::vector<double>() : it->second;
          EXPECT_EQ(jc["count"], values.size());
          ASSERT_EQ(jc["values"].size(), values.size());
          for (std::size_t i = 0; i < values.size(); ++i) expectJsonNumber(jc["values"][i], values[i]);
        }
      }
    }
  }
}

TEST_F(ToolTest, CheckSoundFile) {
  const std::string path = writeSmallFile("small.kts");
  const ToolRun run = kts("check " + path);
  EXPECT_EQ(run.status, 0);
  // The two subcases include Load B, which was declared and not written. The series and values
  // come from Load A alone.
  EXPECT_EQ(run.out, "ok: 2 subcases, 1 series, 2 values\n");
  EXPECT_EQ(run.err, "");
}

// A file of two written subcases, damaged in the ways a file gets damaged.
TEST_F(ToolTest, CheckDamagedFiles) {
  const std::string sound = kts_test::tempPath("sound.kts");
  {
    RoundTrip w(sound);
    w.declare("First", "First");
    w.declare("Second", "Second");
    w.write("Displacement", "Node 1", "X", {1, 2, 3});
    w.write("Displacement", "Node 2", "X", {4});
    w.close();
    w.write("Velocity", "Node 1", "Z", {5, 6});
    w.finish();
  }
  const Bytes bytes = kts_test::readBytes(sound);
  Reader reader;
  ASSERT_TRUE(reader.open(sound));
  // The header ends with the offset slots, one to a subcase in order. With two subcases, the last
  // slot before the end of the header is therefore that of the second, which the tool calls slot
  // 1.
  const uint64_t secondSlot = reader.headerSize() - qsn::kts::layout::kOffsetSlotBytes;
  const qsn::kts::Component& x =
      reader.subcases()[0].datatypes[0].requests[0].components[0];
  // The position of the count field is worked out from where the values start. This has to happen
  // before the close below, because x refers to data the Reader holds.
  const uint64_t countAt = kts_test::componentFieldsAt(x.valuesOffset).valueCount;
  reader.close();

  const std::string damaged = kts_test::tempPath("damaged.kts");
  // check names every problem on a line of its own, the first one first.
  const auto expectFault = [&](const Bytes& b, const std::string& start) {
    // The lambda leaves its bytes in the damaged file, so whatever runs after a call sees that
    // call's damage. The dump commands at the end of this test depend on it.
    writeBytes(damaged, b);
    const ToolRun run = kts("check " + damaged);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(damaged + ": offset " + start, 0), 0u) << run.err;
    // Calling back() on an empty string is undefined, so this check has to be fatal and come
    // first.
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(), '\n');
    std::size_t lines = 0;
    for (std::size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1) {
      // The 9 is the length of ": offset ". Together with the file name it is the part every
      // message line must start with, whichever offset follows.
      EXPECT_EQ(run.err.compare(at, damaged.size() + 9, damaged + ": offset "), 0) << run.err;
      ++lines;
    }
    Reader r;
    // The expected number of lines comes from the library: a file that opens in spite of its
    // damage has one line for each entry of problems(), and one that does not open at all has a
    // single line.
    EXPECT_EQ(lines, r.openMemory(b.data(), b.size()) ? r.problems().size() : 1u) << run.err;
  };
  // The steps grow with n: every length is tried up to 16, then 18, 20 and so on, with a step of 3
  // from 32. The start of the file is covered closely without a run of the tool for every length.
  // Zero is left out because an empty file is no fault: check reports it as empty with status 0.
  for (std::size_t n = 1; n < bytes.size(); n += 1 + n / 16) {
    SCOPED_TRACE("truncated to " + std::to_string(n));
    expectFault(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(n)), "");
  }
  Bytes b = bytes;
  // Writes FF FF FF 7F, which in little-endian order is 0x7FFFFFFF = 2147483647, the largest
  // signed 32-bit count. It is positive, so it is the space the values would need that gives it
  // away, not the sign.
  for (int i = 0; i < 4; ++i) b[countAt + i] = i == 3 ? 0x7F : 0xFF;
  expectFault(b, std::to_string(countAt) + ": value count 2147483647 needs ");
  // Each case starts again from the sound bytes. Otherwise the bad count would still be there and
  // would be reported first, ahead of the fault this case is about.
  b = bytes;
  b[secondSlot + 5] = 1;  // 2^40 and more
  expectFault(b, std::to_string(secondSlot) + ": slot 1 points past the end of the file");
  b = bytes;
  // This case has to stay the last one, because dump is run below on the file it leaves behind.
  // Its two subcases are intact and only the extra byte at the end is wrong, so dump can still
  // show "Second".
  b.push_back(0);
  expectFault(b, std::to_string(bytes.size()) +
                     ": expected end of file after the last subcase, found 1 more byte");
  // dump shows what is intact, and with --strict stops at the same fault.
  ToolRun run = kts("dump " + damaged);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("subcase 1 \"Second\"\n"), std::string::npos) << run.out;
  // The same fault that makes check fail is only a warning to a plain dump, which exits with 0.
  // The offset is the old file size, the position of the byte that was added.
  EXPECT_EQ(run.err.rfind(damaged + ": warning: offset " + std::to_string(bytes.size()), 0), 0u);
  run = kts("dump --strict " + damaged);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // With --strict the fault is reported before anything is printed, so standard output stays empty
  // and the messages are the same text as check gives.
  EXPECT_EQ(run.err, kts("check " + damaged).err);
}

TEST_F(ToolTest, UsageAndIoErrors) {
  const std::string missing = kts_test::tempPath("missing.kts");
  // Status 2 stands for wrong usage and for files that cannot be read, apart from the 1 that check
  // gives for a damaged file. The rows with an empty err leave the wording open, yet the loop
  // still demands that some message appears.
  const struct {
    std::string args;
    int status;
    std::string err;  // start of standard error
  } table[] = {
      {"check " + missing, 2, missing + ": No such file or directory\n"},
      {"dump " + missing, 2, missing + ": No such file or directory\n"},
      {"check " + kts_test::processTempDir(), 2, ""},
      {"", 2, "A subcommand is required"},
      {"check", 2, "FILE is required"},
      {"dump --bogus x.kts", 2, "The following argument was not expected: --bogus"},
      {"frobnicate", 2, ""},
      {"from-csv a.csv", 2, "--output is required"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.args);
    const ToolRun run = kts(row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_FALSE(run.err.empty());
    // rfind with position 0 can match only at the very start, so this tests a prefix. An empty
    // prefix matches whatever is there, which is why the check for an empty message stands before
    // it.
    EXPECT_EQ(run.err.rfind(row.err, 0), 0u) << run.err;
  }
}

TEST_F(ToolTest, HelpOnEveryCommand) {
  // Every command the tool's help lists (a build may have more than these).
  const std::string top = kts("--help").out;
  // The empty entry stands for the tool itself, so the first round runs plain "--help". The names
  // added below end in a blank because "--help" is appended to them directly.
  std::vector<std::string> commands = {""};
  for (std::size_t at = top.find("Subcommands:\n"); at != std::string::npos;) {
    at = top.find("\n  ", at);
    if (at == std::string::npos) break;
    // Skips the newline and the two blanks of the indent, so that at stands on the first letter of
    // the command. The name runs to the next blank, and the search then goes on from there to the
    // following line.
    at += 3;
    commands.push_back(top.substr(at, top.find(' ', at) - at) + " ");
  }
  // The count includes the empty entry. If the heading "Subcommands:" were not found, the loop
  // would not run, one entry would be left, and this check would fail instead of the test passing
  // on almost nothing.
  EXPECT_GE(commands.size(), 8u) << top;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const ToolRun run = kts(command + "--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage: kts"), std::string::npos) << run.out;
    // diff's statuses are its own: 1 means the files differ.
    EXPECT_NE(run.out.find(command == "diff " ? "Exit status: 0 the files hold the same, 1 they "
                                              : "Exit status: 0 success"),
              std::string::npos);
    EXPECT_NE(run.out.find("\nExample"), std::string::npos) << run.out;
    for (std::size_t at = 0; at < run.out.size(); at = run.out.find('\n', at) + 1) {
      const std::size_t end = run.out.find('\n', at);
      // The line length is taken without the newline, so a line of exactly 80 bytes still passes.
      EXPECT_LE(end - at, 80u) << run.out.substr(at, end - at);
    }
  }
  EXPECT_NE(kts("from-csv --help").out.find("--datatype TEXT=CSV"), std::string::npos);
}

TEST_F(ToolTest, VersionAndUnknownCommands) {
  ToolRun run = kts("--version");
  EXPECT_EQ(run.status, 0);
  // The version comes from the build's macro, so a new release needs no change here. The file
  // format version is spelled out and has to be changed by hand if the Writer's changes.
  EXPECT_EQ(run.out, std::string("kts ") + KTS_IO_VERSION + ", writes KTS file format 10.01\n");
  const struct {
    const char* word;
    const char* closest;
  } table[] = {{"dupm", "dump"}, {"chekc", "check"}, {"tocsv", "to-csv"}, {"mrege", "merge"}};
  for (const auto& row : table) {
    // The file x.kts need not exist. The unknown word is refused first, and the exact message
    // compared below would not match a complaint about the file.
    run = kts(row.word + std::string(" x.kts"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // (The optional commands a build has follow diff, in this order.)
    const std::string expected = std::string("kts: unknown command '") + row.word +
                                 "'; did you mean '" + row.closest +
                                 "'?\nCommands: dump, check, from-csv, demo, to-csv, merge, plot, diff";
    const char* const optional[] = {"to-hdf5", "to-mat", "to-xlsx", "view"};
    bool listed = false;
    // Tries every subset of the four optional commands, 2^4 = 16 of them, where bit k says that
    // optional[k] is present. For example present = 5 has bits 0 and 2 set and gives ", to-hdf5,
    // to-xlsx". A fifth command would need 32 here and a 5 in the inner loop.
    for (unsigned present = 0; present < 16; ++present) {
      std::string tail;
      for (unsigned k = 0; k < 4; ++k) {
        if (present & (1u << k)) tail += std::string(", ") + optional[k];
      }
      // One match among the subsets is enough, since the test does not know which commands the
      // build has. An option listed out of order matches none of them.
      listed = listed || run.err == expected + tail + "\n";
    }
    EXPECT_TRUE(listed) << run.err;
  }
}

// check with several files, "-" for standard input, and the selection of
// dump by index, glob and several names.
TEST_F(ToolTest, CheckSeveralFilesAndStandardInput) {
  const std::string small = writeSmallFile("small.kts");
  const std::string empty = kts_test::tempPath("empty.kts");
  writeText(empty, "");
  const std::string cut = kts_test::tempPath("cut.kts");
  const Bytes bytes = kts_test::readBytes(small);
  // Taking off the last four bytes leaves the header whole but ends the file too early, so check
  // fails on it while a plain dump can still go on with a warning.
  writeBytes(cut, Bytes(bytes.begin(), bytes.end() - 4));
  ToolRun run = kts("check " + small + " " + empty);
  EXPECT_EQ(run.status, 0) << run.err;
  // With several files each line starts with the file's name; further down, a single file gets the
  // same text without it. The empty file counts as sound, so the status stays 0.
  EXPECT_EQ(run.out, small + ": ok: 2 subcases, 1 series, 2 values\n" + empty +
                         ": empty: 0 bytes, what the Writer leaves when no subcase was written\n");
  run = kts("check " + small + " " + cut + " " + empty);
  EXPECT_EQ(run.status, 1);
  // The damaged file stands in the middle to show that check goes on after a fault: the empty file
  // behind it is still reported. Results go to standard output, the fault goes to standard error,
  // and one bad file makes the whole status 1.
  EXPECT_EQ(run.out, small + ": ok: 2 subcases, 1 series, 2 values\n" + empty +
                         ": empty: 0 bytes, what the Writer leaves when no subcase was written\n");
  EXPECT_EQ(run.err.rfind(cut + ": offset ", 0), 0u) << run.err;
  run = kts("check " + empty);
  EXPECT_EQ(run.out, "empty: 0 bytes, what the Writer leaves when no subcase was written\n");
  // The redirection works because the line is run by the shell. As with a single named file, the
  // result has no name in front.
  run = kts("check - < " + small);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ok: 2 subcases, 1 series, 2 values\n");
  run = kts("dump --json - < " + small);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kts("dump --json " + small).out);
  run = kts("dump - < " + cut);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.rfind("standard input: warning: offset ", 0), 0u) << run.err;
  EXPECT_EQ(kts("dump - < " + empty).out, "file standard input\nempty: no header, no subcase "
                                           "was written\nsubcases 0\n");
}

TEST_F(ToolTest, Demo) {
  const std::string path = kts_test::tempPath("demo.kts");
  const ToolRun run = kts("demo " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // The totals fit together: 48 series of 201 samples each are 9648 values.
  EXPECT_EQ(kts("check " + path).out, "ok: 2 subcases, 48 series, 9648 values\n");
  EXPECT_TRUE(leftovers(path).empty());
  Reader r;
  ASSERT_TRUE(r.open(path)) << r.error().describe();
  ASSERT_EQ(r.subcases().size(), 2u);
  EXPECT_EQ(r.subcases()[0].name, "Free vibration");
  EXPECT_EQ(r.subcases()[1].name, "Step load");
  for (const qsn::kts::Subcase& s : r.subcases()) {
    ASSERT_EQ(s.datatypes.size(), 2u);
    EXPECT_EQ(s.datatypes[0].name, "Displacement");
    EXPECT_EQ(s.datatypes[1].name, "Velocity");
    const qsn::kts::Request* node = s.datatypes[0].findRequest("Node 3");
    // findRequest gives a pointer, which is null when the name is absent, so this has to be fatal
    // before node is used.
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->components.size(), 4u);
    const std::vector<double> t = node->findComponent("Time")->values();
    ASSERT_EQ(t.size(), 201u);
    // Both times are compared exactly. The 201 samples run from 0 to 2.0 in steps of 0.01, and a
    // time built by adding 0.01 two hundred times would gather rounding errors and miss 2.0.
    EXPECT_EQ(t[1], 0.01);
    EXPECT_EQ(t.back(), 2.0);
  }
  // The free vibration starts at its amplitude and decays; the step load
  // starts at rest and settles near the same amplitude.
  const auto x = [&](std::size_t s) {
    return r.subcases()[s].datatypes[0].findRequest("Node 1")->findComponent("X")->values();
  };
  EXPECT_EQ(x(0).front(), 0.01);
  // The absolute value is needed because a vibration can end on either side of zero. The bound is
  // half of the starting amplitude of 0.01.
  EXPECT_LT(std::fabs(x(0).back()), 0.005);
  EXPECT_EQ(x(1).front(), 0.0);
  EXPECT_NEAR(x(1).back(), 0.01, 0.005);
}

// What from-csv wrote: subcase name and, per column, its name and values.
struct Imported {
  std::string subcase;
  std::vector<std::pair<std::string, std::vector<double>>> columns;
};

std::vector<Imported> readImport(const std::string& path, const std::string& datatype = "CSV",
                                 const std::string& request = "Columns") {
  Reader r;
  // Not fatal, because the ASSERT macros work only in functions that return void. If the file does
  // not open, the failure is recorded and the caller's checks on the result follow.
  EXPECT_TRUE(r.open(path)) << r.error().describe();
  std::vector<Imported> out;
  for (const qsn::kts::Subcase& s : r.subcases()) {
    // Names are copied into strings because the Reader is local to this function and the result
    // has to outlive it.
    Imported imported{std::string(s.name), {}};
    EXPECT_EQ(s.datatypes.size(), 1u);
    // Leaves out the subcase rather than index an empty list. The failure is already recorded, and
    // the shorter result also shows up where callers check its size.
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
    if (a[k].first != b[k].first || a[k].second.size() != b[k].second.size()) return false;
    for (std::size_t i = 0; i < a[k].second.size(); ++i) {
      const double x = a[k].second[i], y = b[k].second[i];
      // NaN needs its own test because it is unequal to itself. The comparison takes 0.0 and -0.0
      // as equal, so it says nothing about the sign of a zero.
      if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    }
  }
  return true;
}

std::string describe(const Columns& columns) {
  std::string out;
  for (const auto& c : columns) {
    out += "\"" + c.first + "\":";
    // std::to_string prints six decimals, so 5e-324 appears as 0.000000. That is enough for a
    // failure message, but the text must not be used to compare values.
    for (const double v : c.second) out += " " + std::to_string(v);
    out += "; ";
  }
  return out;
}

// Standard error without the note on the dialect guessed, which every
// import without --delimiter and --decimal starts with.
std::string withoutDialectNote(const std::string& err, const std::string& in) {
  const std::string start = in + ": ";
  // The text comes back unchanged unless its first line both starts with the input's name and
  // holds the phrase of the guess. Any other note or error therefore stays visible to the caller.
  if (err.rfind(start, 0) != 0) return err;
  const std::size_t end = err.find('\n');
  const std::string line = err.substr(0, end);
  if (line.find(" guessed from the first lines; --") == std::string::npos) return err;
  // Without a newline the note is all there is. This needs its own case because npos + 1 wraps to
  // 0, and substr(0) would return the note itself.
  return end == std::string::npos ? std::string() : err.substr(end + 1);
}

// The dialects of CSV files as instruments, loggers, solvers, spreadsheets
// and pandas write them: text, options, the columns read, and the notes on
// standard error but the dialect's (their start; empty: no note).
TEST_F(ToolTest, CsvImport) {
  const double nan = std::nan("");
  const struct {
    const char* what;
    std::string text;
    // Pasted into a shell command line, so a semicolon has to be quoted in the row, as in
    // --delimiter ';'. Unquoted it would end the command there.
    std::string options;
    // Instants are expected as seconds from the first row's. In the offsets row, 12:00+01:00 is
    // 11:00 UTC and 12:00-0030 is 12:30 UTC, which gives 0 and 5400. In the Date;Time row,
    // 23:59:59.5 to 00:00:00.25 of the next day is 0.75. From 03/04 to 03/14, read as MM/DD, is
    // ten days, or 864000.
    Columns columns;
    // Joined directly to the input's path, so it starts with a colon and, where a line is named,
    // its number. A row that stops short of the newline leaves the rest of the message open.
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
    // Fatal, because every row writes to the same output path. After a failed import the checks
    // below could read the file left by the row before.
    ASSERT_EQ(run.status, 0) << run.err;
    // No progress line: standard error is no terminal.
    const std::string notes = withoutDialectNote(run.err, in);
    if (row.note.empty()) {
      // A row without a note demands silence, so an import that starts to comment on plain input
      // fails here.
      EXPECT_EQ(notes, "");
    } else {
      EXPECT_EQ(notes.rfind(in + row.note, 0), 0u) << run.err;
    }
    const std::vector<Imported> got = readImport(out);
    ASSERT_EQ(got.size(), 1u);
    // Without --subcase the subcase takes the input's file name without directory and extension.
    EXPECT_EQ(got[0].subcase, std::filesystem::path(in).stem().string());
    EXPECT_TRUE(sameColumns(got[0].columns, row.columns)) << describe(got[0].columns);
  }
}

TEST_F(ToolTest, CsvImportFromStandardInput) {
  const std::string in = kts_test::tempPath("piped.csv");
  const std::string out = kts_test::tempPath("out.kts");
  writeText(in, "a;b\n1,5;\n2;3\n");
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
  EXPECT_EQ(got[0].columns, (Columns{{"a", {1.5}}, {"b", {2}}}));
  run = kts("from-csv -o " + out + " - - <" + in);
  EXPECT_EQ(run.status, 2);
  // The whole message is compared, with no note on the dialect in front: the second "-" is refused
  // as wrong usage, with status 2.
  EXPECT_EQ(run.err, "kts from-csv: standard input (\"-\") can be read only once\n");
}

TEST_F(ToolTest, CsvImportNonFinite) {
  const std::string in = kts_test::tempPath("special.csv");
  const std::string out = kts_test::tempPath("out.kts");
  // The words nan, inf and -inf count as numbers. They neither turn the column into text nor count
  // as missing cells.
  writeText(in, "v\nnan\ninf\n-inf\n");
  ASSERT_EQ(kts("from-csv -o " + out + " " + in).status, 0);
  const std::vector<Imported> got = readImport(out);
  ASSERT_EQ(got[0].columns[0].second.size(), 3u);
  EXPECT_TRUE(std::isnan(got[0].columns[0].second[0]));
  EXPECT_EQ(got[0].columns[0].second[1], std::numeric_limits<double>::infinity());
  EXPECT_EQ(got[0].columns[0].second[2], -std::numeric_limits<double>::infinity());
}

TEST_F(ToolTest, CsvImportSubcaseNames) {
  const std::string dir = kts_test::tempPath("runs");
  std::filesystem::create_directories(dir + "/a");
  std::filesystem::create_directories(dir + "/b");
  // The two inputs share the file name run.csv in different directories. As the directory does not
  // enter the subcase name, the second one has to become "run (2)".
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
  EXPECT_EQ(got[1].subcase, "run (2)");
  EXPECT_EQ(got[2].subcase, "other");
  EXPECT_EQ(got[2].columns, (Columns{{"y", {3}}}));

  run = kts("from-csv --subcase Measured --datatype Force --request Sensor_3 -o " + out + " " +
            dir + "/b/other.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  got = readImport(out, "Force", "Sensor_3");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subcase, "Measured");

  run = kts("from-csv --subcase Measured -o " + out + " " + dir + "/a/run.csv " + dir +
            "/b/run.csv");
  EXPECT_EQ(run.status, 2);
  // One name cannot serve two inputs, and the tool refuses the options instead of numbering the
  // name as it does for equal file names.
  EXPECT_EQ(run.err, "kts from-csv: --subcase needs a single input file\n");
}

TEST_F(ToolTest, CsvImportErrors) {
  const struct {
    std::string text;
    std::string options;
    int status;
    // Most rows start with the line number, counted from 1 over the whole file, skipped and blank
    // lines included. A message that belongs to no single line starts with a blank instead.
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
  const std::string good = kts_test::tempPath("good.csv");
  writeText(good, "a,b\n1,2\n");
  const std::string out = kts_test::tempPath("out.kts");
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    writeText(in, row.text);
    // The bad file comes second: the first subcase is complete by then.
    // Options may not suit the good one.
    const std::string first = row.options.empty() ? good + " " : std::string();
    // With the good file in front, the run fails after one input has been read in full, which
    // shows that a partial result is not left under the output's name. Rows with options run on
    // the bad file alone.
    ToolRun run = kts("from-csv " + row.options + " -o " + out + " " + first + in);
    EXPECT_EQ(run.status, row.status);
    // Notes on how the file was read may come before the error.
    const std::size_t last = run.err.rfind('\n', run.err.size() - 2);
    // The search started before the final newline, so last is the end of the line before the final
    // one. For "note\nerror\n", 11 bytes long, it starts at 9, finds the newline at 4, and
    // "error\n" is left. With a single line there is no such newline and the whole text is taken.
    const std::string error = last == std::string::npos ? run.err : run.err.substr(last + 1);
    if (!row.message.empty()) {
      EXPECT_EQ(error, in + ":" + row.message + "\n");
    }
    // This holds for each row only because no row creates the file. The test with an existing
    // output therefore has to come after the loop.
    EXPECT_FALSE(kts_test::fileExists(out));
    EXPECT_TRUE(leftovers(out).empty());
  }
  // An existing output file is left as it was.
  writeText(out, "before");
  writeText(in, "a\n1\nx\n");
  EXPECT_EQ(kts("from-csv -o " + out + " " + in).status, 1);
  // The failed import must not have emptied or replaced the old file, so its text is still there.
  EXPECT_EQ(kts_test::readText(out), "before");
  // An input that cannot be read is an I/O error.
  const std::string missing = kts_test::tempPath("missing.csv");
  ToolRun run = kts("from-csv -o " + out + " " + missing);
  // A missing input gives 2, as for the other commands, while bad content in a readable one gives
  // 1.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, missing + ": No such file or directory\n");
  EXPECT_EQ(kts_test::readText(out), "before");
  // Options that contradict each other or take no such value.
  for (const char* options : {"--no-header --units-row", "--delimiter '\"'", "--delimiter ab", "--thousands _", "--comment ab", "--decimal ';'",
                              "--units keep", "--missing zero", "--units-row --no-units-row",
                              "--text keep", "--time local", "--date-format %Q"}) {
    SCOPED_TRACE(options);
    // Run on the good file, so that the options alone can be the reason for the refusal. The
    // wording is left open; a message and status 2 are required.
    run = kts("from-csv " + std::string(options) + " -o " + out + " " + good);
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(run.err.empty());
  }
}

TEST_F(ToolTest, CsvImportOfALongInput) {
  // Longer than one block of values handed to the Writer at a time.
  std::string text = "i,half\n";
  for (int i = 0; i < 700000; ++i) {
    text += std::to_string(i);
    // From row 400000 on the second cell is empty, so the columns end at different lengths, far
    // apart. Halves are exact in the six decimals of std::to_string: the last one, 399999 / 2, is
    // written as 199999.500000 and can be compared exactly.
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
  ASSERT_EQ(i.size(), 700000u);
  ASSERT_EQ(half.size(), 400000u);
  // A value from deep inside the column shows that nothing was lost, repeated or moved between
  // blocks, which the length alone would not.
  EXPECT_EQ(i[654321], 654321.0);
  EXPECT_EQ(half[399999], 199999.5);
  // 700000 and 400000 values make the 1100000. Running check also shows that the file written in
  // several blocks is well formed.
  EXPECT_EQ(kts("check " + out).out, "ok: 1 subcase, 2 series, 1100000 values\n");
}

}  // namespace
