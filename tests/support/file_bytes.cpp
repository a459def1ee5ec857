/*
 * Builds the bytes of KTS files from small encoders upward: integers, then records, then whole
 * subcases and files. Integers are split by shifts, so the output does not depend on the byte
 * order of the host. Field places are never written down as numbers: a builder notes the size of
 * its output just before it appends a field, and prologueFieldsAt and componentFieldsAt run a
 * builder only to collect those places and then shift them. The record builders write counts as
 * they are passed, while goldenSubcase and goldenFile derive counts and offsets from their data.
 */
#include "support/file_bytes.h"

#include <algorithm>
#include <cstring>

#include "format/layout.h"

namespace kts_test {

namespace layout = qsn::kts::layout;

void put16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// The value goes through uint32_t so that the shifts work on plain bits: -1 becomes FF FF FF FF,
// and 258 becomes 02 01 00 00.
void put32(Bytes& out, int32_t v) {
  const uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(u >> (8 * i)));
}

void put64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// memcpy takes the bit pattern of the double unchanged, so NaN payloads and the sign of zero
// survive.
void putDouble(Bytes& out, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  put64(out, u);
}

// The mask cuts the text to the same 16 bits as the length before it, so prefix and bytes agree: a
// text of 65537 characters is written as length 1 and one character.
void putCounted(Bytes& out, const std::string& text) {
  put16(out, uint16_t(text.size()));
  out.insert(out.end(), text.begin(), text.begin() + (text.size() & 0xFFFF));
}

void putBytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes joinBytes(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) putBytes(out, p);
  return out;
}

// The set functions overwrite in place and never grow b; the caller must make sure that the whole
// field lies inside it, as the index is not checked.
void set16(Bytes& b, uint64_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) b[at + uint64_t(i)] = uint8_t(v >> (8 * i));
}

void set32(Bytes& b, uint64_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + uint64_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

void set64(Bytes& b, uint64_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + uint64_t(i)] = uint8_t(v >> (8 * i));
}

namespace {

// Notes in at->*field (when asked) where the next field of `record` begins.
template <class Fields>
void mark(Fields* at, uint64_t Fields::*field, const Bytes& record) {
  // The size before a field is appended is that field's offset, so mark must come directly before
  // the put it describes.
  if (at) at->*field = record.size();
}

}  // namespace

Bytes headerFixedFields(int32_t n) {
  Bytes out(layout::kMagicPrefix, layout::kMagicPrefix + layout::kMagicPrefixSize);
  out.insert(out.end(), layout::kVersion, layout::kVersion + std::strlen(layout::kVersion));
  // Pads the magic line with zero bytes to its fixed width, so the fields after it do not move
  // with the length of the version text.
  out.resize(layout::kMagicWidth, 0);
  put32(out, 0);  // compression flag
  put16(out, layout::kHeaderMarker);
  out.insert(out.end(), layout::kFormatTag, layout::kFormatTag + layout::kFormatTagSize);
  put32(out, layout::kDefaultElementSize);
  putCounted(out, "");  // header text
  put32(out, n);
  return out;
}

Bytes subcaseEntry(const std::string& name, const std::vector<std::string>& texts,
                   uint64_t* textCount) {
  Bytes out;
  putCounted(out, name);
  // The length prefix and the name come first: for "First" the text count lies at 2 + 5 = 7 from
  // the start of the entry.
  if (textCount) *textCount = out.size();
  put32(out, int32_t(texts.size()));
  for (const std::string& t : texts) putCounted(out, t);
  return out;
}

Bytes fileHeader(const std::vector<std::string>& names, const std::vector<uint64_t>& slots,
                 HeaderFields* at) {
  Bytes out = headerFixedFields(int32_t(names.size()));
  for (const std::string& name : names) {
    uint64_t textCount = 0;
    const Bytes entry = subcaseEntry(name, {}, &textCount);
    if (at) at->names.push_back(out.size());
    // subcaseEntry counts from its own first byte; adding the header's size so far, before the
    // entry is appended, makes the place relative to the header.
    if (at) at->textCounts.push_back(out.size() + textCount);
    putBytes(out, entry);
  }
  if (at) at->offsetTable = out.size();
  for (uint64_t slot : slots) put64(out, slot);
  return out;
}

// The slots come last in the header, so the place of the first one depends on the names alone and
// none need to be given.
uint64_t offsetTableStart(const std::vector<std::string>& names) {
  HeaderFields at;
  fileHeader(names, {}, &at);
  return at.offsetTable;
}

Bytes valuesSection() {
  Bytes out;
  put32(out, 0);
  return out;
}

// The counts are not checked against anything, so a test can also state numbers that do not fit
// the records that follow.
Bytes treePrologue(int32_t largest, int32_t datatypes, int32_t requests, PrologueFields* at) {
  Bytes out;
  mark(at, &PrologueFields::text, out);
  putCounted(out, "");
  mark(at, &PrologueFields::largestCount, out);
  put32(out, largest);
  putDouble(out, 1.0);  // factor
  mark(at, &PrologueFields::datatypeCount, out);
  put32(out, datatypes);
  mark(at, &PrologueFields::totalRequestCount, out);
  put32(out, requests);
  return out;
}

