// `kts diff A B`: compares two files, subcase by subcase (by name, or by
// position with --by-index; unlisted subcases always by position), then
// datatypes, requests and components by name, then the values of the series
// found in both. Both files stay mapped; values are compared straight from
// the mappings, one series at a time.
//
// Names are matched occurrence by occurrence: the second "Load" of A meets
// the second "Load" of B.
#include <CLI/CLI.hpp>
#include <cmath>
#include <unordered_map>

#include "kts_io/Reader.h"
#include "commands/commands.h"
#include "compare/diff_report.h"

namespace kts_tool {

namespace {

// Exit status of diff; a damaged file is trouble here, not a difference.
constexpr int kDiffDiffer = 1;
constexpr int kDiffTrouble = 2;

using qsn::kts::Component;
using qsn::kts::Datatype;
using qsn::kts::Reader;
using qsn::kts::Request;
using qsn::kts::Subcase;

template <class T>
using Pairs = std::vector<std::pair<const T*, const T*>>;

// A's items in order, each with its match in B or null; then B's items that
// matched nothing, in B's order.
template <class T>
Pairs<T> matchByName(const std::vector<T>& a, const std::vector<T>& b) {
  Pairs<T> pairs;
  bool aligned = a.size() == b.size();
  for (std::size_t i = 0; aligned && i < a.size(); ++i) aligned = a[i].name == b[i].name;
  if (aligned) {
    // The usual case, two versions of one run: one pass, no index.
    for (std::size_t i = 0; i < a.size(); ++i) pairs.emplace_back(&a[i], &b[i]);
    return pairs;
  }
  std::unordered_map<std::string_view, std::vector<std::size_t>> inB;
  for (std::size_t j = 0; j < b.size(); ++j) inB[b[j].name].push_back(j);
  std::unordered_map<std::string_view, std::size_t> used;
  std::vector<bool> taken(b.size(), false);
  for (const T& x : a) {
    const auto found = inB.find(x.name);
    std::size_t& n = used[x.name];
    if (found != inB.end() && n < found->second.size()) {
      const std::size_t j = found->second[n++];
      taken[j] = true;
      pairs.emplace_back(&x, &b[j]);
    } else {
      pairs.emplace_back(&x, nullptr);
    }
  }
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (!taken[j]) pairs.emplace_back(nullptr, &b[j]);
  }
  return pairs;
}

template <class T>
Pairs<T> matchByPosition(const std::vector<T>& a, const std::vector<T>& b) {
  Pairs<T> pairs;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    pairs.emplace_back(i < a.size() ? &a[i] : nullptr, i < b.size() ? &b[i] : nullptr);
  }
  return pairs;
}

class Comparison {
 public:
  Comparison(const ValueTest& test, std::size_t keep) : test_(test), keep_(keep) {}

  void files(const Reader& a, const Reader& b, bool byIndex) {
    const auto pairs = byIndex ? matchByPosition(a.subcases(), b.subcases())
                               : matchByName(a.subcases(), b.subcases());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto& [x, y] = pairs[i];
      DiffPath path;
      path.names[0] = (x ? x : y)->name;
      if (byIndex) path.position = i;
      subcase(path, x, y);
    }
    // Unlisted subcases have no names: the k-th of A meets the k-th of B.
    const auto unlisted = matchByPosition(a.unlistedSubcases(), b.unlistedSubcases());
    for (std::size_t i = 0; i < unlisted.size(); ++i) {
      DiffPath path;
      path.unlisted = true;
      path.position = i;
      subcase(path, unlisted[i].first, unlisted[i].second);
    }
  }

  DiffReport report() {
    DiffReport r;
    r.subcases = subcaseCount_;
    r.series = seriesCount_;
    r.values = valueCount_;
    for (auto* section : {&names_, &shapes_, &values_}) {
      r.differences.insert(r.differences.end(), section->begin(), section->end());
    }
    return r;
  }

 private:
  void one(DiffKind kind, const DiffPath& path) {
    Difference d;
    d.kind = kind;
    d.path = path;
    names_.push_back(d);
  }

  // Reports a one-sided pair and returns true; false when both are there.
  template <class T>
  bool oneSided(const T* x, const T* y, const DiffPath& path) {
    if (x && y) return false;
    one(x ? DiffKind::OnlyInA : DiffKind::OnlyInB, path);
    return true;
  }

  void subcase(const DiffPath& path, const Subcase* x, const Subcase* y) {
    if (oneSided(x, y, path)) return;
    if (x->written != y->written) {
      one(x->written ? DiffKind::NotWrittenInB : DiffKind::NotWrittenInA, path);
      return;
    }
    if (!x->written) return;
    ++subcaseCount_;
    for (const auto& [d, e] : matchByName(x->datatypes, y->datatypes)) {
      DiffPath inner = path;
      inner.names[1] = (d ? d : e)->name;
      inner.depth = 2;
      datatype(inner, d, e);
    }
  }

  void datatype(const DiffPath& path, const Datatype* x, const Datatype* y) {
    if (oneSided(x, y, path)) return;
    for (const auto& [r, s] : matchByName(x->requests, y->requests)) {
      DiffPath inner = path;
      inner.names[2] = (r ? r : s)->name;
      inner.depth = 3;
      request(inner, r, s);
    }
  }

  void request(const DiffPath& path, const Request* x, const Request* y) {
    if (oneSided(x, y, path)) return;
    for (const auto& [c, k] : matchByName(x->components, y->components)) {
      DiffPath inner = path;
      inner.names[3] = (c ? c : k)->name;
      inner.depth = 4;
      component(inner, c, k);
    }
  }

  void component(const DiffPath& path, const Component* x, const Component* y) {
    if (oneSided(x, y, path)) return;
    Difference d;
    d.path = path;
    d.countA = x->count;
    d.countB = y->count;
    d.typeA = x->type;
    d.typeB = y->type;
    if (x->type != y->type) {
      d.kind = DiffKind::Type;
      shapes_.push_back(d);
    }
    if (x->count != y->count) {
      d.kind = DiffKind::Length;
      shapes_.push_back(d);
    }
    d.values = compareSeries(*x, *y, test_, keep_);
    ++seriesCount_;
    valueCount_ += d.values.compared;
    if (d.values.differing != 0) {
      d.kind = DiffKind::Values;
      values_.push_back(std::move(d));
    }
  }

  const ValueTest test_;
  const std::size_t keep_;
  // The three sections of the report, filled side by side.
  std::vector<Difference> names_, shapes_, values_;
  uint64_t subcaseCount_ = 0, seriesCount_ = 0, valueCount_ = 0;
};

