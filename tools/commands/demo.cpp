// `kts demo`: a small file worth looking at. Two load cases of a damped
// oscillator, x'' + 2 zeta w x' + w^2 x = w^2 xs(t), per node and direction:
// "Free vibration" releases the nodes from a displacement x0 (xs = 0), and
// "Step load" applies a constant load from rest (xs = x0 for t >= 0). Each
// node lists Time, X, Y and Z under Displacement and under Velocity.
#include <CLI/CLI.hpp>
#include <cmath>

#include "kts_io/Writer.h"
#include "commands/commands.h"
#include "commands/write_kts_file.h"

namespace kts_tool {

namespace {

constexpr int kSteps = 201;  // 0 to 2 s
constexpr double kStepsPerSecond = 100;
constexpr double kPi = 3.14159265358979323846;
constexpr double kZeta = 0.05;

struct Mode {
  double hertz;
  double x0;  // metres
};

// Natural frequency and amplitude per node (rows) and direction (X, Y, Z).
constexpr Mode kModes[3][3] = {
    {{1.2, 0.010}, {1.9, 0.006}, {3.1, 0.002}},
    {{1.6, 0.015}, {2.4, 0.009}, {3.7, 0.003}},
    {{2.1, 0.020}, {2.9, 0.012}, {4.4, 0.004}},
};

// Kept to micrometres (per second) so that the numbers print short.
double rounded(double v) { return std::round(v * 1e6) / 1e6 + 0.0; }  // no -0

// Displacement and velocity at time t of the free response from x0, the
// step response being x0 minus it.
void freeResponse(const Mode& m, double t, double& x, double& v) {
  const double w = 2 * kPi * m.hertz;
  const double wd = w * std::sqrt(1 - kZeta * kZeta);
  const double decay = std::exp(-kZeta * w * t);
  x = m.x0 * decay * (std::cos(wd * t) + kZeta * w / wd * std::sin(wd * t));
  v = -m.x0 * w * w / wd * decay * std::sin(wd * t);
}

bool writeSeries(qsn::kts::Writer& writer, const char* datatype, const std::string& node,
                 const char* component, std::vector<double>& values) {
  qsMatrix m = qsMatrix::view(int(values.size()), 1, values.data());
  return writer.Write(datatype, node, component, m);
}

bool writeLoadCase(qsn::kts::Writer& writer, bool step) {
  std::vector<double> time(kSteps);
  for (int i = 0; i < kSteps; ++i) time[std::size_t(i)] = i / kStepsPerSecond;
  static const char* const kDirections[] = {"X", "Y", "Z"};
  bool ok = true;
  for (int node = 0; node < 3; ++node) {
    const std::string request = "Node " + std::to_string(node + 1);
    std::vector<double> x[3], v[3];
    for (int d = 0; d < 3; ++d) {
      for (int i = 0; i < kSteps; ++i) {
        double xi, vi;
        freeResponse(kModes[node][d], time[std::size_t(i)], xi, vi);
        x[d].push_back(rounded(step ? kModes[node][d].x0 - xi : xi));
        v[d].push_back(rounded(step ? -vi : vi));
      }
    }
    ok = writeSeries(writer, "Displacement", request, "Time", time) && ok;
    for (int d = 0; d < 3; ++d) {
      ok = writeSeries(writer, "Displacement", request, kDirections[d], x[d]) && ok;
    }
    ok = writeSeries(writer, "Velocity", request, "Time", time) && ok;
    for (int d = 0; d < 3; ++d) {
      ok = writeSeries(writer, "Velocity", request, kDirections[d], v[d]) && ok;
    }
  }
  return writer.CloseSubcase() && ok;
}

}  // namespace

int runDemo(const std::string& path) {
  return writeKtsFile(path, {}, [&](qsn::kts::Writer& writer) {
    const bool ok = writer.CreateSubcase("Free vibration") && writer.CreateSubcase("Step load") &&
                    writeLoadCase(writer, false) && writeLoadCase(writer, true);
    if (ok) return kExitOk;
    const std::string why = "cannot write: " + writerFailure();
    std::fprintf(stderr, "%s\n", ktsOutputFailure(path, why).c_str());
    return kExitUsage;
  });
}

void addDemoCommand(CLI::App& app, int& status) {
  auto path = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("demo", "Write a built-in example file");
  command->footer(
      "Two load cases of a damped oscillator (free vibration, step load): displacement and "
      "velocity of three nodes in X, Y and Z, with a time channel.\n\n"
      "Example: kts demo demo.kts\n\n" +
      std::string(kExitStatusFooter));
  command->add_option("OUT.kts", *path, "KTS file to write; - for standard output")->required();
  command->callback([path, &status] { status = runDemo(*path); });
}

}  // namespace kts_tool