Bytes datatypeRecord(const std::string& name, int32_t requests, int32_t components,
                     DatatypeFields* at) {
  Bytes out;
  putCounted(out, name);
  putCounted(out, "");  // text
  putCounted(out, "");  // label
  mark(at, &DatatypeFields::textCount, out);
  put32(out, 0);  // text list
  putCounted(out, "");
  putCounted(out, "");
  put32(out, 1);
  put32(out, 0);
  put32(out, 0);  // tag
  mark(at, &DatatypeFields::requestCount, out);
  put32(out, requests);
  mark(at, &DatatypeFields::componentCount, out);
  put32(out, components);
  mark(at, &DatatypeFields::requestForm, out);
  put32(out, 0);  // request form: by name
  return out;
}

Bytes requestRecord(const std::string& name) {
  Bytes out;
  putCounted(out, name);
  putCounted(out, "");
  putCounted(out, "");
  put32(out, 0);
  return out;
}

Bytes componentHead(const std::string& name, int32_t count, int32_t elementSize, int32_t floatFlag,
                    ComponentFields* at) {
  Bytes out;
  putCounted(out, name);
  putCounted(out, "");
  putCounted(out, "");
  put32(out, 0);
  mark(at, &ComponentFields::referenceTag, out);
  out.push_back(0);
  mark(at, &ComponentFields::valueCount, out);
  put32(out, count);
  mark(at, &ComponentFields::elementSize, out);
  put32(out, elementSize);
  mark(at, &ComponentFields::floatFlag, out);
  put32(out, floatFlag);
  // Marked after the last field, this is the length of the head and so the place where the
  // caller's first value will go.
  mark(at, &ComponentFields::values, out);
  return out;
}

Bytes componentRecord(const std::string& name, const std::vector<double>& values,
                      ComponentFields* at) {
  Bytes out = componentHead(name, int32_t(values.size()), 8, 1, at);
  for (double v : values) putDouble(out, v);
  return out;
}

Bytes treeEpilogue() {
  Bytes out;
  put32(out, 0);  // key records
  return out;
}

// Every count has a fixed width, so zeros serve as arguments. The tree begins after the 4 bytes of
// the values section: for a subcase at 100, its text field is at 104.
PrologueFields prologueFieldsAt(uint64_t subcase) {
  PrologueFields at;
  treePrologue(0, 0, 0, &at);
  const uint64_t tree = subcase + valuesSection().size();
  for (uint64_t* f : {&at.text, &at.largestCount, &at.datatypeCount, &at.totalRequestCount}) {
    *f += tree;
  }
  return at;
}

// Works back from the values. A longer name would move all the fields alike, so their distances to
// the values hold for any name: with values at 500, the value count is at 488, the element size at
// 492 and the float flag at 496.
ComponentFields componentFieldsAt(uint64_t values) {
  ComponentFields at;
  componentHead("", 0, 0, 0, &at);
  const uint64_t record = values - at.values;
  for (uint64_t* f : {&at.referenceTag, &at.valueCount, &at.elementSize, &at.floatFlag,
                      &at.values}) {
    *f += record;
  }
  return at;
}

Bytes goldenSubcase(const GoldenSubcase& subcase) {
  // The prologue precedes the records but holds totals over them, so they are gathered in a pass
  // of their own. Series of 3 and 1 values give a largest count of 3, not 4.
  int32_t largest = 0;
  int32_t requests = 0;
  for (const GoldenDatatype& d : subcase) {
    requests += int32_t(d.requests.size());
    for (const auto& entry : d.values) largest = std::max(largest, int32_t(entry.second.size()));
  }
  Bytes out =
      joinBytes({valuesSection(), treePrologue(largest, int32_t(subcase.size()), requests)});
  for (const GoldenDatatype& d : subcase) {
    putBytes(out, datatypeRecord(d.name, int32_t(d.requests.size()), int32_t(d.components.size())));
    for (std::size_t r = 0; r < d.requests.size(); ++r) {
      putBytes(out, requestRecord(d.requests[r]));
      for (std::size_t k = 0; k < d.components.size(); ++k) {
        // A missing pair still gets a record, with a count of 0; leaving it out would break the
        // rule of one component record per component under each request.
        const auto found = d.values.find({int(r), int(k)});
        const std::vector<double> none;
        const std::vector<double>& values = found == d.values.end() ? none : found->second;
        putBytes(out, componentRecord(d.components[k], values));
      }
    }
  }
  putBytes(out, treeEpilogue());
  return out;
}

Bytes goldenFile(const std::vector<std::string>& names,
                 const std::vector<GoldenSubcase>& subcases) {
  // Zeros stand in for the slots at first: the header's size depends on how many there are, not on
  // their values, so it already gives the offset of the first body.
  std::vector<uint64_t> slots(names.size(), 0);
  uint64_t offset = fileHeader(names, slots).size();
  std::vector<Bytes> bodies;
  for (std::size_t i = 0; i < subcases.size(); ++i) {
    bodies.push_back(goldenSubcase(subcases[i]));
    // With a header of 100 bytes and bodies of 60 and 40, the slots become 100 and 160. A name
    // without a subcase keeps slot 0.
    if (i < slots.size()) slots[i] = offset;
    offset += bodies.back().size();
  }
  // Built again now that the slots are known; it has the same size as the first header, so the
  // offsets stay right.
  Bytes out = fileHeader(names, slots);
  for (const Bytes& body : bodies) putBytes(out, body);
  return out;
}

}  // namespace kts_test
