// The catalogue of the subcase: datatypes, their requests and their
// components, their element types and the open triple; its reset and
// release. The lookup of its names is name_lookup.cpp's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "model/model.h"

namespace qsn {
namespace kts {

namespace {

// The data store's key holds datatype and component indices in 16 bits.
constexpr int32_t kMaxDatatypes = 65536;
constexpr int32_t kMaxComponents = 65536;

bool isDatatype(int32_t d) { return d >= 0 && d < ktsModel.catalogue.datatypeCount; }

// Stores name as the next entry of names.
void storeName(ktsNameTable& names, std::string_view name) {
  if (!names.append(name)) ktsNameListFull(names);
}

// Appends component name to datatype d, whose count and list the datatype
// has from its creation on; the new count.
int32_t appendComponent(int32_t d, std::string_view name) {
  ktsCatalogue& s = ktsModel.catalogue;
  const auto slot = static_cast<std::size_t>(d);
  const int32_t n = ++s.componentCounts[slot];
  storeName(s.componentNames[slot], name);
  return n;
}

// Grows a per-datatype table (8-byte entries) to m entries, the new one empty.
template <class Entry>
void growTable(Entry**& table, int32_t& capacity, int32_t m) {
  table = static_cast<Entry**>(ktsReallocWithin(table, m, 8, capacity));
  table[m - 1] = nullptr;
}

// Grows a per-request array (4-byte entries) of room capacity to n
// entries, the new one value.
void growArray(int32_t*& array, int32_t& capacity, int32_t n, int32_t value) {
  array = static_cast<int32_t*>(ktsGrowTableWithin(array, n, 4, capacity));
  array[n - 1] = value;
}

void report(int32_t* index, int32_t value) {
  if (index) *index = value;
}

// Every per-datatype list takes the entry of the new datatype m - 1: its
// counts, its name lists, the room of its per-request arrays and the memo
// of its last series. So each list holds an entry per datatype.
void addDatatypeEntries(int32_t m) {
  ktsCatalogue& s = ktsModel.catalogue;
  const auto entries = static_cast<std::size_t>(m);
  ktsGrowList(s.requestCounts, entries);
  s.requestCounts[entries - 1] = 0;
  ktsGrowList(s.componentCounts, entries);
  s.componentCounts[entries - 1] = 0;
  ktsGrowList(s.requestNames, entries);
  ktsGrowList(s.componentNames, entries);
  ktsGrowList(s.elementSizeCapacities, entries);
  ktsGrowList(s.floatFlagCapacities, entries);
  ktsGrowList(s.lookup.lastSeries, entries);
}

}  // namespace

void ktsNameListFull(const ktsNameTable& names) {
  ktsOutOfMemory("ktsRealloc", static_cast<int32_t>(names.size() + 1), 32);
}

void ktsGrowRequestArrays(int32_t datatype, int32_t n) {
  ktsCatalogue& s = ktsModel.catalogue;
  const auto slot = static_cast<std::size_t>(datatype);
  growArray(s.elementSizes[datatype], s.elementSizeCapacities[slot], n, s.defaultElementSize);
  growArray(s.floatFlags[datatype], s.floatFlagCapacities[slot], n, 1);
}

int32_t ktsCreateDatatype(const char* name, int32_t* index) {
  ktsTrace("ktsCreateDatatype(name == %s)\n", name);
  ktsCatalogue& s = ktsModel.catalogue;
  if (s.datatypeCount >= kMaxDatatypes) return 1;
  if (ktsFindDatatype(name) != -1) return 1;

  const int32_t m = ++s.datatypeCount;
  storeName(s.datatypeNames, std::string_view(name));
  growTable(s.datatypeLabels, s.datatypeLabelsCapacity, m);
  addDatatypeEntries(m);
  growTable(s.elementSizes, s.elementSizesCapacity, m);
  growTable(s.floatFlags, s.floatFlagsCapacity, m);
  report(index, m - 1);
  return 0;
}

int32_t ktsOpenDatatype(const char* name) {
  ktsTrace("ktsOpenDatatype(name == %s)\n", name);
  ktsCatalogue& s = ktsModel.catalogue;
  if (s.currentDatatype >= 0) return 1;
  s.currentDatatype = ktsFindDatatype(name);
  if (s.currentDatatype == -1) return 1;
  ktsTrace("ktsOpenDatatype(exit)\n");
  return 0;
}

// Closing the datatype leaves the current request and component as they are.
void ktsCloseDatatype() {
  ktsTrace("ktsCloseDatatype(enter)\n");
  ktsModel.catalogue.currentDatatype = -1;
  ktsTrace("ktsCloseDatatype(exit)\n");
}

int32_t ktsCreateRequest(const char* name, int32_t* index) {
  ktsTrace("ktsCreateRequest(name == %s)\n", name);
  ktsCatalogue& s = ktsModel.catalogue;
  const int32_t d = s.currentDatatype;
  if (!isDatatype(d)) return 1;
  if (ktsFindRequest(d, name) != -1) return 1;
  ktsNameTable& names = s.requestNames[static_cast<std::size_t>(d)];
  const bool traced = ktsCore.traceEnabled;
  report(index, ktsAppendRequest(s, names, d, name, std::strlen(name), false, traced));
  return 0;
}

// An open request does not prevent opening another: it is replaced.
int32_t ktsOpenRequest(const char* name) {
  ktsTrace("ktsOpenRequest(name == %s)\n", name);
  ktsModel.catalogue.currentRequest = ktsFindRequest(ktsModel.catalogue.currentDatatype, name);
  if (ktsModel.catalogue.currentRequest == -1) return 1;
  ktsTrace("ktsOpenRequest(exit)\n");
  return 0;
}

void ktsCloseRequest() {
  ktsTrace("ktsCloseRequest(enter)\n");
  ktsModel.catalogue.currentRequest = -1;
  ktsTrace("ktsCloseRequest(exit)\n");
}

// Components belong to the datatype: every request of it pairs with them.
int32_t ktsCreateComponent(const char* name, int32_t* index) {
  ktsTrace("ktsCreateComponent(name == %s)\n", name);
  ktsCatalogue& s = ktsModel.catalogue;
  const int32_t d = s.currentDatatype;
  if (!isDatatype(d)) return 1;
  const auto slot = static_cast<std::size_t>(d);
  if (slot < s.componentCounts.size() && s.componentCounts[slot] >= kMaxComponents) return 1;
  if (ktsFindComponent(d, name) != -1) return 1;

  const int32_t n = appendComponent(d, std::string_view(name));
  report(index, n - 1);
  return 0;
}

int32_t ktsOpenComponent(const char* name) {
  ktsTrace("ktsOpenComponent(name == %s)\n", name);
  ktsModel.catalogue.currentComponent = ktsFindComponent(ktsModel.catalogue.currentDatatype, name);
  if (ktsModel.catalogue.currentComponent == -1) return 1;
  ktsTrace("ktsOpenComponent()\n");
  return 0;
}

void ktsCloseComponent() {
  ktsTrace("ktsCloseComponent(enter)\n");
  ktsModel.catalogue.currentComponent = -1;
  ktsTrace("ktsCloseComponent(exit)\n");
}

ktsDataKey32 ktsOpenTriple() {
  const ktsCatalogue& s = ktsModel.catalogue;
  return {s.currentDatatype, s.currentRequest, s.currentComponent};
}

int32_t ktsDatatypeCount() { return ktsModel.catalogue.datatypeCount; }

namespace {

int32_t countOf(const std::vector<int32_t>& counts, int32_t d) {
  const auto slot = static_cast<std::size_t>(d);
  return isDatatype(d) && slot < counts.size() ? counts[slot] : 0;
}

}  // namespace

int32_t ktsRequestCount(int32_t datatype) {
  return countOf(ktsModel.catalogue.requestCounts, datatype);
}

int32_t ktsComponentCount(int32_t datatype) {
  return countOf(ktsModel.catalogue.componentCounts, datatype);
}

const ktsNameTable& ktsDatatypeNames() { return ktsModel.catalogue.datatypeNames; }

namespace {

const ktsNameTable& namesOf(const std::vector<ktsNameTable>& lists, int32_t d) {
  static const ktsNameTable kNone;
  const auto slot = static_cast<std::size_t>(d);
  return isDatatype(d) && slot < lists.size() ? lists[slot] : kNone;
}

}  // namespace

const ktsNameTable& ktsRequestNames(int32_t datatype) {
  return namesOf(ktsModel.catalogue.requestNames, datatype);
}

const ktsNameTable& ktsComponentNames(int32_t datatype) {
  return namesOf(ktsModel.catalogue.componentNames, datatype);
}

const char* ktsDatatypeLabel(int32_t datatype) {
  return ktsModel.catalogue.datatypeLabels[datatype];
}

// Only for a request the catalogue holds.
ktsElementType ktsElementTypeOf(int32_t datatype, int32_t request) {
  const ktsCatalogue& s = ktsModel.catalogue;
  return {s.elementSizes[datatype][request], s.floatFlags[datatype][request]};
}

void ktsSetElementType(int32_t datatype, int32_t request, ktsElementType type) {
  ktsCatalogue& s = ktsModel.catalogue;
  s.elementSizes[datatype][request] = type.size;
  s.floatFlags[datatype][request] = type.floatFlag;
}

// The name memos stay (ktsNameLookup::reset). The text lists of datatypes,
// requests and components and componentTextsB are never filled, so they stay
// empty without a reset.
void ktsCatalogue::reset() {
  datatypeCount = 0;
  datatypeNames.clear();
  requestCounts.clear();
  componentCounts.clear();
  requestNames.clear();
  componentNames.clear();
  elementSizes = nullptr;
  floatFlags = nullptr;
  datatypeLabels = nullptr;
  elementSizesCapacity = 0;
  floatFlagsCapacity = 0;
  datatypeLabelsCapacity = 0;
  elementSizeCapacities.clear();
  floatFlagCapacities.clear();
  currentDatatype = -1;
  currentRequest = -1;
  currentComponent = -1;
  lookup.reset();
  defaultElementSize = 8;

  datatypeTextsA.clear();
  datatypeTextsB.clear();
  datatypeTextsC.clear();
  datatypeNumbersA.clear();
  datatypeNumbersB.clear();
  requestIds.clear();
  requestTextsA.clear();
  requestTextsB.clear();
  componentTextsA.clear();
  componentReferences.clear();
  treeKeyList.clear();
}

void ktsCatalogue::releaseTables() {
  for (int32_t d = 0; d < datatypeCount; ++d) {
    if (datatypeLabels) std::free(datatypeLabels[d]);
    const auto slot = static_cast<std::size_t>(d);
    if (elementSizes && slot < elementSizeCapacities.size()) {
      ktsReleaseTableWithin(elementSizes[d], 4, elementSizeCapacities[slot]);
    }
    if (floatFlags && slot < floatFlagCapacities.size()) {
      ktsReleaseTableWithin(floatFlags[d], 4, floatFlagCapacities[slot]);
    }
  }
  std::free(datatypeLabels);
  std::free(elementSizes);
  std::free(floatFlags);
  datatypeLabels = nullptr;
  elementSizes = nullptr;
  floatFlags = nullptr;
}

}  // namespace kts
}  // namespace qsn
