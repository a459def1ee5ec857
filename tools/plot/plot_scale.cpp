#include "plot/plot_scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kts_tool {

Ticks niceTicks(double lo, double hi, int intervals, double minStep) {
  if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) {
    lo = 0;
    hi = 1;
  }
  if (lo == hi) {
    const double pad = lo == 0 ? 1 : std::fabs(lo) * 0.1;
    lo -= pad;
    hi += pad;
  }
  // A range too narrow for a step of normal doubles is widened around it.
  if (hi / intervals - lo / intervals < 1e-300) {
    lo -= 1e-297;
    hi += 1e-297;
  }
  // Divided first, so that the span stays finite near the ends of the range.
  const double raw = hi / intervals - lo / intervals;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  Ticks t;
  t.step = std::max((norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude, minStep);
  // A limit within rounding of a tick is that tick.
  t.index = std::floor(lo / t.step + 1e-9);
  t.count = int(std::min(std::ceil(hi / t.step - 1e-9) - t.index, 100.0)) + 1;
  if (!std::isfinite(t.value(0)) || !std::isfinite(t.last())) {
    // Nice limits would lie past the largest double: plain steps instead.
    t.step = raw;
    t.index = lo / raw;
    t.count = intervals + 1;
  }
  return t;
}

double Ticks::value(int k) const {
  return (index + k) * step + 0.0;  // no -0
}

std::string Ticks::label(int k) const {
  const double v = value(k);
  const double largest = std::max(std::fabs(value(0)), std::fabs(last()));
  char buffer[64];
  std::to_chars_result r;
  const int stepExponent = int(std::floor(std::log10(step) + 1e-9));
  if (largest >= 1e6 || step < 1e-4) {
    const int topExponent = int(std::floor(std::log10(largest)));
    const int digits = std::max(0, std::min(topExponent - stepExponent, 16));
    r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific, digits);
  } else {
    r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed,
                      std::max(0, -stepExponent));
  }
  return std::string(buffer, std::size_t(r.ptr - buffer));
}

}  // namespace kts_tool
