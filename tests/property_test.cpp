// Seeded random call sequences through the Writer. A model of what the
// Writer promises runs beside it; every file is then read back with the
// reader and must hold exactly what the model recorded: each value under its
// names, in its subcase, in call order, and nothing else.
//
// The same sequences, and host-like ones (series by request and component in
// several call orders), also run once with the trace log on and once with
// it off: the file, every result and every error line must be the same both
// ways, whichever path the Writer takes inside.
//
// KTS_PROPERTY_SEED and KTS_PROPERTY_SEQUENCES replay or widen a run; a
// failure names the seed and the sequence with its calls.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kts_io/Reader.h"
#include "kts_io/Writer.h"
#include "support.h"
#include "support/file_bytes.h"

namespace {

using namespace kts_test;
using qsn::kts::Reader;
using qsn::kts::Writer;

constexpr std::size_t kMaxName = 65535;
constexpr uint64_t kDefaultSeed = 0x6b7473696f2d3130ull;
constexpr int kDefaultSequences = 300;

uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// --- calls

enum class MatrixKind { Values, NoStorage, Oversized };

struct MatrixPlan {
  MatrixKind kind = MatrixKind::Values;
  int rows = 0;
  int cols = 0;
  std::vector<uint64_t> bits;  // rows x cols values, as their bit patterns
};

enum class CallKind { CreateSubcase, Write, CloseSubcase };

struct Call {
  CallKind kind;
  std::string subcase;
  std::string datatype, request, component;
  MatrixPlan matrix;
};

std::string shortName(const std::string& name) {
  if (name.size() <= 40) return "\"" + name + "\"";
  return "<" + std::to_string(name.size()) + " x '" + name[0] + "'>";
}

std::string describe(const Call& c) {
  switch (c.kind) {
    case CallKind::CreateSubcase:
      return "CreateSubcase(" + shortName(c.subcase) + ")";
    case CallKind::CloseSubcase:
      return "CloseSubcase()";
    case CallKind::Write:
      break;
  }
  std::string m;
  if (c.matrix.kind == MatrixKind::NoStorage) m = "no storage";
  if (c.matrix.kind == MatrixKind::Oversized) m = "oversized ";
  if (c.matrix.kind != MatrixKind::NoStorage) {
    m += std::to_string(c.matrix.rows) + "x" + std::to_string(c.matrix.cols);
  }
  return "Write(" + shortName(c.datatype) + ", " + shortName(c.request) + ", " +
         shortName(c.component) + ", " + m + ")";
}

// Pools small enough that names repeat, with the edge cases last: the
// longest name a counted string holds, one byte more, and (for subcases) a
// name whose suffixed repeat " (2)" would be one byte too long.
struct NamePools {
  std::vector<std::string> subcases, datatypes, requests, components;
};

NamePools makePools() {
  const std::string longest(kMaxName, 'L');
  const std::string tooLong(kMaxName + 1, 'T');
  NamePools p;
  p.subcases = {"Load", "Load", "Load (2)", "Step 1", "Step 2", "Fr\xc3\xbchling", "",
                longest, tooLong, std::string(kMaxName - 3, 'S')};
  p.datatypes = {"Displacement", "Displacement", "Stress", "D", "",
                 std::string(kMaxName, 'd'), tooLong};
  p.requests = {"Node 1", "Node 1", "Node 2", "Element 7", "", std::string(kMaxName, 'r'),
                tooLong};
  p.components = {"X", "X", "Y", "Z", "Magnitude", "", std::string(kMaxName, 'c'), tooLong};
  return p;
}

// Mostly short names; the empty and the long ones now and then.
const std::string& pickName(Random& random, const std::vector<std::string>& pool) {
  const std::size_t ordinary = pool.size() - 3;
  if (random.percent(88)) return pool[static_cast<std::size_t>(random.below(int(ordinary)))];
  return pool[ordinary + static_cast<std::size_t>(random.below(3))];
}

uint64_t randomValueBits(Random& random) {
  if (random.percent(30)) return random.next();  // any pattern: NaNs, infinities, subnormals
  double v = static_cast<double>(random.below(20001) - 10000) / 8.0;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

MatrixPlan randomMatrix(Random& random) {
  MatrixPlan m;
  const int roll = random.below(100);
  if (roll < 8) {
    m.kind = MatrixKind::NoStorage;
    return m;
  }
  if (roll < 11) {
    // Non-negative dimensions whose product does not fit a 32-bit count.
    m.kind = MatrixKind::Oversized;
    const int pairs[][2] = {{65536, 32768}, {46341, 46341}, {2147483647, 2}};
    const int* pair = pairs[random.below(3)];
    m.rows = pair[0];
    m.cols = pair[1];
    return m;
  }
  if (roll < 21) {
    m.rows = random.percent(50) ? 0 : 1 + random.below(4);
    m.cols = m.rows == 0 ? random.below(4) : 0;
  } else if (roll < 25) {
    m.rows = 1000 + random.below(20000);
    m.cols = 1;
  } else {
    m.rows = 1 + random.below(4);
    m.cols = 1 + random.below(3);
  }
  m.bits.resize(std::size_t(m.rows) * std::size_t(m.cols));
  for (uint64_t& b : m.bits) b = randomValueBits(random);
  return m;
}

std::vector<Call> randomSequence(Random& random, const NamePools& pools) {
  std::vector<Call> calls;
  // Most files declare their subcases first, as hosts do; the others call
  // in any order (data before any subcase, more subcases than declared).
  const int declared = random.percent(85) ? 1 + random.below(4) : 0;
  for (int i = 0; i < declared; ++i) {
    Call c{CallKind::CreateSubcase, pickName(random, pools.subcases), "", "", "", {}};
    calls.push_back(std::move(c));
  }
  const int n = 1 + random.below(30);
  for (int i = 0; i < n; ++i) {
    const int roll = random.below(100);
    Call c{CallKind::Write, "", "", "", "", {}};
    if (roll < 10) {
      c.kind = CallKind::CreateSubcase;
      c.subcase = pickName(random, pools.subcases);
    } else if (roll < 28) {
      c.kind = CallKind::CloseSubcase;
    } else {
      c.datatype = pickName(random, pools.datatypes);
      c.request = pickName(random, pools.requests);
      c.component = pickName(random, pools.components);
      c.matrix = randomMatrix(random);
    }
    calls.push_back(std::move(c));
  }
  if (random.percent(50)) calls.push_back(Call{CallKind::CloseSubcase, "", "", "", "", {}});
  return calls;
}

// --- the model

int indexOf(std::vector<std::string>& names, const std::string& name) {
  const auto found = std::find(names.begin(), names.end(), name);
  if (found != names.end()) return int(found - names.begin());
  names.push_back(name);
  return int(names.size()) - 1;
}

// The catalogue of one subcase. Components belong to their datatype and are
// listed under every one of its requests; a (request, component) pair that
// received nothing is written with no values.
struct ModelDatatype {
  std::string name;
  std::vector<std::string> requests;
  std::vector<std::string> components;
  std::map<std::pair<int, int>, std::vector<uint64_t>> values;
};

struct ModelSubcase {
  std::vector<ModelDatatype> datatypes;
  std::size_t largest = 0;
};

bool acceptable(const std::string& name) { return !name.empty() && name.size() <= kMaxName; }

class WriterModel {
 public:
  bool createSubcase(const std::string& name) {
    if (!acceptable(name)) return false;
    if (!taken(name)) return declare(name);
    for (int k = 2;; ++k) {
      const std::string composed = name + " (" + std::to_string(k) + ")";
      if (composed.size() > kMaxName) return false;
      if (!taken(composed)) return declare(composed);
    }
  }

  bool write(const Call& c) {
    if (!acceptable(c.datatype) || !acceptable(c.request) || !acceptable(c.component)) return false;
    if (c.matrix.kind == MatrixKind::Oversized) return false;
    // A refused matrix without storage still leaves its three names behind.
    ModelDatatype& d = datatype(c.datatype);
    const int r = indexOf(d.requests, c.request);
    const int k = indexOf(d.components, c.component);
    if (c.matrix.kind == MatrixKind::NoStorage) return false;
    std::vector<uint64_t>& series = d.values[{r, k}];
    series.insert(series.end(), c.matrix.bits.begin(), c.matrix.bits.end());
    current_.largest = std::max(current_.largest, series.size());
    pending_ = true;
    return true;
  }

  bool closeSubcase() {
    if (!pending_) return true;
    pending_ = false;
    return writeSubcase();
  }

  void destroy() {
    if (pending_) writeSubcase();
    pending_ = false;
  }

  bool headerWritten() const { return headerWritten_; }
  const std::vector<std::string>& table() const { return table_; }
  const std::vector<ModelSubcase>& written() const { return written_; }
  std::size_t slotted() const { return std::min(written_.size(), table_.size()); }

 private:
  bool taken(const std::string& name) const {
    return std::find(declared_.begin(), declared_.end(), name) != declared_.end();
  }
  bool declare(const std::string& name) {
    declared_.push_back(name);
    return true;
  }
  ModelDatatype& datatype(const std::string& name) {
    for (ModelDatatype& d : current_.datatypes) {
      if (d.name == name) return d;
    }
    current_.datatypes.push_back(ModelDatatype{name, {}, {}, {}});
    return current_.datatypes.back();
  }
  // The header lists the subcases declared when the first one is written.
  // A subcase beyond its slots is still appended, and the close fails.
  bool writeSubcase() {
    if (!headerWritten_) table_ = declared_;
    headerWritten_ = true;
    written_.push_back(std::move(current_));
    current_ = ModelSubcase();
    return written_.size() <= table_.size();
  }

  std::vector<std::string> declared_;
  bool headerWritten_ = false;
  std::vector<std::string> table_;
  std::vector<ModelSubcase> written_;
  ModelSubcase current_;
  bool pending_ = false;
};

// --- running and checking

qsMatrix makeMatrix(const MatrixPlan& plan, double* oversizedStorage) {
  if (plan.kind == MatrixKind::NoStorage) return qsMatrix();
  if (plan.kind == MatrixKind::Oversized) {
    return qsMatrix::view(plan.rows, plan.cols, oversizedStorage);
  }
  qsMatrix m(plan.rows, plan.cols);
  if (!plan.bits.empty()) std::memcpy(m.data(), plan.bits.data(), plan.bits.size() * 8);
  return m;
}

uint64_t littleEndian64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void expectSubcase(const qsn::kts::Subcase& actual, const ModelSubcase& expected) {
  EXPECT_EQ(actual.largestCount, int32_t(expected.largest));
  ASSERT_EQ(actual.datatypes.size(), expected.datatypes.size());
  for (std::size_t d = 0; d < expected.datatypes.size(); ++d) {
    const ModelDatatype& md = expected.datatypes[d];
    const qsn::kts::Datatype& ad = actual.datatypes[d];
    SCOPED_TRACE("datatype " + shortName(md.name));
    EXPECT_EQ(ad.name, md.name);
    EXPECT_EQ(ad.componentCount, int32_t(md.components.size()));
    ASSERT_EQ(ad.requests.size(), md.requests.size());
    for (std::size_t r = 0; r < md.requests.size(); ++r) {
      const qsn::kts::Request& ar = ad.requests[r];
      EXPECT_EQ(ar.name, md.requests[r]);
      ASSERT_EQ(ar.components.size(), md.components.size());
      for (std::size_t k = 0; k < md.components.size(); ++k) {
        const qsn::kts::Component& ac = ar.components[k];
        SCOPED_TRACE("request " + shortName(md.requests[r]) + ", component " +
                     shortName(md.components[k]));
        EXPECT_EQ(ac.name, md.components[k]);
        EXPECT_EQ(ac.elementSize, 8);
        EXPECT_EQ(ac.floatFlag, 1);
        const auto found = md.values.find({int(r), int(k)});
        const std::vector<uint64_t> none;
        const std::vector<uint64_t>& bits = found == md.values.end() ? none : found->second;
        ASSERT_EQ(ac.count, int32_t(bits.size()));
        std::size_t differing = 0;
        for (std::size_t i = 0; i < bits.size(); ++i) {
          if (littleEndian64(ac.bytes + 8 * i) != bits[i]) ++differing;
        }
        EXPECT_EQ(differing, 0u) << "values differ from those written";
      }
    }
  }
}

std::vector<GoldenSubcase> goldenSubcases(const WriterModel& model) {
  std::vector<GoldenSubcase> out;
  for (const ModelSubcase& s : model.written()) {
    GoldenSubcase g;
    for (const ModelDatatype& d : s.datatypes) {
      GoldenDatatype gd{d.name, d.requests, d.components, {}};
      for (const auto& entry : d.values) {
        std::vector<double>& values = gd.values[entry.first];
        values.resize(entry.second.size());
        if (!values.empty()) std::memcpy(values.data(), entry.second.data(), values.size() * 8);
      }
      g.push_back(std::move(gd));
    }
    out.push_back(std::move(g));
  }
  return out;
}

// The file as the reader sees it, against the model.
void expectFile(const std::string& path, const WriterModel& model) {
  const Bytes bytes = readBytes(path);
  if (!model.headerWritten()) {
    EXPECT_TRUE(bytes.empty()) << "nothing was written, yet the file has " << bytes.size()
                               << " bytes";
    return;
  }
  // A second, independent oracle: the bytes as the layout builder lays them out.
  // (Compared as a whole and reported as a hex excerpt: files reach megabytes.)
  const Bytes expected = goldenFile(model.table(), goldenSubcases(model));
  EXPECT_TRUE(expected == bytes) << describeDifference(expected, bytes);

  // Subcases past the last slot follow the listed ones: unlisted, and no
  // damage, so the strict reader takes the file as it is.
  Reader reader;
  ASSERT_TRUE(reader.open(path, qsn::kts::ReadMode::Strict)) << reader.error().describe();
  EXPECT_TRUE(reader.problems().empty());
  const std::vector<qsn::kts::Subcase>& subcases = reader.subcases();
  ASSERT_EQ(subcases.size(), model.table().size());
  for (std::size_t i = 0; i < subcases.size(); ++i) {
    SCOPED_TRACE("subcase " + std::to_string(i) + " " + shortName(model.table()[i]));
    EXPECT_EQ(subcases[i].name, model.table()[i]);
    EXPECT_EQ(subcases[i].written, i < model.slotted());
    if (i < model.slotted()) expectSubcase(subcases[i], model.written()[i]);
  }
  const std::vector<qsn::kts::Subcase>& unlisted = reader.unlistedSubcases();
  ASSERT_EQ(unlisted.size(), model.written().size() - model.slotted());
  for (std::size_t i = 0; i < unlisted.size(); ++i) {
    SCOPED_TRACE("unlisted subcase " + std::to_string(i));
    EXPECT_FALSE(unlisted[i].listed);
    EXPECT_EQ(unlisted[i].name, "");
    expectSubcase(unlisted[i], model.written()[model.slotted() + i]);
  }
}

std::string describe(const std::vector<Call>& calls) {
  std::ostringstream out;
  for (std::size_t i = 0; i < calls.size(); ++i) out << "  " << i << ": " << describe(calls[i]) << "\n";
  return out.str();
}

// Runs the calls on a Writer and on the model, comparing every result, then
// checks the file and the error lines the Writer wrote.
void runSequence(const std::vector<Call>& calls, const std::string& path) {
  WriterModel model;
  double oversizedStorage = 0.0;
  std::string expectedErrors;
  const std::string noSlot = "error:  Subcase has no slot in the offset table\n";
  testing::internal::CaptureStderr();
  {
    Writer writer(path);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& c = calls[i];
      bool expected = false;
      bool actual = false;
      if (c.kind == CallKind::CreateSubcase) {
        expected = model.createSubcase(c.subcase);
        actual = writer.CreateSubcase(c.subcase);
      } else if (c.kind == CallKind::Write) {
        qsMatrix m = makeMatrix(c.matrix, &oversizedStorage);
        expected = model.write(c);
        actual = writer.Write(c.datatype, c.request, c.component, m);
      } else {
        const std::size_t before = model.written().size();
        expected = model.closeSubcase();
        actual = writer.CloseSubcase();
        if (model.written().size() > before && !expected) expectedErrors += noSlot;
      }
      EXPECT_EQ(actual, expected) << "call " << i << ": " << describe(c);
    }
    const std::size_t before = model.written().size();
    model.destroy();
    if (model.written().size() > before && model.slotted() < model.written().size()) {
      expectedErrors += noSlot;
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expectedErrors);
  expectFile(path, model);
}

using PropertyTest = LibraryTest;

TEST_F(PropertyTest, RandomCallSequencesLoseNothingAndAddNothing) {
  const uint64_t seed = envNumber("KTS_PROPERTY_SEED", kDefaultSeed);
  const int sequences = int(envNumber("KTS_PROPERTY_SEQUENCES", kDefaultSequences));
  const NamePools pools = makePools();
  const std::string path = tempPath("sequence.kts");
  for (int s = 0; s < sequences; ++s) {
    Random random(seed + uint64_t(s));
    const std::vector<Call> calls = randomSequence(random, pools);
    SCOPED_TRACE("KTS_PROPERTY_SEED=" + std::to_string(seed) + ", sequence " + std::to_string(s) +
                 ":\n" + describe(calls));
    runSequence(calls, path);
    std::remove(path.c_str());
    if (HasFailure()) break;  // the first failing sequence is the one to read
  }
}

// --- trace on against trace off

// Series as hosts write them: every subcase declared first, then per subcase
// requests x components in key order, in descending request order, or by
// turns across two datatypes; now and then a series appended again, a name
// with a NUL byte inside, a matrix without storage, or a close in between.
std::vector<Call> hostLikeSequence(Random& random) {
  std::vector<Call> calls;
  const int subcases = 1 + random.below(3);
  for (int i = 0; i < subcases; ++i) {
    calls.push_back(Call{CallKind::CreateSubcase, "Load " + std::to_string(i), "", "", "", {}});
  }
  const std::string nul("Node 1\0x", 8);
  for (int c = 0; c < subcases; ++c) {
    const int requests = 1 + random.below(6);
    const int components = 1 + random.below(6);
    const int order = random.below(3);  // key, descending, by turns
    for (int i = 0; i < requests; ++i) {
      const int r = order == 1 ? requests - 1 - i : i;
      for (int k = 0; k < components; ++k) {
        Call call{CallKind::Write, "", "", "", "", {}};
        call.datatype = order == 2 && k % 2 ? "Stress" : "Displacement";
        call.request = random.percent(3) ? nul : "Node " + std::to_string(r + 1);
        call.component = "C" + std::to_string(k + 1);
        call.matrix = randomMatrix(random);
        calls.push_back(call);
        if (random.percent(10)) calls.push_back(call);  // appended again
        if (random.percent(2)) calls.push_back(Call{CallKind::CloseSubcase, "", "", "", "", {}});
      }
    }
    calls.push_back(Call{CallKind::CloseSubcase, "", "", "", "", {}});
  }
  return calls;
}

// What a run of calls leaves behind.
struct RunRecord {
  std::vector<bool> results;
  Bytes file;
  std::string errors;  // the error lines, in order
  std::string trace;   // the whole trace log, when it was on
};

std::string errorLines(const std::string& text) {
  std::string lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("error:  ", 0) == 0) lines += line + "\n";
  }
  return lines;
}