// Diff reads strictly: a file with any problem does not open, and that is
// status 2 here, damaged or not. Unlisted subcases are no problem.
bool openCompared(Reader& reader, const std::string& path) {
  int ignored = kExitOk;
  return openFile(reader, path, ignored, qsn::kts::ReadMode::Strict);
}

bool checkTolerance(double value, const char* option) {
  if (std::isfinite(value) && value >= 0.0) return true;
  std::fprintf(stderr, "kts diff: %s must be a finite number of 0 or more\n", option);
  return false;
}

}  // namespace

int runDiff(const DiffOptions& options) {
  if (!checkTolerance(options.rtol, "--rtol") || !checkTolerance(options.atol, "--atol")) {
    return kExitUsage;
  }
  Reader a, b;
  if (!openCompared(a, options.pathA) || !openCompared(b, options.pathB)) return kDiffTrouble;
  const ValueTest test{options.rtol, options.atol, options.bits};
  Comparison comparison(test, options.maxReport);
  comparison.files(a, b, options.byIndex);
  const DiffReport report = comparison.report();
  if (options.json) {
    writeJsonReport(report, options.pathA, options.pathB, stdout);
  } else if (!options.quiet) {
    writeTextReport(report, stdout);
  }
  // A failed write to standard output is trouble too (finishOutput's 2).
  return finishOutput(report.same() ? kExitOk : kDiffDiffer);
}

void addDiffCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<DiffOptions>();
  CLI::App* command = app.add_subcommand("diff", "Compare two files");
  command->footer(
      "Matches subcases by name (by position with --by-index), then datatypes, requests and "
      "components by name, and compares the values of every series found in both; subcases "
      "after the header's table (unlisted) are matched by position. Two values "
      "differ when |a - b| > atol + rtol * |b|; by default only equal values are the same. "
      "NaN equals NaN and +0 equals -0, unless --bits. Reports names only in A or only in B, "
      "then series of another type or length, then for each series with differing values "
      "their count, the largest absolute and relative difference and the first few.\n\n"
      "Example: kts diff --rtol 1e-12 run1.kts run2.kts\n\n"
      "Exit status: 0 the files hold the same, 1 they differ, 2 a file cannot be read or is "
      "damaged, and usage errors. Unlike the other commands, diff reads strictly and a damaged "
      "file is status 2 here: 1 means only that the files differ.");
  command->add_option("A", options->pathA, "First KTS file")->required();
  command->add_option("B", options->pathB, "Second KTS file")->required();
  command->add_flag("--by-index", options->byIndex,
                    "Match subcases by their position in the subcase table, not by name");
  auto* rtol = command->add_option("--rtol", options->rtol, "Relative tolerance (default 0)");
  auto* atol = command->add_option("--atol", options->atol, "Absolute tolerance (default 0)");
  command->add_flag("--bits", options->bits,
                    "Values must have the same bits: +0 and -0 differ, NaNs by payload")
      ->excludes(rtol)
      ->excludes(atol);
  command->add_option("--max-report", options->maxReport,
                      "Differing values listed per series (default 5)")
      ->check(CLI::NonNegativeNumber);
  auto* quiet = command->add_flag("--quiet,-q", options->quiet, "Print nothing; exit status only");
  command->add_flag("--json", options->json, "Write the report as JSON")->excludes(quiet);
  command->callback([options, &status] { status = runDiff(*options); });
}

}  // namespace kts_tool
