// The scale of a plot axis: "nice" ticks and their labels.
#pragma once

#include <string>

namespace kts_tool {

// Axis ticks at multiples of 1, 2 or 5 times a power of ten that cover
// [lo, hi] with about `intervals` steps, none shorter than a nice
// `minStep`: ticks (index + k) * step for k in [0, count). An empty range
// gets a range around it, a non-finite one [0, 1].
struct Ticks {
  double index = 0;  // the first tick, in steps
  double step = 1;
  int count = 2;
  double value(int k) const;
  double last() const { return value(count - 1); }
  // The label of tick k: every label with the same number of decimals
  // ("0.000", "0.005"), or in exponent form for very large or small
  // numbers ("2.5e-07").
  std::string label(int k) const;
};
Ticks niceTicks(double lo, double hi, int intervals, double minStep = 0);

}  // namespace kts_tool
