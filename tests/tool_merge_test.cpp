// `kts merge`: every series of every input in one file, subcase names made
// unique by the library, never-written subcases kept at the end, other
// element types widened, and no output at all for a damaged input.
#include <cstring>
#include <filesystem>

#include "kts_io/Reader.h"
#include "roundtrip_model.h"
#include "tool_run.h"

namespace {

using kts_test::Bytes;
using kts_test::leftovers;
using kts_test::ModelSubcase;
using kts_test::RoundTrip;
using kts_test::runKts;
using kts_test::tempPath;
using kts_test::ToolRun;
using qsn::kts::Reader;

class MergeTest : public kts_test::LibraryTest {};

// Declares three subcases but writes only two, so "Empty in A" stays a declared name without data.
// The returned models follow the order of declaration, which EverySeriesOfEveryInput relies on
// when it picks first[0] to first[2].
std::vector<ModelSubcase> writeFirst(const std::string& path) {
  RoundTrip w(path);
  w.declare("Load", "Load");
  w.declare("Only in A", "Only in A");
  w.declare("Empty in A", "Empty in A");
  w.write("Displacement", "Node 1", "X", {1, 2, 3});
  w.write("Displacement", "Node 2", "Y", {4});
  // A series with no values must come through the merge as well, not only those with data.
  w.write("Stress", "Element 7", "Von Mises", {});
  w.close();
  // 0.1 has no exact binary form, -0.0 differs from 0.0 only in its sign bit, and 5e-324 is the
  // smallest positive double, so rounding or flushing to zero on the way would change them.
  w.write("Displacement", "Node 1", "X", {0.1, -0.0, 5e-324});
  return w.finish();
}

std::vector<ModelSubcase> writeSecond(const std::string& path) {
  RoundTrip w(path);
  w.declare("Load", "Load");
  // The second argument is the name expected in the file: a repeated "Load" is stored as "Load
  // (2)". The merge then meets both names again after the "Load" of the first input.
  w.declare("Load", "Load (2)");
  w.write("Velocity", "Node 1", "Z", {7, 8});
  w.close();
  w.write("Velocity", "Node 1", "Z", {9});
  return w.finish();
}

TEST_F(MergeTest, EverySeriesOfEveryInput) {
  const std::string a = tempPath("a.kts");
  const std::string b = tempPath("b.kts");
  const std::vector<ModelSubcase> first = writeFirst(a);
  const std::vector<ModelSubcase> second = writeSecond(b);
  const std::string out = tempPath("merged.kts");
  const ToolRun run = runKts({"merge", a, b, "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  // Written subcases in input order, then the one never written; names
  // repeated get the library's suffix.
  std::vector<ModelSubcase> expected = {first[0], first[1], second[0], second[1], first[2]};
  // "Load" is already taken by the first input, so the second input's "Load" becomes "Load (2)".
  // Its stored "Load (2)" now clashes in turn, and the suffix goes onto the whole name, giving
  // "Load (2) (2)" and not "Load (3)".
  expected[2].name = "Load (2)";
  expected[3].name = "Load (2) (2)";
  Reader reader;
  ASSERT_TRUE(reader.open(out)) << reader.error().describe();
  kts_test::expectReaderHolds(reader, expected);
  EXPECT_TRUE(leftovers(out).empty());
}

// Byte equality is possible because the input already has its never-written subcase last, so the
// merge has nothing to reorder or rename. Here -o also comes before the input.
TEST_F(MergeTest, OneInputGivesTheSameBytes) {
  const std::string a = tempPath("a.kts");
  writeFirst(a);
  const std::string out = tempPath("copy.kts");
  const ToolRun run = runKts({"merge", "-o", out, a});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_BYTES_EQ(kts_test::readBytes(a), kts_test::readBytes(out));
}

TEST_F(MergeTest, OtherElementTypesBecomeDoubles) {
  const std::string typed = tempPath("typed.kts");
  kts_test::writeTypedFile(typed);
  const std::string out = tempPath("merged.kts");
  const ToolRun run = runKts({"merge", typed, "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  Reader in, merged;
  ASSERT_TRUE(in.open(typed));
  ASSERT_TRUE(merged.open(out)) << merged.error().describe();
  const auto& before = in.subcases()[0].datatypes[0].requests[0].components;
  const auto& after = merged.subcases()[0].datatypes[0].requests[0].components;
  // Must stop the test on a mismatch, since the loop indexes both lists with the same k.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t k = 0; k < before.size(); ++k) {
    SCOPED_TRACE(std::string(before[k].name));
    EXPECT_EQ(after[k].name, before[k].name);
    EXPECT_EQ(after[k].type, qsn::kts::ValueType::Float64);
    EXPECT_EQ(after[k].elementSize, 8);
    EXPECT_EQ(after[k].values(), before[k].values());
  }
  // Fixed numbers catch an error that reading both files the same way would hide. The float -0.1f
  // widens to about -0.1000000015, not to the double -0.1.
  EXPECT_EQ(after[0].values(), (std::vector<double>{1.5, double(-0.1f)}));
  EXPECT_EQ(after[2].values(), (std::vector<double>{7, 300, -1, -32768}));
}

// A damaged input (with --strict), or one whose names the Writer cannot
// take, stops the merge before anything is written.
TEST_F(MergeTest, BadInputsLeaveNoOutput) {
  // The sound input comes first in each merge, so the failure lies in the second one and still
  // must leave no output.
  const std::string a = tempPath("a.kts");
  writeFirst(a);
  const std::string named = tempPath("named.kts");
  {
    RoundTrip w(named);
    w.declare("S", "S");
    w.write("D", "R1", "AxB", {1});
    w.write("D", "R2", "C", {2});
    w.finish();
  }
  Bytes bytes = kts_test::readBytes(named);
  uint64_t componentAt = 0, requestAt = 0;
  {
    Reader r;
    ASSERT_TRUE(r.open(named));
    componentAt = r.subcases()[0].datatypes[0].requests[0].components[0].offset;
    requestAt = r.subcases()[0].datatypes[0].requests[1].offset;
  }
  // Counted strings: two length bytes, then the name.
  Bytes withNul = bytes;
  // The length bytes are at +0 and +1 and 'A' is at +2, so +3 is the 'x' of "AxB". Overwriting it
  // keeps the length valid.
  withNul[componentAt + 3] = 0;
  Bytes repeated = bytes;
  // The same count reaches the digit of "R2", which turns it into a second "R1".
  repeated[requestAt + 3] = '1';
  Bytes truncated(bytes.begin(), bytes.end() - 5);
  const std::string bad = tempPath("bad.kts");
  const struct {
    const char* what;
    Bytes bytes;
    int status;
    // Only the start of the expected message, so the truncated row need not fix the offset.
    std::string err;
  } table[] = {
      {"truncated", truncated, 1, bad + ": offset "},
      {"NUL in a name", withNul, 1,
       bad + ": subcase 0 cannot be written again: a component name with a NUL byte: "
             "\"A\\u0000B\"\n"},
      {"repeated request", repeated, 1,
       bad + ": subcase 0 cannot be written again: a repeated request \"R1\"\n"},
  };
  const std::string out = tempPath("merged.kts");
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    kts_test::writeBytes(bad, row.bytes);
    ToolRun run = runKts({"merge", "--strict", a, bad, "-o", out});
    EXPECT_EQ(run.status, row.status);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(run.err.rfind(row.err, 0), 0u) << run.err;
    EXPECT_FALSE(kts_test::fileExists(out));
    EXPECT_TRUE(leftovers(out).empty());
  }
  // The reader's message, as check gives it.
  kts_test::writeBytes(bad, truncated);
  // The loop left the repeated request in this file, hence the truncated bytes written again. Both
  // commands get the same path, so their messages can be compared whole.
  EXPECT_EQ(runKts({"merge", "--strict", a, bad, "-o", out}).err, runKts({"check", bad}).err);
  // An output that was there stays as it was.
  kts_test::writeText(out, "before");
  EXPECT_EQ(runKts({"merge", "--strict", a, bad, "-o", out}).status, 1);
  EXPECT_EQ(kts_test::readText(out), "before");
  const std::string missing = tempPath("missing.kts");
  // An input that cannot be opened gives status 2 even without --strict, while damaged content
  // gives 1.
  ToolRun run = runKts({"merge", a, missing, "-o", out});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, missing + ": No such file or directory\n");
  EXPECT_EQ(kts_test::readText(out), "before");
  run = runKts({"merge", a});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("--output is required", 0), 0u) << run.err;
}

}  // namespace
