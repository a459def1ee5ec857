// Whole files written through the Writer, compared byte for byte.
#include <memory>

#include "kts_io/Writer.h"
#include "support.h"
#include "support/file_bytes.h"

namespace {

using namespace kts_test;
using qsn::kts::Writer;

// Sends whole files through the Writer and compares them byte for byte with goldenFile, which is
// given the subcase names and the expected series. Each test keeps its Writer in an inner scope
// and reads the file after that scope ends, because the destructor writes a subcase that is still
// pending. Values go to the first declared subcase until CloseSubcase moves on to the next. In the
// golden data a block is a pair {request index, component index} followed by its values.
qsMatrix column(std::vector<double> values) {
  return qsMatrix(int(values.size()), 1, values.data());
}

using EndToEndTest = LibraryTest;

TEST_F(EndToEndTest, OneSubcaseOneSeries) {
  const std::string path = tempPath("out.kts");
  {
    Writer w(path);
    ASSERT_TRUE(w.CreateSubcase("Load"));
    qsMatrix m = column({1.0, 2.0});
    ASSERT_TRUE(w.Write("Displacement", "Node 1", "X", m));
    ASSERT_TRUE(w.CloseSubcase());
  }
  EXPECT_BYTES_EQ(goldenFile({"Load"}, {{{"Displacement", {"Node 1"}, {"X"}, {{{0, 0}, {1.0, 2.0}}}}}}),
                  readBytes(path));
}

// Components belong to the datatype: every request lists all of them, and a
// pair that never received values gets an empty block.
TEST_F(EndToEndTest, TwoSubcasesWithSharedComponents) {
  const std::string path = tempPath("out.kts");
  {
    Writer w(path);
    w.CreateSubcase("Load 1");
    w.CreateSubcase("Load 2");
    qsMatrix a = column({1.5, -2.25, 3.0});
    // The temporary vector dies at the end of this statement, so its pointer is good only during
    // the constructor call.
    qsMatrix b(2, 2, std::vector<double>{10, 20, 30, 40}.data());
    qsMatrix t = column({0.0, 0.1});
    EXPECT_TRUE(w.Write("Displacement", "Node 1", "X", a));
    EXPECT_TRUE(w.Write("Displacement", "Node 2", "Y", b));
    EXPECT_TRUE(w.Write("Time", "Time", "Time", t));
    EXPECT_TRUE(w.CloseSubcase());
    // No call selects a subcase: the close above ended "Load 1", so this write lands in "Load 2".
    EXPECT_TRUE(w.Write("Velocity", "Node 9", "Z", t));
    EXPECT_TRUE(w.CloseSubcase());
  }
  // Two requests by two components make four blocks; {0, 1} and {1, 0} got no values and are left
  // out here.
  const GoldenSubcase first = {
      {"Displacement", {"Node 1", "Node 2"}, {"X", "Y"}, {{{0, 0}, {1.5, -2.25, 3.0}}, {{1, 1}, {10, 20, 30, 40}}}},
      {"Time", {"Time"}, {"Time"}, {{{0, 0}, {0.0, 0.1}}}}};
  const GoldenSubcase second = {{"Velocity", {"Node 9"}, {"Z"}, {{{0, 0}, {0.0, 0.1}}}}};
  EXPECT_BYTES_EQ(goldenFile({"Load 1", "Load 2"}, {first, second}), readBytes(path));
}

TEST_F(EndToEndTest, SameTripleTwiceAppendsInCallOrder) {
  const std::string path = tempPath("out.kts");
  {
    Writer w(path);
    w.CreateSubcase("Load");
    qsMatrix first = column({1, 2, 3});
    qsMatrix second = column({4, 5, 6, 7});
    EXPECT_TRUE(w.Write("D", "R", "C", first));
    EXPECT_TRUE(w.Write("D", "R", "C", second));
  }  // the destructor writes the pending subcase
  EXPECT_BYTES_EQ(goldenFile({"Load"}, {{{"D", {"R"}, {"C"}, {{{0, 0}, {1, 2, 3, 4, 5, 6, 7}}}}}}),
                  readBytes(path));
}

TEST_F(EndToEndTest, EmptyMatrixWritesAnEmptyBlock) {
  const std::string path = tempPath("out.kts");
  {
    Writer w(path);
    w.CreateSubcase("Load");
    // Zero rows still count as a valid matrix: Write accepts it and the series is listed with no
    // values.
    qsMatrix none(0, 3);
    EXPECT_TRUE(w.Write("D", "R", "C", none));
  }
  EXPECT_BYTES_EQ(goldenFile({"Load"}, {{{"D", {"R"}, {"C"}, {{{0, 0}, {}}}}}}), readBytes(path));
}

// A matrix without value storage is refused but loses nothing recorded
// before it, and later writes still work.
TEST_F(EndToEndTest, MatrixWithoutStorageKeepsTheSubcase) {
  const std::string path = tempPath("out.kts");
  {
    Writer w(path);
    w.CreateSubcase("Load");
    qsMatrix a = column({1, 2});
    qsMatrix none;
    qsMatrix b = column({3});
    EXPECT_TRUE(w.Write("D", "R", "A", a));
    // The refused write still registers "B", so "C" gets component index 2 and the pair {0, 1}
    // stays empty.
    EXPECT_FALSE(w.Write("D", "R", "B", none));
    EXPECT_TRUE(w.Write("D", "R", "C", b));
    EXPECT_TRUE(w.CloseSubcase());
  }
  EXPECT_BYTES_EQ(
      goldenFile({"Load"}, {{{"D", {"R"}, {"A", "B", "C"}, {{{0, 0}, {1, 2}}, {{0, 2}, {3}}}}}}),
      readBytes(path));
}

TEST_F(EndToEndTest, RepeatedSubcaseNamesAreSuffixed) {
  const std::string path = tempPath("out.kts");
  {
    Writer w(path);
    EXPECT_TRUE(w.CreateSubcase("Load"));
    // A duplicate name is accepted, not refused; the second subcase is stored as "Load (2)".
    EXPECT_TRUE(w.CreateSubcase("Load"));
    qsMatrix a = column({1});
    w.Write("D", "R", "C", a);
    w.CloseSubcase();
    w.Write("D", "R", "C", a);
  }
  const GoldenSubcase one = {{"D", {"R"}, {"C"}, {{{0, 0}, {1}}}}};
  EXPECT_BYTES_EQ(goldenFile({"Load", "Load (2)"}, {one, one}), readBytes(path));
}

TEST_F(EndToEndTest, SequentialWritersEachWriteACompleteFile) {
  const GoldenSubcase one = {{"D", {"R"}, {"C"}, {{{0, 0}, {1}}}}};
  // The second Writer starts after the first is destroyed, so a name or value left over from the
  // first file would show up in the second's bytes.
  for (const char* name : {"first.kts", "second.kts"}) {
    const std::string path = tempPath(name);
    {
      Writer w(path);
      w.CreateSubcase("Load");
      qsMatrix a = column({1});
      w.Write("D", "R", "C", a);
    }
    EXPECT_BYTES_EQ(goldenFile({"Load"}, {one}), readBytes(path)) << name;
  }
}

TEST_F(EndToEndTest, CloseWithoutDataWritesNothing) {
  const std::string path = tempPath("out.kts");
  {
    Writer w(path);
    w.CreateSubcase("Load");
    EXPECT_TRUE(w.CloseSubcase());
  }
  // Without data not even the header is written; this check tells an empty file from a missing
  // one.
  EXPECT_TRUE(fileExists(path));
  EXPECT_TRUE(readBytes(path).empty());
}

}  // namespace
