// The values of two series side by side, for `kts diff`: when a pair of
// values counts as the same, and what is gathered about the pairs that
// do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kts_io/Reader.h"

namespace kts_tool {

// Values are compared as doubles (every value type converts exactly). A pair
// differs when |a - b| > atol + rtol * |b|; with both tolerances 0 only
// equal values are the same. NaN equals NaN and +0 equals -0, unless `bits`
// asks for the same bit pattern.
struct ValueTest {
  double rtol = 0.0;
  double atol = 0.0;
  bool bits = false;
};

bool valuesDiffer(double a, double b, const ValueTest& test);

struct ValueMismatch {
  uint64_t index = 0;
  double a = 0.0;
  double b = 0.0;
};

struct SeriesComparison {
  uint64_t compared = 0;   // pairs: the shorter series' count
  uint64_t differing = 0;  // pairs that differ
  // Over the differing pairs without a NaN: |a - b|, and |a - b| / |b|
  // (infinite where b is 0).
  double largestAbsolute = 0.0;
  double largestRelative = 0.0;
  std::vector<ValueMismatch> first;  // the first differing pairs, in order
};

// Compares the first min(a.count, b.count) values of a and b, keeping up to
// `keep` mismatches. Runs of identical bytes are skipped with memcmp, so
// equal series cost about as much as reading them.
SeriesComparison compareSeries(const qsn::kts::Component& a, const qsn::kts::Component& b,
                               const ValueTest& test, std::size_t keep);

}  // namespace kts_tool
