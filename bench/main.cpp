// kts_bench: writes the same series through the Writer, raw fwrite, copy
// then fwrite and HDF5, alternating the contenders, one child process per
// run; prints medians, ratios to the Writer and peak memory per shape, then
// runs a skewed subcase under an address-space limit.
//
//   kts_bench [--reps N] [--tiny] [--shapes bulk,wide,small,...]
//             [--contenders writer,raw,copy,hdf5,rawbuf,file] [--size-SHAPE RxKxN]
//             [--bulk RxKxN] [--wide RxKxN] [--small RxKxN] [--appends N] [--dir DIR]
//             [--skewed LONG,COUNT,LENGTH] [--address-limit-mb MB] [--no-skewed]
//             [--in-process] [--repeats N,M,...] [--no-repeats]
//
// Shapes: bulk, wide, small (one subcase each); subcases and subcases-10k
// (1,000 and 10,000 subcases of the same 100 series); scale-20k, scale-200k
// and scale-2m (the small shape at 20,000 to 2,000,000 series);
// small-descending and small-roundrobin (the small shape written in other
// call orders); pairs, pairs-descending and pairs-roundrobin (200,000 series
// of 2 values in the three orders, for memory); names-pairs,
// names-descending and names-roundrobin (the same with a request name per
// one or two series, "R0000000"... and "C0"/"C1"), names-pairs-1m and
// names-descending-1m (the first two at 1,000,000 series), names-single-1m
// (1,000,000 requests of one value each); scale-20m on request only.
// RxKxN: R requests of K components of N values each. --skewed: one series of LONG values, then COUNT of LENGTH,
// written under RLIMIT_AS (MB of 1,000,000 bytes). --in-process runs the
// contenders in this process, without memory figures: for profilers that do
// not follow children. --repeats: one subcase name declared N, then M times
// (default 2,000 and 20,000), to show how the unique names scale. Exit status 1 when a run failed, 2 for bad options.
//
// Contenders: writer (one subcase through qsn::kts::Writer, the host's
// buffers handed over as matrix views), raw (plain fwrite of the value bytes
// from the host's buffers), copy (each series copied into fresh memory as it
// is handed over, all written at the end), hdf5 (one dataset per series in
// groups /subcase/datatype/request), rawbuf (raw through a 1 MiB stream
// buffer, the size the Writer uses), file (one fwrite of the Writer's own
// finished file, made once per shape). Times run from opening the output to
// its close (no fsync).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench.h"
#include "kts_io/Writer.h"
#include "qsMatrix.h"

