// kts demo: the sample file it writes.
#include <cmath>

#include "kts_io/Reader.h"
#include "support.h"
#include "tool_run.h"

namespace {

using kts_test::kts;
using kts_test::ToolRun;
using qsn::kts::Reader;
using kts_test::leftovers;

// Writes the demo file with the tool, then checks it twice: through the totals that kts check
// prints and by opening it with the Reader. The names, the time axis and the end points of the X
// curves are compared.
class DemoTest : public kts_test::LibraryTest {};

TEST_F(DemoTest, WritesTheSample) {
  const std::string path = kts_test::tempPath("demo.kts");
  const ToolRun run = kts("demo " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // 48 series of 201 values each make 9648.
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
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->components.size(), 4u);
    const std::vector<double> t = node->findComponent("Time")->values();
    // 201 samples in steps of 0.01 run from 0 to 2.0, both ends included.
    ASSERT_EQ(t.size(), 201u);
    EXPECT_EQ(t[1], 0.01);
    EXPECT_EQ(t.back(), 2.0);
  }
  // The free vibration starts at its amplitude and decays; the step load
  // starts at rest and settles near the same amplitude.
  const auto x = [&](std::size_t s) {
    return r.subcases()[s].datatypes[0].findRequest("Node 1")->findComponent("X")->values();
  };
  EXPECT_EQ(x(0).front(), 0.01);
  // The last value must be below half the starting amplitude of 0.01, whatever its sign.
  EXPECT_LT(std::fabs(x(0).back()), 0.005);
  EXPECT_EQ(x(1).front(), 0.0);
  // The accepted range is 0.005 to 0.015.
  EXPECT_NEAR(x(1).back(), 0.01, 0.005);
}

}  // namespace
