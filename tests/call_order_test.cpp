// The order in which a host hands over its series changes nothing in the
// file and little in the memory taken: random call orders against the
// golden bytes, and the memory bound in the orders hosts use.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kts_io/Writer.h"
#include "model/data_vector.h"
#include "model/model.h"
#include "support.h"
#include "support/file_bytes.h"

namespace {

using namespace kts_test;
using qsn::kts::Writer;

// One Write: names by number, a run of values.
struct Call {
  int datatype;
  int request;
  int component;
  std::vector<double> values;
};

std::string datatypeName(int d) { return "Type " + std::to_string(d); }
std::string requestName(int r) { return "Node " + std::to_string(r); }
std::string componentName(int k) { return "C" + std::to_string(k); }

// The subcase the golden builder expects from calls: names indexed in the
// order they are first named, the runs of a triple concatenated.
GoldenSubcase expectedSubcase(const std::vector<Call>& calls) {
  GoldenSubcase subcase;
  std::vector<int> datatypes;
  auto indexOf = [](std::vector<std::string>& names, const std::string& name) {
    const auto at = std::find(names.begin(), names.end(), name);
    if (at != names.end()) return static_cast<int>(at - names.begin());
    names.push_back(name);
    return static_cast<int>(names.size()) - 1;
  };
  for (const Call& call : calls) {
    auto known = std::find(datatypes.begin(), datatypes.end(), call.datatype);
    if (known == datatypes.end()) {
      datatypes.push_back(call.datatype);
      subcase.push_back(GoldenDatatype{datatypeName(call.datatype), {}, {}, {}});
      known = datatypes.end() - 1;
    }
    GoldenDatatype& d = subcase[static_cast<std::size_t>(known - datatypes.begin())];
    const int r = indexOf(d.requests, requestName(call.request));
    const int k = indexOf(d.components, componentName(call.component));
    std::vector<double>& series = d.values[{r, k}];
    series.insert(series.end(), call.values.begin(), call.values.end());
  }
  return subcase;
}

// A random subcase in a random order: some triples of a small grid, each in
// one to three runs, the runs shuffled, sorted by key, requests taken in
// descending order or datatypes taken by turns.
std::vector<Call> randomCalls(Random& random) {
  const int datatypes = 1 + random.below(3);
  const int requests = 1 + random.below(12);
  const int components = 1 + random.below(6);
  std::vector<Call> calls;
  for (int d = 0; d < datatypes; ++d) {
    for (int r = 0; r < requests; ++r) {
      for (int k = 0; k < components; ++k) {
        if (random.below(4) == 0) continue;
        const int runs = 1 + random.below(3);
        for (int run = 0; run < runs; ++run) {
          std::vector<double> values(static_cast<std::size_t>(random.below(40)));
          for (double& v : values) v = static_cast<double>(random.below(1 << 20)) / 64.0;
          calls.push_back(Call{d, r, k, std::move(values)});
        }
      }
    }
  }
  auto byKey = [](const Call& a, const Call& b) {
    return std::make_pair(a.datatype, std::make_pair(a.request, a.component)) <
           std::make_pair(b.datatype, std::make_pair(b.request, b.component));
  };
  switch (random.below(4)) {
    case 0:
      std::stable_sort(calls.begin(), calls.end(), byKey);
      break;
    case 1:
      std::stable_sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) {
        return a.request > b.request;
      });
      break;
    case 2:
      std::stable_sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) {
        return std::make_pair(a.request, a.component) < std::make_pair(b.request, b.component);
      });
      break;
    default:
      for (std::size_t i = calls.size(); i > 1; --i) {
        std::swap(calls[i - 1], calls[static_cast<std::size_t>(random.below(static_cast<int>(i)))]);
      }
  }
  return calls;
}