namespace kts_bench {
namespace {

// The shapes of the targets. Those after small run the Writer against
// rawbuf only: the per-subcase and per-series costs they show are the
// Writer's, and HDF5 takes seconds on each of them.
std::vector<Shape> defaultShapes() {
  const std::string mine = "writer,rawbuf,file";
  return {
      {"bulk", 16, 1, 2000000, 1, 1, Order::key, "", 1.4, 0},
      {"wide", 200, 10, 1000, 1, 1, Order::key, "", 1.3, 0},
      {"small", 2000, 100, 8, 1, 1, Order::key, "", 3.0, 2.5},
      {"subcases", 10, 10, 100, 1, 1000, Order::key, mine, 1.5, 0},
      {"subcases-10k", 10, 10, 100, 1, 10000, Order::key, mine, 0, 0},
      {"scale-20k", 200, 100, 8, 1, 1, Order::key, mine, 0, 0},
      {"scale-200k", 2000, 100, 8, 1, 1, Order::key, mine, 0, 0},
      {"scale-2m", 20000, 100, 8, 1, 1, Order::key, mine, 0, 0},
      {"small-descending", 2000, 100, 8, 1, 1, Order::descending, mine, 0, 0},
      {"small-roundrobin", 2000, 100, 8, 1, 1, Order::roundrobin, mine, 0, 0},
      {"pairs", 2000, 100, 2, 1, 1, Order::key, mine, 0, 0},
      {"pairs-descending", 2000, 100, 2, 1, 1, Order::descending, mine, 0, 0},
      {"pairs-roundrobin", 2000, 100, 2, 1, 1, Order::roundrobin, mine, 0, 0},
      {"names-pairs", 100000, 2, 2, 1, 1, Order::key, mine, 0, 0, Names::serial},
      {"names-descending", 200000, 1, 2, 1, 1, Order::descending, mine, 0, 0, Names::serial},
      {"names-roundrobin", 100000, 2, 2, 1, 1, Order::roundrobin, mine, 0, 0, Names::serial},
      {"names-pairs-1m", 500000, 2, 2, 1, 1, Order::key, mine, 0, 0, Names::serial},
      {"names-descending-1m", 1000000, 1, 2, 1, 1, Order::descending, mine, 0, 0,
       Names::serial},
      {"names-single-1m", 1000000, 1, 1, 1, 1, Order::key, mine, 0, 2.5, Names::serial},
  };
}

// Shapes run only when named with --shapes: 20,000,000 series take about
// 1.3 GiB of host values, as much again in the Writer, and 1.7 GiB of file.
std::vector<Shape> onRequestShapes() {
  return {{"scale-20m", 200000, 100, 8, 1, 1, Order::key, "writer,rawbuf", 0, 0}};
}

struct Options {
  int reps = 5;
  std::vector<Shape> shapes = defaultShapes();
  bool contendersChosen = false;
  std::vector<Contender> contenders = {std::begin(kContenders), std::end(kContenders)};
  std::string dir = "/tmp";
  bool skewed = true;
  long skewedLong = 2000000;
  long skewedCount = 50000;
  long skewedLength = 10;
  long addressLimitMb = 1500;  // 1.5 GB, in units of 1,000,000 bytes
  bool inProcess = false;
  bool tiny = false;
  bool repeats = true;
  std::vector<long> repeatCounts = {2000, 20000};
};

constexpr const char* kUsage =
    "usage: kts_bench [--reps N] [--tiny] [--shapes bulk,wide,small,...]\n"
    "  [--contenders writer,raw,copy,hdf5,rawbuf,file] [--size-SHAPE RxKxN]\n"
    "  [--bulk RxKxN] [--wide RxKxN] [--small RxKxN] [--appends N] [--dir DIR]\n"
    "  [--skewed LONG,COUNT,LENGTH] [--address-limit-mb MB] [--no-skewed]\n"
    "  [--in-process] [--repeats N,M,...] [--no-repeats]\n";

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr, "kts_bench: %s\n%s", problem, kUsage);
  std::exit(2);
}

[[noreturn]] void help() {
  std::printf(
      "kts_bench: write speed and memory of the Writer against plain writes of the same bytes\n"
      "%s\n"
      "  --reps N              repetitions of each run (default 5); figures are medians\n"
      "  --tiny                small sizes: a smoke run, the targets do not apply\n"
      "  --shapes LIST         bulk, wide, small, subcases, subcases-10k, scale-20k,\n"
      "                        scale-200k, scale-2m, small-descending, small-roundrobin,\n"
      "                        pairs, pairs-descending, pairs-roundrobin, names-pairs,\n"
      "                        names-descending, names-roundrobin, names-pairs-1m,\n"
      "                        names-descending-1m, names-single-1m; on request only:\n"
      "                        scale-20m\n"
      "  --contenders LIST     writer, raw, copy, hdf5, rawbuf, file (default: all a\n"
      "                        shape runs)\n"
      "  --size-SHAPE RxKxN    requests x components x values of a shape\n"
      "  --appends N           hand each series over in N runs of Write (default 1)\n"
      "  --dir DIR             folder of the output files (default $TMPDIR or /tmp);\n"
      "                        /dev/shm for memory-backed files\n"
      "  --skewed L,C,N        the skewed case: one series of L values, then C of N\n"
      "  --address-limit-mb MB address-space limit of the skewed case (default 1500)\n"
      "  --in-process          run in this process, one repetition (for profilers)\n"
      "  --repeats N,M,...     declare one subcase name N, M, ... times (default 2000,20000)\n"
      "  --no-skewed, --no-repeats  leave those parts out\n",
      kUsage);
  std::exit(0);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

long number(const std::string& text, long least) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < least) usage(("bad number: " + text).c_str());
  return value;
}

