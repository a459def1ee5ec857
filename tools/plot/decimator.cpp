/*
 * Thins a curve while it streams in, holding one open run of points that share a column. add()
 * updates the run, and flush() writes it out once the column changes or a non-finite value
 * arrives. take() closes the last run and hands over the list.
 */
#include "plot/decimator.h"

#include <cmath>
#include <limits>
#include <utility>

namespace kts_tool {

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// An empty, reversed or infinite range gives scale 0, which puts each finite x in column 0.
Decimator::Decimator(double x0, double x1, int columns)
    : x0_(x0),
      scale_(x1 > x0 && std::isfinite(x1 - x0) ? columns / (x1 - x0) : 0),
      columns_(columns) {}

int Decimator::columnOf(double x) const {
  const double c = std::floor((x - x0_) * scale_);
  if (!(c > 0)) return 0;
  return c >= columns_ ? columns_ - 1 : int(c);
}

void Decimator::add(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    flush();
    if (!points_.empty() && std::isfinite(points_.back().x)) points_.push_back({kNan, kNan});
    return;
  }
  const Kept k{{x, y}, seq_++};
  const int column = columnOf(x);
  if (column != column_) {
    flush();
    column_ = column;
    first_ = low_ = high_ = k;
  }
  last_ = k;
  if (y < low_.p.y) low_ = k;
  if (y > high_.p.y) high_ = k;
}

void Decimator::flush() {
  if (column_ < 0) return;
  column_ = -1;
  points_.push_back(first_.p);
  const Kept* mid[2] = {&low_, &high_};
  if (high_.seq < low_.seq) std::swap(mid[0], mid[1]);
  uint64_t at = first_.seq;
  for (const Kept* k : mid) {
    // Sequence numbers stop a point being written twice: in a run 1, 2, 3 the lowest is first_ and
    // the highest last_, so neither is added here.
    if (k->seq > at && k->seq < last_.seq) {
      points_.push_back(k->p);
      at = k->seq;
    }
  }
  if (last_.seq != first_.seq) points_.push_back(last_.p);
}

std::vector<Point> Decimator::take() {
  flush();
  if (!points_.empty() && !std::isfinite(points_.back().x)) points_.pop_back();
  std::vector<Point> out;
  out.swap(points_);
  return out;
}

}  // namespace kts_tool
