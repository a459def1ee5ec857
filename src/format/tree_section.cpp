// The tree section of a subcase: every datatype, request and component of
// the catalogue, each component with the data block of its triple.
//
//   prologue   counted tree text, int32 largest count, float64 factor,
//              int32 datatype count, int32 total request count
//   per datatype d: datatype record, then per request r: request record,
//              then per component k of d: component record of (d, r, k)
//   epilogue   int32 key record count, 12-byte key records
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "format/format.h"
#include "model/model.h"

namespace qsn {
namespace kts {

namespace {

const std::string kEmpty;
const ktsTextList kNoTexts;

// Name i of a catalogue list, or the empty name when the list has none.
std::string_view nameOr(const ktsNameTable& names, std::size_t i) {
  return i < names.size() ? names[i] : std::string_view();
}

std::string_view nameOr(const std::vector<ktsNameTable>& lists, std::size_t i, std::size_t j) {
  return i < lists.size() ? nameOr(lists[i], j) : std::string_view();
}

// Entry i of a per-entity list, or the fall-back when nothing filled it.
template <class List, class Value>
const Value& entryOr(const List& list, std::size_t i, const Value& fallback) {
  return i < list.size() ? list[i] : fallback;
}

template <class Nested, class Value>
const Value& entryOr(const Nested& nested, std::size_t i, std::size_t j, const Value& fallback) {
  return i < nested.size() ? entryOr(nested[i], j, fallback) : fallback;
}

void writePrologue(RecordBuffer& out) {
  const ktsCatalogue& s = ktsModel.catalogue;
  int64_t totalRequests = 0;
  for (int32_t d = 0; d < s.datatypeCount; ++d) {
    totalRequests += entryOr(s.requestCounts, static_cast<std::size_t>(d), 0);
  }
  out.putCountedString(ktsFormat.constants.treeText);
  out.put32(ktsModel.store.largestDataCount);
  out.putFloat64(ktsFormat.constants.treeFactor);
  out.put32(s.datatypeCount);
  out.put32(static_cast<int32_t>(totalRequests));
}

// Fields 1 to 9: the part of the record that does not need the counts.
void writeDatatypeHead(RecordBuffer& out, std::size_t d) {
  const ktsCatalogue& s = ktsModel.catalogue;
  const char* const label = s.datatypeLabels ? s.datatypeLabels[d] : nullptr;
  const int32_t index = static_cast<int32_t>(d);
  const ktsFileConstants& f = ktsFormat.constants;
  const int32_t tag = index == f.datatypeTagOne ? 1 : index == f.datatypeTagTwo ? 2 : 0;

  out.putCountedString(nameOr(s.datatypeNames, d));
  out.putCountedString(entryOr(s.datatypeTextsA, d, kEmpty));
  out.putCountedString(label ? std::string_view(label) : std::string_view());
  out.putTextList(entryOr(s.datatypeTextLists, d, kNoTexts));
  out.putCountedString(entryOr(s.datatypeTextsB, d, kEmpty));
  out.putCountedString(entryOr(s.datatypeTextsC, d, kEmpty));
  out.put32(entryOr(s.datatypeNumbersA, d, 1));
  out.put32(entryOr(s.datatypeNumbersB, d, 0));
  out.put32(tag);
}

void writeRequestRecord(RecordBuffer& out, std::size_t d, std::size_t r) {
  const ktsCatalogue& s = ktsModel.catalogue;
  const std::string_view name = nameOr(s.requestNames, d, r);
  ktsTrace("        Writing request:  %.*s\n", static_cast<int>(name.size()), name.data());
  out.putCountedString(name);
  out.putCountedString(entryOr(s.requestTextsB, d, r, kEmpty));
  out.putCountedString(entryOr(s.requestTextsA, d, r, kEmpty));
  out.putTextList(entryOr(s.requestTextLists, d, r, kNoTexts));
}

// Fields 6 to 9, the data block. The series stay until ktsFreeMemory, which
// follows the section: those in the subcase arena (all but long series) then
// go with it at once.
void writeDataBlock(RecordBuffer& out, int32_t d, int32_t r, int32_t k) {
  const ktsSeriesView series = ktsFindSeries(d, r, k);
  const std::size_t count = series.count;
  const int32_t n = static_cast<int32_t>(count);
  if (series.present) ktsTrace("                Writing data...  (%d steps)\n", static_cast<int>(n));

  const int32_t elementSize = ktsModel.catalogue.elementSizes[d][r];
  out.put32(n);
  out.put32(elementSize);
  out.put32(ktsModel.catalogue.floatFlags[d][r]);
  if (count != 0) out.putValues(series.data, static_cast<std::size_t>(elementSize), count);
}

void writeComponentRecord(RecordBuffer& out, int32_t d, int32_t r, int32_t k) {
  const ktsCatalogue& s = ktsModel.catalogue;
  const std::size_t dd = static_cast<std::size_t>(d);
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::string_view name = nameOr(s.componentNames, dd, kk);
  ktsTrace("            Writing component:  %.*s\n", static_cast<int>(name.size()), name.data());
  out.putCountedString(name);
  out.putCountedString(entryOr(s.componentTextsA, dd, kk, kEmpty));
  out.putCountedString(entryOr(s.componentTextsB, dd, kk, kEmpty));
  out.putTextList(entryOr(s.componentTextLists, dd, kk, kNoTexts));
  // Reference tag 0: nothing fills componentReferences, so no reference
  // record ever follows.
  out.put8(0);
  writeDataBlock(out, d, r, k);
}

// Nothing in the library fills the component texts and text lists: while
// they are empty, each component record is its name and data block only.
bool componentsArePlain() {
  const ktsCatalogue& s = ktsModel.catalogue;
  return s.componentTextsA.empty() && s.componentTextsB.empty() && s.componentTextLists.empty();
}

// The trace lines of a component record, as writeComponentRecord writes
// them.
void traceComponent(std::string_view name, const ktsSeriesView& series) {
  ktsTrace("            Writing component:  %.*s\n", static_cast<int>(name.size()), name.data());
  if (series.present) {
    ktsTrace("                Writing data...  (%d steps)\n", static_cast<int>(series.count));
  }
}

// The component records under request r, as writeComponentRecord writes
// them, stored at once.
void writePlainComponents(RecordBuffer& out, int32_t d, int32_t r, int32_t components) {
  const ktsCatalogue& s = ktsModel.catalogue;
  const std::size_t dd = static_cast<std::size_t>(d);
  static const ktsNameTable kNoNames;
  const ktsNameTable& names = dd < s.componentNames.size() ? s.componentNames[dd] : kNoNames;
  const int32_t elementSize = s.elementSizes[d][r];
  const int32_t floatFlag = s.floatFlags[d][r];
  for (int32_t k = 0; k < components; ++k) {
    const std::string_view name = nameOr(names, static_cast<std::size_t>(k));
    const ktsSeriesView series = ktsFindSeries(d, r, k);
    traceComponent(name, series);
    out.putPlainComponent(name, series.data, series.count, elementSize, floatFlag);
  }
}

// Nothing in the library fills the request texts and text lists either:
// while datatype d has none, each request record is its name and three
// empty fields.
bool requestsArePlain(std::size_t d) {
  const ktsCatalogue& s = ktsModel.catalogue;
  return (d >= s.requestTextsA.size() || s.requestTextsA[d].empty()) &&
         (d >= s.requestTextsB.size() || s.requestTextsB[d].empty()) &&
         (d >= s.requestTextLists.size() || s.requestTextLists[d].empty());
}

// The components a walk of the store visits in key order.
constexpr int32_t kWalkedComponents = 32768;

// The component names of a datatype, looked up once for all its requests.
struct ComponentNames {
  const std::string_view* names;
  std::string_view name(int32_t k) const { return names[k]; }
  void put(RecordBuffer& out, int32_t k, const ktsSeriesView& series, int32_t elementSize,
           int32_t floatFlag) const {
    out.putPlainComponent(names[k], series.data, series.count, elementSize, floatFlag);
  }
};

// The head slots of a datatype's component names, where each one fits its
// slot.
struct ComponentSlots {
  const unsigned char* slots;
  void put(RecordBuffer& out, int32_t k, const ktsSeriesView& series, int32_t elementSize,
           int32_t floatFlag) const {
    out.putPlainComponent(slots + static_cast<std::size_t>(k) * RecordBuffer::kHeadSlot,
                          series.data, series.count, elementSize, floatFlag);
  }
  // The record of request name, then that of its only component.
  void putWithRequest(RecordBuffer& out, std::string_view name, const ktsSeriesView& series,
                      int32_t elementSize, int32_t floatFlag) const {
    out.putPlainRequestAndComponent(name, slots, series.data, series.count, elementSize,
                                    floatFlag);
  }
};

// Every request record of datatype d with its component records, as
// writeRequestRecord and writePlainComponents write them, where both kinds
// of record are plain: the series found by walking the store in key order
// rather than by a lookup each. kMayTrace false: the trace log is off
// (nothing turns it on while the section is written), and the trace points
// are passed by; true: each tests the switch, and the heads are
// ComponentNames. kComponents: the component count where it is known to
// be that one (1, the most common), so that no inner loop is set up per
// request and the request's two records take one check for room; 0 for
// any count. kRuns: the datatype's store table holds runs of series, which
// its walk reads in place. Compiled apart from its caller and given the
// heads by value, so that the loop's state keeps to registers.
template <bool kMayTrace, int32_t kComponents, bool kRuns, class Heads>
KTS_NOINLINE void writeWalkedRequests(RecordBuffer& out, int32_t d, int32_t requests,
                                      int32_t components, const Heads heads) {
  if constexpr (kComponents != 0) components = kComponents;
  const ktsCatalogue& s = ktsModel.catalogue;
  const std::size_t dd = static_cast<std::size_t>(d);
  static const ktsNameTable kNoNames;
  const ktsNameTable& requestNames = dd < s.requestNames.size() ? s.requestNames[dd] : kNoNames;
  const int32_t* const sizes = s.elementSizes[d];
  const int32_t* const flags = s.floatFlags[d];
  // A copy whose address no call takes: its position stays in registers,
  // which the byte stores into the buffer cannot touch.
  const ktsSeriesWalk<kRuns> start(d);
  ktsSeriesWalk<kRuns> walk = start;
  ktsNameTable::Cursor requestCursor(requestNames);
  for (int32_t r = 0; r < requests; ++r) {
    const std::string_view name = requestCursor.next();
    if constexpr (kMayTrace) {
      ktsTrace("        Writing request:  %.*s\n", static_cast<int>(name.size()), name.data());
    }
    const int32_t elementSize = sizes[r];
    const int32_t floatFlag = flags[r];
    if constexpr (kComponents == 1 && !kMayTrace) {
      heads.putWithRequest(out, name, walk.next(0), elementSize, floatFlag);
    } else {
      out.putPlainRequest(name);
      for (int32_t k = 0; k < components; ++k) {
        const ktsSeriesView series = walk.next(k);
        if constexpr (kMayTrace) traceComponent(heads.name(k), series);
        heads.put(out, k, series, elementSize, floatFlag);
      }
    }
    walk.nextRequest();
  }
}

// writeWalkedRequests with the walk datatype d's store table calls for.
template <bool kMayTrace, int32_t kComponents, class Heads>
void walkRequests(RecordBuffer& out, int32_t d, int32_t requests, int32_t components,
                  const Heads heads) {
  if (ktsHoldsRuns(d)) {
    writeWalkedRequests<kMayTrace, kComponents, true>(out, d, requests, components, heads);
  } else {
    writeWalkedRequests<kMayTrace, kComponents, false>(out, d, requests, components, heads);
  }
}

// writeWalkedRequests for datatype d, through head slots where every
// component name fits one and the trace log is off; false, nothing
// written, when the memory for the names or slots cannot be had.
bool writePlainRequests(RecordBuffer& out, int32_t d, int32_t requests, int32_t components) {
  const ktsCatalogue& s = ktsModel.catalogue;
  const std::size_t dd = static_cast<std::size_t>(d);
  static const ktsNameTable kNoNames;
  const ktsNameTable& names = dd < s.componentNames.size() ? s.componentNames[dd] : kNoNames;
  const auto count = static_cast<std::size_t>(components);
  std::vector<std::string_view> list;
  try {
    list.reserve(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  bool slotted = !ktsCore.traceEnabled;
  for (std::size_t k = 0; k < count; ++k) {
    list.push_back(nameOr(names, k));
    slotted = slotted && static_cast<uint16_t>(list.back().size()) <= RecordBuffer::kSlotName;
  }
  std::vector<unsigned char> slots;
  if (slotted) {
    try {
      slots.resize(count * RecordBuffer::kHeadSlot);
    } catch (const std::bad_alloc&) {
      slotted = false;
    }
  }
  if (slotted) {
    for (std::size_t k = 0; k < count; ++k) {
      RecordBuffer::makeHeadSlot(slots.data() + k * RecordBuffer::kHeadSlot, list[k]);
    }
    if (components == 1) {
      walkRequests<false, 1>(out, d, requests, components, ComponentSlots{slots.data()});
    } else {
      walkRequests<false, 0>(out, d, requests, components, ComponentSlots{slots.data()});
    }
  } else if (ktsCore.traceEnabled) {
    walkRequests<true, 0>(out, d, requests, components, ComponentNames{list.data()});
  } else {
    walkRequests<false, 0>(out, d, requests, components, ComponentNames{list.data()});
  }
  return true;
}

void writeDatatype(RecordBuffer& out, int32_t d) {
  const ktsCatalogue& s = ktsModel.catalogue;
  const std::size_t dd = static_cast<std::size_t>(d);
  const std::string_view name = nameOr(s.datatypeNames, dd);
  ktsTrace("    Writing datatype:  %.*s\n", static_cast<int>(name.size()), name.data());
  writeDatatypeHead(out, dd);
  if (dd >= s.requestCounts.size() || dd >= s.componentCounts.size()) {
    // The fields before the fault are in the file, as when they went out
    // one by one.
    out.write();
    ktsOutOfMemory("ktsRealloc", d, 32);
  }
  const int32_t requests = s.requestCounts[dd];
  const int32_t components = s.componentCounts[dd];
  out.put32(requests);
  out.put32(components);
  // Request form 0: requests are written by name (nothing fills requestIds).
  out.put32(0);

  // Every component stands under every request of its datatype.
  const bool plain = componentsArePlain();
  if (plain && requestsArePlain(dd) && components <= kWalkedComponents &&
      writePlainRequests(out, d, requests, components)) {
    return;
  }
  for (int32_t r = 0; r < requests; ++r) {
    writeRequestRecord(out, dd, static_cast<std::size_t>(r));
    if (plain) {
      writePlainComponents(out, d, r, components);
    } else {
      for (int32_t k = 0; k < components; ++k) writeComponentRecord(out, d, r, k);
    }
  }
}

// Key records: datatype, request and component as int32 each.
void writeEpilogue(RecordBuffer& out) {
  out.put32(static_cast<int32_t>(ktsModel.catalogue.treeKeyList.size()));
  for (const ktsDataKey& key : ktsModel.catalogue.treeKeyList) {
    out.put32(key.datatype);
    out.put32(key.request);
    out.put32(key.component);
  }
  ktsModel.catalogue.treeKeyList.clear();
}

}  // namespace

int32_t ktsWriteTree(int32_t write_data) {
  ktsTrace("ktsWriteTree(write_data == %d)\n", static_cast<int>(write_data));
  if (!ktsFormat.outputStream) return 1;

  // The vectors are visited in key order below.
  ktsModel.store.dataStore.restoreKeyOrder();
  {
    // The records of the section, gathered between the value blocks.
    RecordBuffer out;
    writePrologue(out);
    for (int32_t d = 0; d < ktsModel.catalogue.datatypeCount; ++d) writeDatatype(out, d);
    writeEpilogue(out);
  }

  ktsFreeMemory();
  ++ktsFormat.subcasesWritten;
  ktsTrace("ktsWriteTree(exit)\n");
  return 0;
}

}  // namespace kts
}  // namespace qsn
