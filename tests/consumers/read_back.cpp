// A host of the kts_io package that reads files back through the reader
// library: FILE, written by the example host (examples/write_two_subcases.cpp)
// built against the package, must hold every series of GOLDEN under the
// same names with the same value bytes, and no other.
//
//   kts_read_back FILE GOLDEN
#include <cstdio>
#include <cstring>
#include <string>

#include "kts_io/Reader.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "kts_read_back: %s\n", what.c_str());
  return 1;
}

bool sameSeries(const qsn::kts::Component& a, const qsn::kts::Component& b) {
  return a.count == b.count && a.type == b.type && a.byteSize() == b.byteSize() &&
         std::memcmp(a.bytes, b.bytes, a.byteSize()) == 0;
}

// 0 when `file` holds the series of `golden` and no others; otherwise 1,
// with the first one it lacks or holds with other values named.
int compare(const qsn::kts::Reader& file, const qsn::kts::Reader& golden) {
  if (file.subcases().size() != golden.subcases().size() ||
      file.seriesCount() != golden.seriesCount() || file.valueCount() != golden.valueCount()) {
    return fail("the subcases, series or values are not as many as in the golden copy");
  }
  for (const qsn::kts::Subcase& s : golden.subcases()) {
    const qsn::kts::Subcase* subcase = file.findSubcase(s.name);
    if (subcase == nullptr) return fail("subcase \"" + std::string(s.name) + "\" is missing");
    for (const qsn::kts::Datatype& d : s.datatypes) {
      const qsn::kts::Datatype* datatype = subcase->findDatatype(d.name);
      for (const qsn::kts::Request& r : d.requests) {
        const qsn::kts::Request* request = datatype ? datatype->findRequest(r.name) : nullptr;
        for (const qsn::kts::Component& c : r.components) {
          const qsn::kts::Component* component = request ? request->findComponent(c.name) : nullptr;
          const std::string series =
              std::string(d.name) + " / " + std::string(r.name) + " / " + std::string(c.name);
          if (component == nullptr) return fail("series " + series + " is missing");
          if (!sameSeries(*component, c)) return fail("series " + series + " differs");
        }
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE GOLDEN\n", argv[0]);
    return 2;
  }
  qsn::kts::Reader file;
  if (!file.open(argv[1], qsn::kts::ReadMode::Strict)) return fail(file.error().describe());
  qsn::kts::Reader golden;
  if (!golden.open(argv[2], qsn::kts::ReadMode::Strict)) return fail(golden.error().describe());
  if (compare(file, golden) != 0) return 1;
  std::printf("kts_read_back: %s reads back like %s\n", argv[1], argv[2]);
  return 0;
}