Shape* findShape(Options& options, const std::string& name) {
  for (Shape& shape : options.shapes) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

void setSize(Shape& shape, const std::string& text) {
  const std::vector<std::string> parts = split(text, 'x');
  if (parts.size() != 3) usage(("bad size: " + text).c_str());
  shape.requests = static_cast<int>(number(parts[0], 1));
  shape.components = static_cast<int>(number(parts[1], 1));
  shape.values = static_cast<int>(number(parts[2], 0));
}

void selectShapes(Options& options, const std::string& list) {
  std::vector<Shape> chosen;
  std::vector<Shape> more = onRequestShapes();
  for (const std::string& name : split(list, ',')) {
    const Shape* shape = findShape(options, name);
    for (const Shape& extra : more) {
      if (!shape && extra.name == name) shape = &extra;
    }
    if (!shape) usage(("unknown shape: " + name).c_str());
    chosen.push_back(*shape);
  }
  options.shapes = chosen;
}

void selectContenders(Options& options, const std::string& list) {
  options.contenders.clear();
  for (const std::string& name : split(list, ',')) {
    const auto known = std::find_if(std::begin(kContenders), std::end(kContenders),
                                    [&](Contender c) { return name == contenderName(c); });
    if (known == std::end(kContenders)) usage(("unknown contender: " + name).c_str());
    options.contenders.push_back(*known);
  }
}

// Small enough to run in well under a second; the bulk series are still
// large enough for blocks of their own.
void makeTiny(Options& options) {
  options.tiny = true;
  options.reps = 1;
  const char* const sizes[][2] = {
      {"bulk", "2x1x300000"},       {"wide", "20x10x100"},         {"small", "50x20x8"},
      {"subcases", "2x5x10"},       {"subcases-10k", "2x5x10"},    {"scale-20k", "2x10x8"},
      {"scale-200k", "20x10x8"},    {"scale-2m", "200x10x8"},      {"small-descending", "50x20x8"},
      {"small-roundrobin", "50x20x8"}, {"pairs", "50x20x2"},      {"pairs-descending", "50x20x2"},
      {"pairs-roundrobin", "50x20x2"}, {"names-pairs", "500x2x2"},
      {"names-descending", "1000x1x2"}, {"names-roundrobin", "500x2x2"},
      {"names-pairs-1m", "2500x2x2"},  {"names-descending-1m", "5000x1x2"},
      {"names-single-1m", "5000x1x1"}, {"scale-20m", "400x10x8"}};
  for (const auto& size : sizes) {
    if (Shape* const shape = findShape(options, size[0])) setSize(*shape, size[1]);
  }
  if (Shape* const shape = findShape(options, "subcases")) shape->subcases = 20;
  if (Shape* const shape = findShape(options, "subcases-10k")) shape->subcases = 200;
  options.skewedLong = 300000;
  options.skewedCount = 500;
  options.repeatCounts = {200, 2000};
}

Options parse(int argc, char** argv) {
  Options options;
  if (const char* tmp = std::getenv("TMPDIR")) options.dir = tmp;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      help();
    } else if (arg == "--reps") {
      options.reps = static_cast<int>(number(value(), 1));
    } else if (arg == "--tiny") {
      makeTiny(options);
    } else if (arg == "--shapes") {
      selectShapes(options, value());
    } else if (arg == "--contenders") {
      selectContenders(options, value());
      options.contendersChosen = true;
    } else if (arg.rfind("--size-", 0) == 0 || arg == "--bulk" || arg == "--wide" ||
               arg == "--small") {
      const std::string name = arg.rfind("--size-", 0) == 0 ? arg.substr(7) : arg.substr(2);
      Shape* const shape = findShape(options, name);
      if (!shape) usage(("shape not selected: " + arg).c_str());
      setSize(*shape, value());
    } else if (arg == "--appends") {
      const int appends = static_cast<int>(number(value(), 1));
      for (Shape& shape : options.shapes) shape.appends = appends;
    } else if (arg == "--dir") {
      options.dir = value();
    } else if (arg == "--skewed") {
      const std::vector<std::string> parts = split(value(), ',');
      if (parts.size() != 3) usage("bad --skewed");
      options.skewedLong = number(parts[0], 0);
      options.skewedCount = number(parts[1], 0);
      options.skewedLength = number(parts[2], 0);
    } else if (arg == "--address-limit-mb") {
      options.addressLimitMb = number(value(), 1);
    } else if (arg == "--no-skewed") {
      options.skewed = false;
    } else if (arg == "--in-process") {
      options.inProcess = true;
    } else if (arg == "--repeats") {
      options.repeatCounts.clear();
      for (const std::string& n : split(value(), ',')) options.repeatCounts.push_back(number(n, 1));
    } else if (arg == "--no-repeats") {
      options.repeats = false;
    } else {
      usage(("unknown option: " + arg).c_str());
    }
  }
  return options;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Bytes in MiB, as ru_maxrss (KiB) divided by 1024.
