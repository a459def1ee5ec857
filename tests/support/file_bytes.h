// Expected bytes of KTS files, built field by field for golden tests and
// for the damaged files of the reader's tests: little-endian encoders, one
// builder per record, and whole files. The fixed values and places come
// from format/layout.h. A builder given a *Fields record fills in where
// its fields begin, counted from the record's first byte, so that a test
// names a field by what it is rather than by its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace kts_test {

// Little-endian encoders, appending to `out`.
void put16(Bytes& out, uint16_t v);
void put32(Bytes& out, int32_t v);
void put64(Bytes& out, uint64_t v);
void putDouble(Bytes& out, double v);
void putCounted(Bytes& out, const std::string& text);
void putBytes(Bytes& out, const Bytes& more);
// The parts one after another.
Bytes joinBytes(const std::vector<Bytes>& parts);
// The same encoders overwriting the bytes at `at`.
void set16(Bytes& b, uint64_t at, uint16_t v);
void set32(Bytes& b, uint64_t at, int32_t v);
void set64(Bytes& b, uint64_t at, uint64_t v);

// The file header.

// The magic line and the fixed fields up to the subcase table, with an
// empty header text and the subcase count n.
Bytes headerFixedFields(int32_t n);
// One entry of the subcase table: the name and its attached texts; the
// text count's place in *textCount when asked.
Bytes subcaseEntry(const std::string& name, const std::vector<std::string>& texts = {},
                   uint64_t* textCount = nullptr);
struct HeaderFields {
  std::vector<uint64_t> names;       // each subcase's name
  std::vector<uint64_t> textCounts;  // each subcase's text count
  uint64_t offsetTable = 0;          // the first slot
};
// Fixed fields, a table entry without texts for each name, then the slots
// (as many as given).
Bytes fileHeader(const std::vector<std::string>& names, const std::vector<uint64_t>& slots,
                 HeaderFields* at = nullptr);
// Where fileHeader(names, ...) puts the first slot.
uint64_t offsetTableStart(const std::vector<std::string>& names);

// A subcase: the values section, then the tree section (prologue, a
// datatype record followed by its request records, each followed by one
// component record per component of the datatype, and the epilogue).

// The values section: a value record count of 0.
Bytes valuesSection();
struct PrologueFields {
  uint64_t text = 0;
  uint64_t largestCount = 0;
  uint64_t datatypeCount = 0;
  uint64_t totalRequestCount = 0;
};
// Empty tree text, the largest count of the subcase, factor 1.0, the
// number of datatypes and of all their requests.
Bytes treePrologue(int32_t largest, int32_t datatypes, int32_t requests,
                   PrologueFields* at = nullptr);
struct DatatypeFields {
  uint64_t textCount = 0;
  uint64_t requestCount = 0;
  uint64_t componentCount = 0;
  uint64_t requestForm = 0;
};
Bytes datatypeRecord(const std::string& name, int32_t requests, int32_t components,
                     DatatypeFields* at = nullptr);
Bytes requestRecord(const std::string& name);
struct ComponentFields {
  uint64_t referenceTag = 0;
  uint64_t valueCount = 0;
  uint64_t elementSize = 0;
  uint64_t floatFlag = 0;
  uint64_t values = 0;  // the data block's first value
};
// A component record up to its values, for any element type.
Bytes componentHead(const std::string& name, int32_t count, int32_t elementSize, int32_t floatFlag,
                    ComponentFields* at = nullptr);
// A component record with float64 values.
Bytes componentRecord(const std::string& name, const std::vector<double>& values,
                      ComponentFields* at = nullptr);
// The epilogue: a key record count of 0.
Bytes treeEpilogue();

// Where the fields lie in a file the Writer wrote, from offsets the reader
// reports: the prologue of the subcase that begins at `subcase`, and the
// fields of the component record whose values begin at `values`.
PrologueFields prologueFieldsAt(uint64_t subcase);
ComponentFields componentFieldsAt(uint64_t values);

// Whole subcases and files.

// One datatype of a subcase as the tree section lists it: every request is
// paired with every component; values[{r, k}] is the series of (r, k), and a
// pair without an entry is written as an empty block.
struct GoldenDatatype {
  std::string name;
  std::vector<std::string> requests;
  std::vector<std::string> components;
  std::map<std::pair<int, int>, std::vector<double>> values;
};

using GoldenSubcase = std::vector<GoldenDatatype>;

// The values section followed by the tree section.
Bytes goldenSubcase(const GoldenSubcase& subcase);
// A header whose slots point at the subcases that follow it, in order.
Bytes goldenFile(const std::vector<std::string>& names, const std::vector<GoldenSubcase>& subcases);

}  // namespace kts_test
