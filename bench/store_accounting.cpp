// kts_bench_store: the data store's own accounting of one shape, for
// kts_bench to print beside the resident memory it measures. Linked to the
// library's internal archive, it writes the shape as the writer contender
// does and reports the most the store held, from its own figures: the room
// of every series, the series' headers and the tables over them.
//
//   kts_bench_store REQUESTS COMPONENTS VALUES key|descending|roundrobin node|serial PATH
//
// Prints the bytes on one line; exit status 1 when the write failed, 2 for
// bad arguments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench.h"
#include "model/model.h"

namespace {

std::size_t peakBytes = 0;

void recordStoreBytes() {
  const qsn::kts::ktsStoreUsage store = qsn::kts::ktsMeasureStore();
  const std::size_t bytes = static_cast<std::size_t>(store.reservedValues) * sizeof(double) +
                            store.series * sizeof(qsn::kts::ktsSeriesBlock) + store.tableBytes;
  peakBytes = std::max(peakBytes, bytes);
}

int count(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *text && *end == '\0' && value >= 0 && value <= 100000000 ? static_cast<int>(value) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kts_bench;
  if (argc != 7) {
    std::fprintf(stderr, "usage: kts_bench_store REQUESTS COMPONENTS VALUES ORDER NAMES PATH\n");
    return 2;
  }
  Shape shape;
  shape.name = "store";
  shape.requests = count(argv[1]);
  shape.components = count(argv[2]);
  shape.values = count(argv[3]);
  const std::string order = argv[4];
  const std::string names = argv[5];
  if (shape.requests < 1 || shape.components < 1 || shape.values < 0 ||
      (order != "key" && order != "descending" && order != "roundrobin") ||
      (names != "node" && names != "serial")) {
    std::fprintf(stderr, "kts_bench_store: bad arguments\n");
    return 2;
  }
  shape.order = order == "key" ? Order::key : order == "descending" ? Order::descending
                                                                     : Order::roundrobin;
  shape.names = names == "serial" ? Names::serial : Names::node;
  const HostData host(shape);
  beforeCloseSubcase = recordStoreBytes;
  const bool ok = writeWithKts(host, argv[6]);
  std::remove(argv[6]);
  std::printf("%zu\n", peakBytes);
  return ok ? 0 : 1;
}