double megabytes(double bytes) { return bytes / (1024.0 * 1024.0); }

std::string outputPath(const Options& options, Contender c) {
  return options.dir + "/kts_bench_" + std::to_string(getpid()) + "." + contenderName(c);
}

long fileSize(const std::string& path) {
  FILE* const file = std::fopen(path.c_str(), "rb");
  if (!file) return -1;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size;
}

// The measurements of one contender over the repetitions of a shape.
struct Samples {
  std::vector<double> seconds;
  std::vector<double> faults;
  long ownPeakKb = 0;  // largest growth of the resident set over its start
  long peakKb = 0;
  long fileBytes = 0;
  bool failed = false;
};

using Results = std::map<Contender, Samples>;

void runOnce(const Options& options, const HostData& host, Contender c, Samples& samples) {
  const std::string path = outputPath(options, c);
  RunResult run;
  if (options.inProcess) {
    const long faults = minorFaults();
    const double start = now();
    run.ok = runContender(c, host, path);
    run.seconds = now() - start;
    run.faults = minorFaults() - faults;
  } else {
    run = runInChild([&] { return runContender(c, host, path); }, 0, &host);
  }
  samples.fileBytes = fileSize(path);
  std::remove(path.c_str());
  if (!run.ok) {
    samples.failed = true;
    std::fprintf(stderr, "kts_bench: %s failed on %s\n", contenderName(c), host.shape.name.c_str());
    return;
  }
  samples.seconds.push_back(run.seconds);
  samples.faults.push_back(double(run.faults));
  samples.peakKb = std::max(samples.peakKb, run.peakKb);
  samples.ownPeakKb = std::max(samples.ownPeakKb, run.peakKb - run.startKb);
}

// The contenders of a shape: those chosen on the command line, else the
// shape's own list, else all.
std::vector<Contender> contendersOf(const Options& options, const Shape& shape) {
  if (options.contendersChosen || shape.contenders.empty()) return options.contenders;
  Options own;
  selectContenders(own, shape.contenders);
  return own.contenders;
}

// Repetition k starts with contender k modulo their number, so that no
// contender always runs first, on a cold page cache, or after the same one.
Results runShape(const Options& options, HostData& host) {
  Results results;
  const std::vector<Contender> contenders = contendersOf(options, host.shape);
  const std::size_t n = contenders.size();
  if (std::find(contenders.begin(), contenders.end(), Contender::file) != contenders.end() &&
      !makeFileBytes(host, outputPath(options, Contender::file))) {
    std::fprintf(stderr, "kts_bench: could not make the file of %s\n", host.shape.name.c_str());
    results[Contender::file].failed = true;
  }
  for (int rep = 0; rep < options.reps; ++rep) {
    for (std::size_t i = 0; i < n; ++i) {
      const Contender c = contenders[(i + std::size_t(rep)) % n];
      runOnce(options, host, c, results[c]);
    }
  }
  return results;
}

