// One subcase: its values section and its tree section.
//
// values section   int32 value record count (0, no records follow)
// tree prologue    tree text, int32 largest count, float64 factor,
//                  int32 datatype count, int32 total request count
// datatype record  name, text, label, text list, text, text, int32 number,
//                  int32 number, int32 tag, int32 request count R,
//                  int32 component count K, int32 request form (0)
//   R times:       request record: name, text, text, text list, then K
//                  component records: name, text, text, text list,
//                  uint8 reference tag (0), int32 count n, int32 element
//                  size, int32 float flag, n x element size value bytes
// tree epilogue    int32 key record count, that many 12-byte records
#include <algorithm>

#include "format/layout.h"
#include "reader_internal.h"

namespace qsn {
namespace kts {
namespace reader {

namespace {

using layout::kKeyRecordBytes;
using layout::kMinComponentBytes;
using layout::kMinDatatypeBytes;
using layout::kMinRequestBytes;

// Names the record a fault lies in; the text is formed only on failure.
struct Where {
  Cursor& in;
  const char* kind;
  const std::string_view& name;
  ~Where() {
    if (in.failed()) in.addContext(std::string(kind) + " " + quoted(name));
  }
};

bool readComponent(Cursor& in, Component& c) {
  c.offset = in.pos();
  std::string_view text;
  if (!in.counted("component name", c.name)) return false;
  Where where{in, "component", c.name};
  in.counted("component text", text);
  in.counted("component text", text);
  in.textList("component text count");
  uint8_t reference = 0;
  if (!in.u8("reference tag", reference)) return false;
  if (reference != 0) {
    return in.fail(in.pos() - 1, "expected reference tag 0, found " + std::to_string(reference));
  }
  const uint64_t countAt = in.pos();
  if (!in.count("value count", 0, c.count)) return false;
  if (!in.i32("element size", c.elementSize) || !in.i32("float flag", c.floatFlag)) return false;
  if (!valueTypeOf(c.elementSize, c.floatFlag, c.type)) {
    return in.fail(countAt + 4, "expected an element size and float flag of a value type "
                                "(8 and 1, 4 and 1, 1 and 0, 2 and 0, 4 and 0), found " +
                                    std::to_string(c.elementSize) + " and " +
                                    std::to_string(c.floatFlag));
  }
  if (c.byteSize() > in.left()) {
    return in.fail(countAt, "value count " + std::to_string(c.count) + " needs " +
                                std::to_string(c.byteSize()) + " bytes of values, only " +
                                std::to_string(in.left()) + " are left in the file");
  }
  c.valuesOffset = in.pos();
  c.bytes = in.at(in.pos());
  return in.skip(c.byteSize(), "values");
}

bool readRequest(Cursor& in, int32_t componentCount, Request& r) {
  r.offset = in.pos();
  std::string_view text;
  if (!in.counted("request name", r.name)) return false;
  Where where{in, "request", r.name};
  in.counted("request text", text);
  in.counted("request text", text);
  if (!in.textList("request text count")) return false;
  r.components.resize(std::size_t(componentCount));
  for (Component& c : r.components) {
    if (!readComponent(in, c)) return false;
  }
  return true;
}

// Fields 10 to 12 of a datatype record, with R and K bounded by the bytes
// that R request records of K component records each need at least.
bool readDatatypeCounts(Cursor& in, int32_t& requests, int32_t& components) {
  const uint64_t at = in.pos();
  int32_t form = 0;
  if (!in.count("request count", kMinRequestBytes, requests)) return false;
  if (!in.count("component count", 0, components)) return false;
  if (!in.i32("request form", form)) return false;
  if (form != 0) {
    return in.fail(in.pos() - 4, "expected request form 0 (requests with names), found " +
                                     std::to_string(form));
  }
  const uint64_t perRequest =
      kMinRequestBytes + saturatingProduct(uint64_t(components), kMinComponentBytes);
  const uint64_t needed = saturatingProduct(uint64_t(requests), perRequest);
  if (needed > in.left()) {
    return in.fail(at, "request count " + std::to_string(requests) + " with " +
                           std::to_string(components) + " components needs at least " +
                           std::to_string(needed) + " bytes, only " +
                           std::to_string(in.left()) + " are left in the file");
  }
  return true;
}

bool readDatatype(Cursor& in, Datatype& d) {
  d.offset = in.pos();
  std::string_view text;
  if (!in.counted("datatype name", d.name)) return false;
  Where where{in, "datatype", d.name};
  in.counted("datatype text", text);
  in.counted("datatype label", text);
  in.textList("datatype text count");
  in.counted("datatype text", text);
  in.counted("datatype text", text);
  int32_t number = 0;
  in.i32("datatype number", number);
  in.i32("datatype number", number);
  in.i32("datatype tag", number);
  int32_t requests = 0;
  if (!readDatatypeCounts(in, requests, d.componentCount)) return false;
  d.requests.resize(std::size_t(requests));
  for (Request& r : d.requests) {
    if (!readRequest(in, d.componentCount, r)) return false;
  }
  return true;
}

bool readValuesSection(Cursor& in) {
  int32_t records = 0;
  if (!in.i32("value record count", records)) return false;
  if (records != 0) {
    return in.fail(in.pos() - 4, "expected value record count 0, found " +
                                     std::to_string(records));
  }
  return true;
}

// The prologue's two summary fields must agree with the records.
bool checkSummary(Cursor& in, const Subcase& s, uint64_t largestAt, int64_t totalRequests) {
  int64_t requests = 0;
  int32_t longest = 0;
  for (const Datatype& d : s.datatypes) {
    requests += int64_t(d.requests.size());
    for (const Request& r : d.requests) {
      for (const Component& c : r.components) longest = std::max(longest, c.count);
    }
  }
  if (s.largestCount != longest) {
    return in.fail(largestAt, "expected largest count " + std::to_string(longest) +
                                  " (the longest series), found " +
                                  std::to_string(s.largestCount));
  }
  if (totalRequests != requests) {
    return in.fail(largestAt + 16, "expected total request count " + std::to_string(requests) +
                                       " (the requests of all datatypes), found " +
                                       std::to_string(totalRequests));
  }
  return true;
}

bool readTree(Cursor& in, Subcase& s) {
  std::string_view text;
  if (!in.counted("tree text", text)) return false;
  const uint64_t largestAt = in.pos();
  if (!in.count("largest count", 0, s.largestCount)) return false;
  if (!in.f64("factor", s.factor)) return false;
  int32_t datatypes = 0;
  int32_t totalRequests = 0;
  if (!in.count("datatype count", kMinDatatypeBytes, datatypes)) return false;
  if (!in.count("total request count", kMinRequestBytes, totalRequests)) return false;
  s.datatypes.resize(std::size_t(datatypes));
  for (Datatype& d : s.datatypes) {
    if (!readDatatype(in, d)) return false;
  }
  int32_t keys = 0;
  if (!in.count("key record count", kKeyRecordBytes, keys)) return false;
  if (!in.skip(uint64_t(keys) * kKeyRecordBytes, "key records")) return false;
  return checkSummary(in, s, largestAt, totalRequests);
}

}  // namespace

bool readSubcase(Cursor& in, const std::string& label, Subcase& s) {
  s.written = true;
  s.offset = in.pos();
  if (!readValuesSection(in) || !readTree(in, s)) {
    in.addContext(label);
    return false;
  }
  s.end = in.pos();
  return true;
}

}  // namespace reader
}  // namespace kts
}  // namespace qsn
