// Files written through the Writer, read back by the reader with every
// name, count and value.
#include <cmath>
#include <limits>
#include <random>

#include "roundtrip_model.h"
#include "support.h"

namespace {

using kts_test::RoundTrip;
using qsn::kts::Reader;

// Drives RoundTrip, which takes the same declarations and writes that the test wants read back,
// and compares its model with what the Reader finds. Subcases are declared first, then written in
// that order; close() ends the current one and finish() hands over the expected content. The
// Reader opens the path after finish(). One test fixes the awkward names and values by hand, the
// other draws them from a seeded generator.
class ReaderRoundTrip : public kts_test::LibraryTest {};

TEST_F(ReaderRoundTrip, NamesCountsAndValues) {
  const std::string path = kts_test::tempPath("names.kts");
  RoundTrip w(path);
  w.declare("Load", "Load");
  w.declare("Load", "Load (2)");
  // Holds valid UTF-8 (C3 A9), a lone E9 byte that is not valid UTF-8, quotes and a tab, so names
  // must survive as raw bytes.
  w.declare("caf\xC3\xA9 \xE9 \"q\"\t", "caf\xC3\xA9 \xE9 \"q\"\t");
  w.declare("Never written", "Never written");
  const double inf = std::numeric_limits<double>::infinity();
  w.write("Displacement", "Node 1", "X", {1.0, 2.0});
  w.write("Displacement", "Node 2", "Y", {-0.0, 5e-324, 1e300});
  w.write("Displacement", "Node 1", "X", {3.0});  // appends
  w.write("Stress", "Element 7", "Von Mises", {});
  w.close();
  w.write("Displacement", "Node 1", "X", {std::nan(""), inf, -inf, 0.1});
  w.close();
  // 65535 is the longest name a 16-bit length can hold.
  w.write(std::string(65535, 'd'), "r", "\x01\x7F", {42.0});
  const auto expected = w.finish();

  Reader r;
  ASSERT_TRUE(r.open(path)) << r.error().describe();
  kts_test::expectReaderHolds(r, expected);
  // Displacement of the first subcase: 2 requests x 2 components, the
  // pairs never written with empty blocks.
  EXPECT_EQ(r.subcases()[0].seriesCount(), 5u);
  // X holds 1, 2 and the appended 3, Y holds three more, Von Mises none: 6.
  EXPECT_EQ(r.subcases()[0].valueCount(), 6u);
  EXPECT_FALSE(r.subcases()[3].written);
}

// Many random sequences of writes: the reader finds every series in place.
TEST_F(ReaderRoundTrip, RandomSubcases) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string path = kts_test::tempPath("random.kts");
    RoundTrip w(path);
    const int subcases = 1 + int(random() % 4);
    for (int s = 0; s < subcases; ++s) w.declare("S" + std::to_string(s), "S" + std::to_string(s));
    // May be less than subcases, which leaves the last ones declared but never written.
    const int written = 1 + int(random() % unsigned(subcases));
    for (int s = 0; s < written; ++s) {
      const int writes = 1 + int(random() % 30);
      for (int i = 0; i < writes; ++i) {
        std::vector<double> values(random() % 40);
        for (double& v : values) v = std::ldexp(double(random()), -int(random() % 60));
        // There are 3 x 5 x 4 = 60 possible series, so up to 30 writes often hit one again and
        // append to it.
        w.write("D" + std::to_string(random() % 3), "R" + std::to_string(random() % 5),
                "C" + std::to_string(random() % 4), values);
      }
      w.close();
    }
    const auto expected = w.finish();
    Reader r;
    ASSERT_TRUE(r.open(path)) << r.error().describe();
    kts_test::expectReaderHolds(r, expected);
  }
}

}  // namespace
