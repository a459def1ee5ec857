// Expected bytes of whole KTS files, built field by field for golden tests.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace kts_test {

// One datatype of a subcase as the tree section lists it: every request is
// paired with every component; values[{r, k}] is the series of (r, k), and a
// pair without an entry is written as an empty block.
struct GoldenDatatype {
  std::string name;
  std::vector<std::string> requests;
  std::vector<std::string> components;
  std::map<std::pair<int, int>, std::vector<double>> values;
};

using GoldenSubcase = std::vector<GoldenDatatype>;

// The magic line, fixed fields, subcase table and offset table.
Bytes goldenHeader(const std::vector<std::string>& names, const std::vector<uint64_t>& slots);
// The values section (a count of 0) followed by the tree section.
Bytes goldenSubcase(const GoldenSubcase& subcase);
// A header whose slots point at the subcases that follow it, in order.
Bytes goldenFile(const std::vector<std::string>& names, const std::vector<GoldenSubcase>& subcases);

}  // namespace kts_test