// Runs the calls on a Writer, the trace log on (into tracePath) or off.
RunRecord runRecorded(const std::vector<Call>& calls, const std::string& path,
                      const std::string& tracePath) {
  RunRecord record;
  double oversizedStorage = 0.0;
  if (tracePath.empty()) {
    unsetEnv("KTSLIB_DEBUG");
  } else {
    setEnv("KTSLIB_DEBUG", tracePath.c_str());
  }
  testing::internal::CaptureStderr();
  {
    Writer writer(path);
    for (const Call& c : calls) {
      if (c.kind == CallKind::CreateSubcase) {
        record.results.push_back(writer.CreateSubcase(c.subcase));
      } else if (c.kind == CallKind::Write) {
        qsMatrix m = makeMatrix(c.matrix, &oversizedStorage);
        record.results.push_back(writer.Write(c.datatype, c.request, c.component, m));
      } else {
        record.results.push_back(writer.CloseSubcase());
      }
    }
  }
  unsetEnv("KTSLIB_DEBUG");
  {
    // The next start closes the trace file, so that it can be read whole.
    Writer closesTheTrace{qsString()};
  }
  const std::string captured = testing::internal::GetCapturedStderr();
  record.file = readBytes(path);
  std::remove(path.c_str());
  if (tracePath.empty()) {
    record.errors = captured;
  } else {
    EXPECT_EQ(captured, "") << "with the trace log in a file, nothing goes to standard error";
    record.trace = readText(tracePath);
    record.errors = errorLines(record.trace);
    std::remove(tracePath.c_str());
  }
  return record;
}