// Median over the repetitions of the per-repetition ratio Writer / other.
double ratio(const Results& results, Contender other) {
  const auto w = results.find(Contender::writer);
  const auto o = results.find(other);
  if (w == results.end() || o == results.end()) return 0;
  const std::size_t n = std::min(w->second.seconds.size(), o->second.seconds.size());
  std::vector<double> ratios;
  for (std::size_t i = 0; i < n; ++i) {
    if (o->second.seconds[i] > 0) ratios.push_back(w->second.seconds[i] / o->second.seconds[i]);
  }
  return median(ratios);
}

void printTable(const Results& results) {
  std::printf("  %-8s %10s %10s %12s %12s %12s %10s\n", "contender", "median s", "min s",
              "peak RSS MiB", "RSS grow MiB", "file MiB", "faults");
  for (const auto& [c, samples] : results) {
    if (samples.seconds.empty()) {
      std::printf("  %-8s %10s\n", contenderName(c), "failed");
      continue;
    }
    std::printf("  %-8s %10.4f %10.4f %12.1f %12.1f %12.1f %10.0f\n", contenderName(c),
                median(samples.seconds),
                *std::min_element(samples.seconds.begin(), samples.seconds.end()),
                samples.peakKb / 1024.0, samples.ownPeakKb / 1024.0,
                megabytes(double(samples.fileBytes)), median(samples.faults));
  }
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// What the summary at the end lists of one shape.
struct Outcome {
  std::string shape;
  double rawbuf = 0;  // Writer/rawbuf, 0 when rawbuf did not run
  double rawbufTarget = 0;
  double file = 0;  // Writer/file, 0 when file did not run
  double fileTarget = 0;
  double hdf5 = 0;
  double writerSeconds = 0;
  double ownMiB = 0;
  double storeMiB = -1;  // the store's own accounting, -1 when unknown
  double boundMiB = 0;
  double fileMiB = 0;
};

void printRatioTarget(const char* what, double value, double limit) {
  if (value <= 0) return;
  std::printf("  target %-22s <= %.2f: %.2f %s\n", what, limit, value, verdict(value <= limit));
}

// The memory bound of every shape and call order: the Writer's own peak at
// most 1.2 x the file's bytes + 8 MiB.
double memoryBoundMiB(long fileBytes) { return megabytes(1.2 * double(fileBytes)) + 8.0; }

// The most the store holds for one subcase of the shape, by its own
// accounting, from kts_bench_store beside this program (it links the
// library's internals); -1 when that program is not there or fails.
double storeAccountingMiB(const Options& options, const Shape& shape) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  std::string program(self);
  program = program.substr(0, program.rfind('/') + 1) + "kts_bench_store";
  if (access(program.c_str(), X_OK) != 0) return -1;
  static const char* const orders[] = {"key", "descending", "roundrobin"};
  const std::string command = "'" + program + "' " + std::to_string(shape.requests) + " " +
                              std::to_string(shape.components) + " " +
                              std::to_string(shape.values) + " " +
                              orders[static_cast<int>(shape.order)] +
                              (shape.names == Names::serial ? " serial '" : " node '") +
                              outputPath(options, Contender::writer) + ".store'";
  FILE* const pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  unsigned long long bytes = 0;
  const bool read = std::fscanf(pipe, "%llu", &bytes) == 1;
  const bool ok = pclose(pipe) == 0 && read;
  return ok ? megabytes(double(bytes)) : -1;
}

