// kts dump as a user runs it: the text and JSON dumps, the JSON's names and
// numbers read back as written.
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "kts_io/Reader.h"
#include "roundtrip_model.h"
#include "support.h"
#include "tool_run.h"

namespace {

using kts_test::kts;
using kts_test::RoundTrip;
using kts_test::ToolRun;
using qsn::kts::Reader;
using kts_test::writeSmallFile;

// Writes small files, runs kts dump on them and compares what it prints. The short dumps are
// matched as text, in full or in part. The round trip parses the JSON instead and walks it
// alongside the model that RoundTrip returns from finish(), taking the offsets from a Reader
// opened on the same file.
class DumpTest : public kts_test::LibraryTest {};

TEST_F(DumpTest, JsonShape) {
  const std::string path = writeSmallFile("small.kts");
  // The one %s takes the "values" member or nothing, so both runs share the rest of the text. A
  // subcase that was never written has a null offset and no datatypes.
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
  // Without --values the member is left out altogether, while the count stays.
  std::snprintf(expected, sizeof expected, shape, "");
  run = kts("dump --json " + path);
  EXPECT_EQ(run.out, expected);
}

TEST_F(DumpTest, Text) {
  const std::string path = writeSmallFile("small.kts");
  const ToolRun run = kts("dump " + path);
  EXPECT_EQ(run.status, 0) << run.err;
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

TEST_F(DumpTest, TextOfLongSeries) {
  const std::string path = kts_test::tempPath("long.kts");
  RoundTrip w(path);
  w.declare("S", "S");
  w.write("D", "R", "C", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  w.finish();
  // The plain dump stops after five values and adds "..."; with --values all ten are printed,
  // eight to a line.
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
  // unsigned char matters here: where char is signed, the byte 0xE9 would be negative and never
  // equal 0xE9.
  for (unsigned char c : name) {
    // Only this byte is converted, as it is the one invalid byte in the test's names. The valid
    // pair C3 A9 passes through unchanged, so both spellings end up the same.
    if (c == 0xE9) {
      out += "\xC3\xA9";
    } else {
      out += char(c);
    }
  }
  return out;
}

void expectJsonNumber(const nlohmann::json& got, double want) {
  // JSON has no NaN or infinities, so the dump writes them as strings.
  if (std::isnan(want)) {
    EXPECT_EQ(got, "nan");
  } else if (std::isinf(want)) {
    EXPECT_EQ(got, want < 0 ? "-inf" : "inf");
  } else {
    ASSERT_TRUE(got.is_number()) << got;
    const double v = got.get<double>();
    // Comparing the bytes tells -0.0 from 0.0, which == would not, and demands that each number is
    // printed with enough digits to read back exactly.
    EXPECT_EQ(std::memcmp(&v, &want, 8), 0) << got << " != " << want;
  }
}

TEST_F(DumpTest, JsonRoundTrip) {
  const std::string path = kts_test::tempPath("round.kts");
  RoundTrip w(path);
  w.declare("Load", "Load");
  // The repeated name is paired with "Load (2)", the name expected for it in the dump.
  w.declare("Load", "Load (2)");
  w.declare("caf\xC3\xA9 \xE9", "caf\xC3\xA9 \xE9");
  w.declare("Never", "Never");
  const double inf = std::numeric_limits<double>::infinity();
  // Includes a negative zero, the smallest positive double, a very large value, and 0.1 and 1/3,
  // which have no exact binary form.
  w.write("Displacement", "Node 1", "X", {1.0, 0.1, -0.0, 5e-324, 1e300, 1.0 / 3});
  w.write("Displacement", "Node 2", "Y \"quoted\"", {std::nan(""), inf, -inf});
  // A series without values, under a request name whose tab has to be escaped in JSON.
  w.write("Stress", "Element\t7", "Von Mises", {});
  // Each close() moves on to the next declared subcase. The three groups of writes fill the first
  // three, and "Never" stays unwritten.
  w.close();
  w.write("\xE9t\xE9", "r", "c", {-2.5e-10});
  w.close();
  w.write("D", "R", "C", {123456789.125});
  const auto expected = w.finish();

  const ToolRun run = kts("dump --json --values " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  // Looks at the raw output, because after parsing an escaped character can't be told from one
  // written directly.
  EXPECT_NE(run.out.find("\"\\u00e9t\\u00e9\""), std::string::npos);
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["version"], "10.01");
  const nlohmann::json& subcases = doc["subcases"];
  ASSERT_EQ(subcases.size(), expected.size());
  Reader reader;
  ASSERT_TRUE(reader.open(path));
  for (std::size_t s = 0; s < expected.size(); ++s) {
    SCOPED_TRACE(s);
    const nlohmann::json& js = subcases[s];
    EXPECT_EQ(js["name"], asJsonReadsIt(expected[s].name));
    if (!expected[s].written) {
      EXPECT_TRUE(js["offset"].is_null());
      EXPECT_EQ(js["datatypes"], nlohmann::json::array());
      // An unwritten subcase has nothing further to compare.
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
        // Request and component names are compared directly, since the ones used here contain no
        // invalid bytes.
        EXPECT_EQ(jr["name"], wd.requests[r]);
        ASSERT_EQ(jr["components"].size(), wd.components.size());
        for (std::size_t k = 0; k < wd.components.size(); ++k) {
          const nlohmann::json& jc = jr["components"][k];
          EXPECT_EQ(jc["name"], wd.components[k]);
          EXPECT_EQ(jc["elementSize"], 8);
          EXPECT_EQ(jc["float"], 1);
          // Each request lists every component of its datatype, but the model holds only the pairs
          // that were written. Displacement has 2 requests and 2 components, so 4 entries are
          // dumped; "Node 1" with the quoted Y and "Node 2" with X are not in the map and must
          // show a count of 0.
          const auto it = wd.values.find({r, k});
          const std::vector<double> values = it == wd.values.end() ? std::vector<double>() : it->second;
          EXPECT_EQ(jc["count"], values.size());
          ASSERT_EQ(jc["values"].size(), values.size());
          for (std::size_t i = 0; i < values.size(); ++i) expectJsonNumber(jc["values"][i], values[i]);
        }
      }
    }
  }
}

}  // namespace