bool writeCalls(Writer& writer, std::vector<Call>& calls) {
  bool ok = true;
  for (Call& call : calls) {
    qsMatrix view(static_cast<int>(call.values.size()), 1, call.values.data());
    ok = writer.Write(datatypeName(call.datatype), requestName(call.request),
                      componentName(call.component), view) &&
         ok;
  }
  return writer.CloseSubcase() && ok;
}

using CallOrderTest = LibraryTest;

// The file holds the same bytes whatever the order of the calls: each
// triple's runs in call order, the names indexed as first named.
TEST_F(CallOrderTest, RandomOrdersWriteTheGoldenBytes) {
  Random random(0x6f72646572730a01ull);
  for (int file = 0; file < 40; ++file) {
    const std::string path = tempPath("order" + std::to_string(file) + ".kts");
    std::vector<GoldenSubcase> expected;
    {
      Writer writer(path);
      ASSERT_TRUE(writer.CreateSubcase("First"));
      ASSERT_TRUE(writer.CreateSubcase("Second"));
      for (int c = 0; c < 2; ++c) {
        std::vector<Call> calls = randomCalls(random);
        if (calls.empty()) calls.push_back(Call{0, 0, 0, {1.0}});
        expected.push_back(expectedSubcase(calls));
        ASSERT_TRUE(writeCalls(writer, calls)) << "file " << file << ", subcase " << c;
      }
    }
    EXPECT_BYTES_EQ(goldenFile({"First", "Second"}, expected), readBytes(path)) << "file " << file;
  }
}

enum class Order { ascendingNames, descendingNames, roundRobin };

// The memory the store holds for a subcase, from its own accounting: the
// room of every vector, the vector objects and the table over them.
std::size_t storeBytes() {
  const qsn::kts::ktsStoreUsage store = qsn::kts::ktsMeasureStore();
  return static_cast<std::size_t>(store.reservedValues) * sizeof(double) +
         store.series * sizeof(qsn::kts::ktsVectorImpl<double, true>) + store.tableBytes;
}

// 100,000 series of 2 values, created in the orders hosts use. Each short
// series keeps only the room it uses, whatever came before it: the store
// stays within 1.2 x the file's bytes + 8 MiB, where full initial
// reservations (32 values) would take 25 MB.
TEST_F(CallOrderTest, ShortSeriesStayWithinTheMemoryBoundInEveryOrder) {
  const struct {
    Order order;
    const char* name;
  } cases[] = {{Order::ascendingNames, "ascending names"},
               {Order::descendingNames, "descending names"},
               {Order::roundRobin, "round-robin across datatypes"}};
  const int requests = 10000;
  const int components = 10;
  std::vector<double> values = {1.0, 2.0};
  for (const auto& c : cases) {
    const std::string path = tempPath("bound.kts");
    std::size_t held = 0;
    {
      Writer writer(path);
      ASSERT_TRUE(writer.CreateSubcase("Load"));
      bool ok = true;
      for (int i = 0; i < requests; ++i) {
        const int r = c.order == Order::descendingNames ? requests - 1 - i : i;
        const std::string request = "Node " + std::to_string(100000 + r);
        for (int k = 0; k < components; ++k) {
          const bool second = c.order == Order::roundRobin && k % 2 == 1;
          qsMatrix view(2, 1, values.data());
          ok = writer.Write(second ? "Stress" : "Displacement", request, componentName(k), view) &&
               ok;
        }
      }
      ASSERT_TRUE(ok) << c.name;
      held = storeBytes();
      ASSERT_TRUE(writer.CloseSubcase()) << c.name;
    }
    const double file = static_cast<double>(readBytes(path).size());
    EXPECT_LE(static_cast<double>(held), 1.2 * file + 8.0 * 1024 * 1024)
        << c.name << ": " << held << " bytes held for a file of " << file;
    // Without the constant: the values, what each series costs besides and
    // the hash index that orders other than key order build.
    EXPECT_LE(static_cast<double>(held), 2.0 * file) << c.name;
    std::remove(path.c_str());
  }
}

}  // namespace