Outcome printTargets(const Options& options, const Shape& shape, const Results& results) {
  Outcome outcome;
  outcome.shape = shape.name;
  outcome.rawbufTarget = shape.rawbufTarget;
  outcome.rawbuf = ratio(results, Contender::rawbuf);
  outcome.hdf5 = ratio(results, Contender::hdf5);
  outcome.file = ratio(results, Contender::file);
  outcome.fileTarget = shape.fileTarget;
  std::printf("  headline Writer/rawbuf %.2f", outcome.rawbuf);
  if (shape.rawbufTarget > 0 && outcome.rawbuf > 0) {
    std::printf(" (target <= %.2f: %s)", shape.rawbufTarget,
                verdict(outcome.rawbuf <= shape.rawbufTarget));
  }
  const Contender others[] = {Contender::raw, Contender::copy, Contender::hdf5, Contender::file};
  for (const Contender c : others) {
    const double r = ratio(results, c);
    if (r > 0) std::printf("; Writer/%s %.2f", contenderName(c), r);
  }
  std::printf(" (medians of per-repetition ratios)\n");
  if (shape.name == "bulk") printRatioTarget("Writer/HDF5", outcome.hdf5, 1.3);
  if (shape.fileTarget > 0) printRatioTarget("Writer/file", outcome.file, shape.fileTarget);
  const auto w = results.find(Contender::writer);
  if (w == results.end() || w->second.seconds.empty()) return outcome;
  outcome.writerSeconds = median(w->second.seconds);
  outcome.ownMiB = w->second.ownPeakKb / 1024.0;
  outcome.fileMiB = megabytes(double(w->second.fileBytes));
  outcome.boundMiB = memoryBoundMiB(w->second.fileBytes);
  outcome.storeMiB = storeAccountingMiB(options, shape);
  std::printf("  target memory: Writer's RSS growth %.1f MiB <= 1.2 x %.1f MiB + 8 MiB = %.1f MiB: "
              "%s",
              outcome.ownMiB, outcome.fileMiB, outcome.boundMiB,
              verdict(outcome.ownMiB <= outcome.boundMiB));
  if (outcome.storeMiB >= 0) {
    std::printf(" (the store's own accounting: %.1f MiB for one subcase)", outcome.storeMiB);
  }
  std::printf("\n");
  return outcome;
}

const Outcome* findOutcome(const std::vector<Outcome>& outcomes, const std::string& name) {
  for (const Outcome& outcome : outcomes) {
    if (outcome.shape == name) return &outcome;
  }
  return nullptr;
}

// Growth of the Writer's time (and memory) from shape a to shape b, ten
// times larger: the time per series at most perSeries times that of a (1.1
// is linear within the noise), the memory no worse than linear.
void printGrowth(const std::vector<Outcome>& outcomes, const char* a, const char* b,
                 bool memory, double perSeries) {
  const Outcome* const small = findOutcome(outcomes, a);
  const Outcome* const large = findOutcome(outcomes, b);
  if (!small || !large || small->writerSeconds <= 0) return;
  const double time = large->writerSeconds / small->writerSeconds;
  std::printf("  %s -> %s: time x %.2f, per series x %.2f (target <= %.2f: %s)", a, b, time,
              time / 10.0, perSeries, verdict(time / 10.0 <= perSeries));
  if (memory && small->ownMiB > 0) {
    const double peak = large->ownMiB / small->ownMiB;
    std::printf(", RSS growth x %.2f (linear: <= 11: %s)", peak, verdict(peak <= 11.0));
  }
  std::printf("\n");
}

void printSummary(const std::vector<Outcome>& outcomes) {
  std::printf("\nsummary: Writer/rawbuf and Writer/file (targets), the Writer's RSS growth "
              "against 1.2 x file + 8 MiB\n");
  std::printf("  %-17s %8s %8s %10s %8s %10s %9s %9s %9s %9s %7s\n", "shape", "Writer s",
              "/rawbuf", "target", "/file", "target", "RSS MiB", "store MiB", "bound MiB",
              "file MiB", "memory");
  for (const Outcome& o : outcomes) {
    char rawbufTarget[32] = "-";
    if (o.rawbufTarget > 0 && o.rawbuf > 0) {
      std::snprintf(rawbufTarget, sizeof rawbufTarget, "%.2f %s", o.rawbufTarget,
                    o.rawbuf <= o.rawbufTarget ? "ok" : "MISS");
    }
    char fileTarget[32] = "-";
    if (o.fileTarget > 0 && o.file > 0) {
      std::snprintf(fileTarget, sizeof fileTarget, "%.2f %s", o.fileTarget,
                    o.file <= o.fileTarget ? "ok" : "MISS");
    }
    std::printf("  %-17s %8.4f %8.2f %10s %8.2f %10s %9.1f %9.1f %9.1f %9.1f %7s\n",
                o.shape.c_str(), o.writerSeconds, o.rawbuf, rawbufTarget, o.file, fileTarget,
                o.ownMiB, o.storeMiB, o.boundMiB, o.fileMiB, verdict(o.ownMiB <= o.boundMiB));
  }
  printGrowth(outcomes, "subcases", "subcases-10k", false, 1.1);
  printGrowth(outcomes, "scale-20k", "scale-200k", true, 1.1);
  printGrowth(outcomes, "scale-200k", "scale-2m", true, 1.2);
  printGrowth(outcomes, "scale-2m", "scale-20m", true, 1.2);
}

