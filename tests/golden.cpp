/*
 * Builds the bytes a test expects from lists of names and values, one field after another in the
 * order they stand in the file. goldenSubcase lays out one subcase from its datatypes, and
 * goldenHeader lays out everything ahead of the first subcase. goldenFile joins them, calling
 * goldenHeader once to learn its length and again with the real offsets.
 */
#include "golden.h"

#include <algorithm>
#include <cstring>

namespace kts_test {

Bytes goldenHeader(const std::vector<std::string>& names, const std::vector<uint64_t>& slots) {
  // The 35 bytes of the magic text, then zeros up to 64.
  const char magic[] = "QUILLSCOPE EXTERNAL XY READER 10.01";
  Bytes out(64, 0);
  std::memcpy(out.data(), magic, sizeof magic - 1);
  put32(out, 0);
  put16(out, 0x7C53);
  out.insert(out.end(), {'B', 'N', 'R', 'Y'});
  put32(out, 8);
  putCounted(out, "");
  put32(out, int32_t(names.size()));
  for (const std::string& name : names) {
    putCounted(out, name);
    put32(out, 0);
  }
  for (uint64_t slot : slots) put64(out, slot);
  return out;
}

Bytes goldenSubcase(const GoldenSubcase& subcase) {
  Bytes out;
  put32(out, 0);  // values section
  // Both totals stand ahead of the records they describe, so they need a pass of their own;
  // largest stays 0 when there is no series.
  int32_t largest = 0;
  int32_t requests = 0;
  for (const GoldenDatatype& d : subcase) {
    requests += int32_t(d.requests.size());
    for (const auto& entry : d.values) largest = std::max(largest, int32_t(entry.second.size()));
  }
  putCounted(out, "");
  put32(out, largest);
  putDouble(out, 1.0);
  put32(out, int32_t(subcase.size()));
  put32(out, requests);
  for (const GoldenDatatype& d : subcase) {
    putCounted(out, d.name);
    putCounted(out, "");
    putCounted(out, "");
    put32(out, 0);
    putCounted(out, "");
    putCounted(out, "");
    put32(out, 1);
    put32(out, 0);
    put32(out, 0);
    put32(out, int32_t(d.requests.size()));
    put32(out, int32_t(d.components.size()));
    put32(out, 0);
    for (std::size_t r = 0; r < d.requests.size(); ++r) {
      putCounted(out, d.requests[r]);
      putCounted(out, "");
      putCounted(out, "");
      put32(out, 0);
      for (std::size_t k = 0; k < d.components.size(); ++k) {
        putCounted(out, d.components[k]);
        putCounted(out, "");
        putCounted(out, "");
        put32(out, 0);
        out.push_back(0);
        const auto found = d.values.find({int(r), int(k)});
        // Declared outside the conditional so that the reference below never outlives the empty
        // vector it may bind to.
        const std::vector<double> none;
        const std::vector<double>& values = found == d.values.end() ? none : found->second;
        put32(out, int32_t(values.size()));
        put32(out, 8);
        put32(out, 1);
        for (double v : values) putDouble(out, v);
      }
    }
  }
  put32(out, 0);  // key records
  return out;
}

Bytes goldenFile(const std::vector<std::string>& names, const std::vector<GoldenSubcase>& subcases) {
  // Zero slots do for measuring, since the header's length depends on the names and the number of
  // slots, not on their values.
  std::vector<uint64_t> slots(names.size(), 0);
  uint64_t offset = goldenHeader(names, slots).size();
  std::vector<Bytes> bodies;
  for (std::size_t i = 0; i < subcases.size(); ++i) {
    bodies.push_back(goldenSubcase(subcases[i]));
    // With two names and one subcase, slot 0 holds the header's length and slot 1 stays 0.
    if (i < slots.size()) slots[i] = offset;
    offset += bodies.back().size();
  }
  Bytes out = goldenHeader(names, slots);
  for (const Bytes& body : bodies) putBytes(out, body);
  return out;
}

}  // namespace kts_test
