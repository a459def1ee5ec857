// The reduction of a long curve to the points a plot of it shows.
#pragma once

#include <cstdint>
#include <vector>

namespace kts_tool {

// A point of a curve; a point with a NaN x is a gap (the line breaks there).
struct Point {
  double x;
  double y;
};

// Reduces a curve to what a plot shows of it: x values in [x0, x1] fall
// into `columns` equal columns (one per pixel), and of each run of points in
// one column only the first, the lowest, the highest and the last are kept,
// in their order. The drawn line then covers the same pixels as the whole
// curve, with at most four points per column where x rises. Non-finite
// values break the line.
class Decimator {
 public:
  Decimator(double x0, double x1, int columns);
  void add(double x, double y);
  // The points kept; the Decimator is empty afterwards.
  std::vector<Point> take();

 private:
  struct Kept {
    Point p;
    uint64_t seq;
  };
  int columnOf(double x) const;
  void flush();

  double x0_, scale_;
  int columns_;
  std::vector<Point> points_;
  uint64_t seq_ = 0;
  int column_ = -1;  // of the open run; -1 when none is open
  Kept first_{}, last_{}, low_{}, high_{};
};

}  // namespace kts_tool