bool runShapes(const Options& options) {
  bool ok = true;
  std::vector<Outcome> outcomes;
  for (const Shape& shape : options.shapes) {
    HostData host(shape);
    static const char* const orders[] = {"key order", "requests in descending name order",
                                         "round-robin across two datatypes"};
    std::printf("\n%s: %d subcase(s) of %d requests x %d components x %d values in %d run(s) "
                "= %zu series each, %s, %.1f MiB of values; %d repetition(s)\n",
                shape.name.c_str(), shape.subcases, shape.requests, shape.components,
                shape.values, shape.appends, shape.seriesCount(),
                orders[static_cast<int>(shape.order)], megabytes(double(shape.valueBytes())),
                options.reps);
    const Results results = runShape(options, host);
    printTable(results);
    outcomes.push_back(printTargets(options, shape, results));
    for (const auto& entry : results) ok = ok && !entry.second.failed;
  }
  printSummary(outcomes);
  return ok;
}

// One long series, then many short ones, in one subcase, written by a child
// whose address space is limited: the host's values are made in the child.
bool writeSkewed(const Options& options, const std::string& path) {
  std::vector<double> longSeries(std::size_t(options.skewedLong), 1.5);
  std::vector<double> shortSeries(std::size_t(options.skewedLength), 2.5);
  qsn::kts::Writer writer{qsString(path)};
  bool ok = writer.CreateSubcase("Skewed");
  qsMatrix longView = qsMatrix::view(int(longSeries.size()), 1, longSeries.data());
  ok = writer.Write("Stress", "Element 0", "Long", longView) && ok;
  for (long i = 0; i < options.skewedCount; ++i) {
    qsMatrix view = qsMatrix::view(int(shortSeries.size()), 1, shortSeries.data());
    ok = writer.Write("Stress", "Element " + std::to_string(i + 1), "Short", view) && ok;
  }
  return writer.CloseSubcase() && ok;
}

bool runSkewed(const Options& options) {
  const std::size_t limit = std::size_t(options.addressLimitMb) * 1000000;
  const double values = double(options.skewedLong + options.skewedCount * options.skewedLength);
  std::printf("\nskewed: 1 series of %ld values, then %ld of %ld, under RLIMIT_AS %ld MB "
              "(%.1f MiB of values)\n",
              options.skewedLong, options.skewedCount, options.skewedLength,
              options.addressLimitMb, megabytes(values * 8));
  const std::string path = outputPath(options, Contender::writer);
  const RunResult run = runInChild([&] { return writeSkewed(options, path); }, limit);
  std::remove(path.c_str());
  std::printf("  target completes under the limit: %s (%.3f s, peak RSS %.1f MiB)\n",
              verdict(run.ok), run.seconds, run.peakKb / 1024.0);
  return run.ok;
}

}  // namespace
}  // namespace kts_bench

int main(int argc, char** argv) {
  using namespace kts_bench;
  const Options options = parse(argc, argv);
  std::printf("kts_bench: output in %s; each run in a child process, peak memory from "
              "wait4's ru_maxrss, RSS growth (own peak) = that minus the child's resident set "
              "at its start\n",
              options.dir.c_str());
  if (options.tiny) std::printf("tiny sizes: a smoke run; the targets hold for the full sizes\n");
  bool ok = runShapes(options);
  if (options.skewed) ok = runSkewed(options) && ok;
  if (options.repeats) ok = runSubcaseRepeats(options.repeatCounts, options.dir) && ok;
  return ok ? 0 : 1;
}
