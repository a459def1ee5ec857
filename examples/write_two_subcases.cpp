// A host program that writes two load cases with the kts_io Writer:
// the displacement of two nodes and the time channel of each case.
//
//   kts_example OUT.kts
#include <cmath>
#include <cstdio>

#include "kts_io/Writer.h"

namespace {

// One load case: a damped response x(t) = a * exp(-t / 2) * cos(w t).
void writeLoadCase(qsn::kts::Writer& writer, double amplitude, double omega) {
  const int steps = 100;
  qsMatrix time(steps, 1);
  qsMatrix x(steps, 1);
  qsMatrix y(steps, 1);
  for (int i = 0; i < steps; ++i) {
    const double t = 0.05 * i;
    time(i, 0) = t;
    x(i, 0) = amplitude * std::exp(-t / 2) * std::cos(omega * t);
    y(i, 0) = 0.5 * amplitude * std::exp(-t / 2) * std::sin(omega * t);
  }
  writer.Write("Time", "Time", "Time", time);
  writer.Write("Displacement", "Node 1", "X", x);
  writer.Write("Displacement", "Node 1", "Y", y);
  writer.Write("Displacement", "Node 2", "X", y);
  writer.Write("Displacement", "Node 2", "Y", x);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.kts\n", argv[0]);
    return 2;
  }
  qsn::kts::Writer writer(argv[1]);
  // Every subcase is declared before the first one is closed.
  writer.CreateSubcase("Load 1");
  writer.CreateSubcase("Load 2");

  writeLoadCase(writer, 1.0, 6.0);
  if (!writer.CloseSubcase()) return 1;
  writeLoadCase(writer, 2.5, 4.0);
  if (!writer.CloseSubcase()) return 1;
  return 0;
}
