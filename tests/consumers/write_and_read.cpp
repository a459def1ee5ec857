// A host of the kts_io package: writes two subcases through the Writer, then
// reads the file back through the reader library and compares every series.
//
//   kts_consumer OUT.kts
#include <cstdio>
#include <vector>

#include "kts_io/Reader.h"
#include "kts_io/Writer.h"

namespace {

struct Series {
  const char* subcase;
  const char* datatype;
  const char* request;
  const char* component;
  std::vector<double> values;
};

// Rows of one subcase stand next to each other and in the order main declares the subcases,
// because main closes a subcase whenever the name changes from one row to the next.
const std::vector<Series>& series() {
  static const std::vector<Series> all = {
      {"Load 1", "Displacement", "Node 1", "X", {0.0, 0.5, -1.25}},
      {"Load 1", "Displacement", "Node 1", "Y", {1e-300, 2.0, 3.0}},
      {"Load 2", "Velocity", "Node 7", "Z", {4.0, -8.0}},
  };
  return all;
}

int fail(const char* what) {
  std::fprintf(stderr, "kts_consumer: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.kts\n", argv[0]);
    return 2;
  }
  {
    // The enclosing block destroys the writer before the reader opens the same path, so nothing is
    // left pending in it.
    qsn::kts::Writer writer(argv[1]);
    if (!writer.CreateSubcase("Load 1") || !writer.CreateSubcase("Load 2")) {
      return fail("CreateSubcase refused");
    }
    const char* current = series().front().subcase;
    for (const Series& s : series()) {
      if (qsString(s.subcase) != qsString(current)) {
        if (!writer.CloseSubcase()) return fail("CloseSubcase failed");
        current = s.subcase;
      }
      // Each series becomes a single column: three values give a 3 by 1 matrix.
      qsMatrix m(static_cast<int>(s.values.size()), 1, s.values.data());
      if (!writer.Write(s.datatype, s.request, s.component, m)) return fail("Write refused");
    }
    // The loop closes a subcase only on meeting the next name, so the last one needs its own
    // close.
    if (!writer.CloseSubcase()) return fail("CloseSubcase failed");
  }

  qsn::kts::Reader reader;
  if (!reader.open(argv[1])) return fail(reader.error().describe().c_str());
  for (const Series& s : series()) {
    const qsn::kts::Subcase* subcase = reader.findSubcase(s.subcase);
    // A null from one level is passed down the chain, so a gap at any level ends in the one check
    // on component.
    const qsn::kts::Datatype* datatype = subcase ? subcase->findDatatype(s.datatype) : nullptr;
    const qsn::kts::Request* request = datatype ? datatype->findRequest(s.request) : nullptr;
    const qsn::kts::Component* component =
        request ? request->findComponent(s.component) : nullptr;
    if (component == nullptr) return fail("a series is missing");
    // The comparison is exact, with no tolerance. A pass through 4-byte floats would show here,
    // since 1e-300 would become 0.
    if (component->values() != s.values) return fail("a series reads back different values");
  }
  std::printf("kts_consumer: wrote and read back %s\n", argv[1]);
  return 0;
}
