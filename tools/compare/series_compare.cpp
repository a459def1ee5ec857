/*
 * Compares two series pair by pair over their common length and gathers how many pairs differ, the
 * largest differences and the first mismatches. compareSeries walks the series in blocks and
 * passes over a block whose type and bytes match. Other blocks go through compareRange, which
 * decodes each pair and hands it to Gather, where valuesDiffer decides whether it counts. Blocks
 * run in ascending order, so the mismatches kept are the earliest ones.
 */
#include "compare/series_compare.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kts_tool {

namespace {

using qsn::kts::Component;
using qsn::kts::ValueType;

#if defined(_WIN32) || (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
constexpr bool kHostIsLittleEndian = true;
#else
constexpr bool kHostIsLittleEndian = false;
#endif

// Values per memcmp: large enough that equal series run at memory speed,
// small enough that one differing value costs little decoding.
constexpr uint64_t kBlockValues = 4096;

uint64_t bitsOf(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

class Gather {
 public:
  Gather(const ValueTest& test, std::size_t keep, SeriesComparison& out)
      : test_(test), keep_(keep), out_(out) {}

  void pair(uint64_t i, double a, double b) {
    if (!valuesDiffer(a, b, test_)) return;
    ++out_.differing;
    if (!std::isnan(a) && !std::isnan(b)) {
      const double absolute = std::fabs(a - b);
      // -0 against +0 (a difference only under `bits`) has no size.
      const double relative = absolute == 0.0 ? 0.0 : absolute / std::fabs(b);
      out_.largestAbsolute = std::max(out_.largestAbsolute, absolute);
      // The running maximum is the first argument so that a NaN ratio, infinity over infinity
      // under `bits`, leaves it unchanged.
      out_.largestRelative = std::max(out_.largestRelative, relative);
    }
    // Pairs beyond `keep_` still count in `differing`; only their details are dropped.
    if (out_.first.size() < keep_) out_.first.push_back(ValueMismatch{i, a, b});
  }

 private:
  const ValueTest& test_;
  std::size_t keep_;
  SeriesComparison& out_;
};

// memcpy puts no alignment demand on `p`.
double loadFloat64(const unsigned char* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void compareRange(const Component& a, const Component& b, uint64_t begin, uint64_t end,
                  Gather& gather) {
  if (kHostIsLittleEndian && a.type == ValueType::Float64 && b.type == ValueType::Float64) {
    for (uint64_t i = begin; i < end; ++i) {
      gather.pair(i, loadFloat64(a.bytes + 8 * i), loadFloat64(b.bytes + 8 * i));
    }
    return;
  }
  for (uint64_t i = begin; i < end; ++i) gather.pair(i, a.value(i), b.value(i));
}

}  // namespace

bool valuesDiffer(double a, double b, const ValueTest& test) {
  if (test.bits) return bitsOf(a) != bitsOf(b);
  if (a == b) return false;  // also +0 and -0, and equal infinities
  // Needed before the tolerance test, where a NaN would make the comparison false and pass as
  // equal.
  if (std::isnan(a) || std::isnan(b)) return !(std::isnan(a) && std::isnan(b));
  // Only b scales the tolerance, so order matters: with rtol 0.5 and atol 0, (2, 1) differs as 1 >
  // 0.5, but (1, 2) does not.
  return std::fabs(a - b) > test.atol + test.rtol * std::fabs(b);
}

SeriesComparison compareSeries(const Component& a, const Component& b, const ValueTest& test,
                               std::size_t keep) {
  SeriesComparison out;
  out.compared = uint64_t(std::min(a.count, b.count));
  Gather gather(test, keep, out);
  // Equal bytes of one value type are equal values under every test.
  const bool sameType = a.type == b.type;
  const uint64_t size = uint64_t(a.elementSize);
  for (uint64_t begin = 0; begin < out.compared; begin += kBlockValues) {
    // The last block may be short: 10000 pairs give 0-4095, 4096-8191 and 8192-9999.
    const uint64_t end = std::min(out.compared, begin + kBlockValues);
    // The type check comes first because `size` is taken from a alone. Unequal bytes prove nothing
    // yet, since +0 and -0 may still compare equal.
    if (sameType &&
        std::memcmp(a.bytes + begin * size, b.bytes + begin * size, (end - begin) * size) == 0) {
      continue;
    }
    compareRange(a, b, begin, end, gather);
  }
  return out;
}

}  // namespace kts_tool
