// The write benchmark: the same series written by the Writer and by three
// other ways a host could store them, each run in a child process of its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "qsString.h"

namespace kts_bench {

// The order in which the host hands over the series of a subcase.
//   key: request by request in creation order, components in turn;
//   descending: requests created in descending name order;
//   roundrobin: the components of each request split over two datatypes,
//   written by turns (Displacement C1, Stress C2, Displacement C3, ...).
enum class Order { key, descending, roundrobin };

// How the host names its requests and components.
//   node: "Node 1", "Node 2", ... and "C1", "C2", ...;
//   serial: "R0000000", "R0000001", ... and "C0", "C1", ..., a name per
//   series as results per node have them.
enum class Names { node, serial };

// One datatype whose requests each carry the same components; every series
// holds `values` values, handed over in `appends` runs. The host writes the
// same series into each of `subcases` subcases.
struct Shape {
  std::string name;
  int requests = 0;
  int components = 0;
  int values = 0;
  int appends = 1;
  int subcases = 1;
  Order order = Order::key;
  // The contenders run on this shape when none are chosen: empty for all.
  std::string contenders;
  // Writer/rawbuf target (0: none).
  double rawbufTarget = 0;
  // Writer/file target, against one fwrite of the finished file (0: none).
  double fileTarget = 0;
  Names names = Names::node;

  std::size_t seriesCount() const { return std::size_t(requests) * std::size_t(components); }
  std::size_t valueCount() const { return seriesCount() * std::size_t(values); }
  std::size_t valueBytes() const { return valueCount() * sizeof(double) * std::size_t(subcases); }
};

// The host's side: its names and the values it holds before writing, one
// contiguous run per series, touched before any contender runs, and again
// in each contender's child before its clock starts (touchPages).
struct HostData {
  Shape shape;
  qsString subcase;
  qsString datatype;
  qsString secondDatatype;  // the round-robin order's other datatype
  std::vector<qsString> requests;
  std::vector<qsString> components;
  std::vector<double> values;
  // The bytes of the Writer's file of this shape, for the file contender:
  // made once per shape, before the repetitions.
  std::vector<char> fileBytes;

  explicit HostData(const Shape& s);
  const double* series(int request, int component) const;
  double* series(int request, int component);
  // Start and length of run a (0 to appends - 1) of a series.
  std::size_t runStart(int run) const;
  std::size_t runLength(int run) const;
};

// raw and copy write with plain fwrite through the stream's own buffer;
// rawbuf is raw through a buffer of the Writer's size, the stricter limit:
// on series of a few kilobytes the buffer size alone makes a factor of two.
// file is one fwrite of the finished file's bytes, the Writer's own output:
// the least any writer of that file pays.
enum class Contender { writer, raw, copy, hdf5, rawbuf, file };
constexpr Contender kContenders[] = {Contender::writer, Contender::raw,    Contender::copy,
                                     Contender::hdf5,   Contender::rawbuf, Contender::file};
constexpr std::size_t kStreamBuffer = std::size_t{1} << 20;  // as the Writer's
const char* contenderName(Contender c);

// Called, when set, after the Writer has every series of a subcase and
// before it closes it: where the store holds the most.
extern void (*beforeCloseSubcase)();

// Writes the host's series to path in the contender's way; false on an
// error the contender reports.
bool writeWithKts(const HostData& host, const std::string& path);
bool writeRaw(const HostData& host, const std::string& path, std::size_t streamBuffer);
bool writeCopyThenWrite(const HostData& host, const std::string& path);
bool writeHdf5(const HostData& host, const std::string& path);
bool writeFileBytes(const HostData& host, const std::string& path);
// Fills host.fileBytes with the file the Writer makes of the shape, written
// by a child to path; false when that fails.
bool makeFileBytes(HostData& host, const std::string& path);
bool runContender(Contender c, const HostData& host, const std::string& path);

// What a child process reports of one run.
struct RunResult {
  bool ok = false;
  double seconds = 0;     // from opening the output to its close
  long startKb = 0;       // resident set of the child when the run began
  long peakKb = 0;        // its peak resident set (wait4's ru_maxrss)
  long faults = 0;        // minor page faults from opening the output to its close
};

// Runs body in a forked child and times it; body returns false on failure.
// addressLimitBytes > 0 sets RLIMIT_AS in the child before body runs. host,
// when given, has each of its pages read once in the child before the clock
// starts (touchPages): a child's first access to a page it shares with the
// parent can cost about a microsecond, with no page fault counted. A host
// writing its own results never pays that, and it would weigh on each
// contender by the host pages it reads rather than by its own work.
template <class Body>
RunResult runInChild(const Body& body, std::size_t addressLimitBytes = 0,
                     const HostData* host = nullptr);

RunResult runChildProcess(bool (*body)(void*), void* context, std::size_t addressLimitBytes,
                          const HostData* host);

template <class Body>
RunResult runInChild(const Body& body, std::size_t addressLimitBytes, const HostData* host) {
  auto call = [](void* context) { return (*static_cast<const Body*>(context))(); };
  return runChildProcess(call, const_cast<Body*>(&body), addressLimitBytes, host);
}

// Seconds on a monotonic clock.
double now();
// Minor page faults of this process so far (getrusage).
long minorFaults();

// Declares one subcase name counts[i] times in a fresh file for each count
// and prints the times; false when a declaration was refused.
bool runSubcaseRepeats(const std::vector<long>& counts, const std::string& dir);

}  // namespace kts_bench
