// What `kts diff` found, and its text and JSON forms. Names are views into
// the two files' mappings: a report lives no longer than its readers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "kts_io/Reader.h"
#include "compare/series_compare.h"

namespace kts_tool {

// Where a difference lies: the subcase, then as many names below it as
// `depth` says (1 the subcase alone ... 4 down to the component).
struct DiffPath {
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  std::string_view names[4];
  int depth = 1;
  // Matched by position: the position in the subcase table (--by-index),
  // or among the unlisted subcases.
  std::size_t position = none;
  bool unlisted = false;  // a subcase after the header's table, nameless
};

enum class DiffKind {
  OnlyInA,        // the path's last level exists only in A
  OnlyInB,
  NotWrittenInA,  // a subcase listed in both files holds data only in B
  NotWrittenInB,
  Type,    // a series of another value type
  Length,  // a series of another length
  Values,  // a series whose values differ
};

struct Difference {
  DiffKind kind = DiffKind::OnlyInA;
  DiffPath path;
  int32_t countA = 0, countB = 0;
  qsn::kts::ValueType typeA = qsn::kts::ValueType::Float64;
  qsn::kts::ValueType typeB = qsn::kts::ValueType::Float64;
  SeriesComparison values;  // Values only
};

struct DiffReport {
  // In report order: names only in one file, then types and lengths, then
  // values; within each, in the order of file A (B's own after A's).
  std::vector<Difference> differences;
  uint64_t subcases = 0;  // subcases with data in both, compared
  uint64_t series = 0;    // series in both, compared
  uint64_t values = 0;    // value pairs compared

  bool same() const { return differences.empty(); }
};

// One line per difference, then the value mismatches kept, then a last line
// "same: ..." or "differ: ...".
void writeTextReport(const DiffReport& report, std::FILE* out);
// {"same": false, "compared": {...}, "differences": [{"kind": ..., ...}]}
void writeJsonReport(const DiffReport& report, const std::string& pathA,
                     const std::string& pathB, std::FILE* out);

}  // namespace kts_tool
