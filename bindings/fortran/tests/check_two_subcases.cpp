// Checks, value for value through the C++ reader, the file of two subcases
// that the Fortran, C and ctypes hosts write.
//
//   check_two_subcases FILE.kts
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kts_io/Reader.h"

namespace {

// One series: its four names and its values. Entries built from the file leave the four pointers
// null and carry values only, so the names may be read from the expected table alone.
struct Expected {
  const char* subcase;
  const char* datatype;
  const char* request;
  const char* component;
  std::vector<double> values;
};

// Compares bit patterns because == is too loose here: 0.0 == -0.0 holds, so a lost sign on the
// last displacement value would go unnoticed.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.kts\n", argv[0]);
    return 2;
  }
  qsn::kts::Reader reader;
  if (!reader.open(argv[1])) {
    std::fprintf(stderr, "%s: %s\n", argv[1], reader.error().describe().c_str());
    return 1;
  }
  // Row-major: the 2 x 3 displacement matrix row by row.
  const std::vector<Expected> expected = {
      {"Load 1", "Displacement", "Node 1", "X", {1.5, -2.0, 3.25, 4.0, 1e-300, -0.0}},
      {"Load 1", "Time", "Time", "Time", {0.0, 0.25, 0.5, 0.75, 1.0}},
      {"Load 2", "Temperature", "Node 1", "T", {293.15, 300.5}},
      {"Load 2", "Temperature", "Node 2", "T", {}},
      {"Load 2", "Stress", "Element 7", "Sxx", {1.0 / 3.0}},
  };
  std::vector<Expected> found;
  // The nesting flattens the tree into one running sequence, so the order of series counts as well
  // as their content.
  for (const qsn::kts::Subcase& s : reader.subcases()) {
    for (const qsn::kts::Datatype& d : s.datatypes) {
      for (const qsn::kts::Request& r : d.requests) {
        for (const qsn::kts::Component& c : r.components) {
          found.push_back({nullptr, nullptr, nullptr, nullptr, c.values()});
          const std::string names = std::string(s.name) + "|" + std::string(d.name) + "|" +
                                    std::string(r.name) + "|" + std::string(c.name);
          // The entry was pushed just above, so its index is the new size less one: the first
          // series gets k = 0.
          const std::size_t k = found.size() - 1;
          const bool known = k < expected.size();
          // Past the end of the table this is empty, while names holds at least its three bars.
          // The two then differ and the return below comes before expected[k] is read out of
          // range.
          const std::string want = known ? std::string(expected[k].subcase) + "|" +
                                               expected[k].datatype + "|" + expected[k].request +
                                               "|" + expected[k].component
                                         : "";
          if (names != want) {
            std::fprintf(stderr, "series %zu: %s, expected %s\n", k, names.c_str(), want.c_str());
            return 1;
          }
          const std::vector<double>& v = found.back().values;
          const std::vector<double>& e = expected[k].values;
          bool same = v.size() == e.size();
          // Equal sizes are settled first, which keeps e[i] in range; the empty "Node 2" series
          // passes without a single step.
          for (std::size_t i = 0; same && i < v.size(); ++i) same = sameBits(v[i], e[i]);
          if (!same) {
            std::fprintf(stderr, "series %zu (%s): other values\n", k, names.c_str());
            return 1;
          }
        }
      }
    }
  }
  // The loop can't notice series that are absent: a file ending after four matching ones gets this
  // far and fails on 4 against 5. A subcase without series shows only in the subcase count.
  if (reader.subcases().size() != 2 || found.size() != expected.size()) {
    std::fprintf(stderr, "%zu subcases and %zu series, expected 2 and %zu\n",
                 reader.subcases().size(), found.size(), expected.size());
    return 1;
  }
  std::printf("check_two_subcases: %zu series as expected\n", found.size());
  return 0;
}