void expectSameWithTraceOnAndOff(const std::vector<Call>& calls, const std::string& path,
                                 const std::string& tracePath) {
  const RunRecord off = runRecorded(calls, path, "");
  const RunRecord on = runRecorded(calls, path, tracePath);
  ASSERT_EQ(on.results.size(), off.results.size());
  for (std::size_t i = 0; i < on.results.size(); ++i) {
    EXPECT_EQ(on.results[i], off.results[i]) << "call " << i << ": " << describe(calls[i]);
  }
  EXPECT_BYTES_EQ(off.file, on.file);
  EXPECT_EQ(off.errors, on.errors);
  EXPECT_NE(on.trace.find("ktsInit(enter)"), std::string::npos) << "the trace log was on";
}

TEST_F(PropertyTest, TraceOnAndOffWriteTheSameFilesResultsAndErrors) {
  const uint64_t seed = envNumber("KTS_PROPERTY_SEED", kDefaultSeed);
  const int sequences = int(envNumber("KTS_PROPERTY_SEQUENCES", kDefaultSequences));
  const NamePools pools = makePools();
  const std::string path = tempPath("sequence.kts");
  const std::string tracePath = tempPath("trace.log");
  for (int s = 0; s < sequences; ++s) {
    Random random(seed + uint64_t(s));
    const std::vector<Call> calls =
        s % 2 ? hostLikeSequence(random) : randomSequence(random, pools);
    SCOPED_TRACE("KTS_PROPERTY_SEED=" + std::to_string(seed) + ", sequence " + std::to_string(s) +
                 ":\n" + describe(calls));
    expectSameWithTraceOnAndOff(calls, path, tracePath);
    if (HasFailure()) break;
  }
}

}  // namespace
