// Internal header of the result model: the subcase list, the catalogue of
// datatypes, requests and components, and the data vectors with their store;
// the model's part of the process-wide record. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/core.h"
#include "model/data_store.h"
#include "model/name_lookup.h"

namespace qsn {
namespace kts {

// Name index of the subcase list: every stored name, with the suffix that a
// repeat of it tries first. Between two clears the list only grows, so once
// "<name> (k)" is taken it stays taken: the search for a free suffix goes on
// from where the last one for the same name ended.
struct ktsSubcaseNameIndex {
  std::unordered_map<std::string, int32_t> nextSuffix;
  std::size_t covered = 0;  // entries of subcaseNames held, from the first

  void clear() {
    nextSuffix.clear();
    covered = 0;
  }
};

// The subcase list of the output file: it outlives every subcase, and is
// emptied when a file is opened and when it is closed.
struct ktsSubcaseList {
  int32_t subcaseCount = 0;
  ktsTextList subcaseNames;
  ktsSubcaseNameIndex subcaseNameIndex;
  std::vector<ktsTextList> subcaseTextLists;

  void clear() {
    subcaseCount = 0;
    subcaseNames.clear();
    subcaseNameIndex.clear();
    subcaseTextLists.clear();
  }
};

// The catalogue of the subcase: datatypes, their requests and components,
// the element type of each request, the open triple and the lookup's memos.
// Each per-datatype list (counts, name lists, capacities, the lookup's last
// series) takes its entry when the datatype is created.
struct ktsCatalogue {
  int32_t datatypeCount = 0;
  ktsNameTable datatypeNames;
  std::vector<int32_t> requestCounts;
  std::vector<int32_t> componentCounts;
  std::vector<ktsNameTable> requestNames;    // per datatype
  std::vector<ktsNameTable> componentNames;  // per datatype
  // Tables via ktsRealloc, per datatype; each datatype's per-request array
  // via ktsGrowTableWithin.
  int32_t** elementSizes = nullptr;
  int32_t** floatFlags = nullptr;
  char** datatypeLabels = nullptr;   // table via ktsRealloc: per datatype, absent labels
  // Capacities in entries of the blocks above, kept with them: the three
  // tables, and per datatype its two per-request arrays.
  int32_t elementSizesCapacity = 0;
  int32_t floatFlagsCapacity = 0;
  int32_t datatypeLabelsCapacity = 0;
  std::vector<int32_t> elementSizeCapacities;
  std::vector<int32_t> floatFlagCapacities;
  int32_t currentDatatype = 0;
  int32_t currentRequest = 0;
  int32_t currentComponent = 0;
  ktsNameLookup lookup;
  int32_t defaultElementSize = 0;  // of a new request; the file header carries it

  // --- per-entity fields nothing in the library fills
  // The format has a slot for each of these (texts A, B and C of a datatype,
  // its two numbers, the texts of requests and components), and the tree
  // section writes them empty or with their default numbers. They keep
  // their letters because no meaning is known for them; a field here is the
  // one place a future writer of such texts would fill.
  ktsTextList datatypeTextsA;
  ktsTextList datatypeTextsB;
  ktsTextList datatypeTextsC;
  std::vector<int32_t> datatypeNumbersA;
  std::vector<int32_t> datatypeNumbersB;
  std::vector<ktsTextList> datatypeTextLists;
  std::vector<std::vector<int32_t>> requestIds;
  std::vector<ktsTextList> requestTextsA;
  std::vector<ktsTextList> requestTextsB;
  std::vector<std::vector<ktsTextList>> requestTextLists;
  std::vector<ktsTextList> componentTextsA;
  std::vector<ktsTextList> componentTextsB;
  std::vector<std::vector<ktsTextList>> componentTextLists;
  std::map<ktsDataKey, ktsDataKey> componentReferences;
  std::vector<ktsDataKey> treeKeyList;

  // An empty catalogue for the next subcase, nothing open. The three tables
  // are set to null, not freed: releaseTables frees them first.
  void reset();
  // Frees the three tables and what they hold.
  void releaseTables();
};

// The series of the subcase and their totals.
struct ktsSeriesStore {
  int32_t initialReserve = 0;  // the least room a new series gets, in values
  ktsArena subcaseArena;       // before dataStore: its series live in it
  ktsDataStore dataStore;
  int32_t largestDataCount = 0;
  int64_t storedValueCount = 0;    // values held by all series of the subcase
  int64_t reservedValueCount = 0;  // room of all series of the subcase, in values

  // Destroys the series and empties the store. Its series blocks, vector
  // objects and small arrays are the only blocks of the subcase arena:
  // those go back with the arena's chunks at once, rather than one by one
  // (a subcase of many short series has hundreds of thousands); a vector
  // with a block of its own is destroyed. The arena keeps one chunk for the
  // next subcase.
  void clearSeries();
  // Opens the arena and sets the least room, at the start of a Writer.
  void open();
  // The largest count of a new subcase; the series and the totals go with
  // clearSeries.
  void resetCounts() { largestDataCount = 0; }
};

// The model's member of the record (ktsState): the subcase list, which
// belongs to the file, and the catalogue and the store of one subcase.
struct ktsModelState {
  ktsSubcaseList subcases;
  ktsCatalogue catalogue;
  ktsSeriesStore store;
};

// Assembled into the record by the layers above, like ktsCore.
extern ktsModelState& ktsModel;

// Memory for the data store's vector objects: from the subcase arena while
// it is open and the block fits one of its blocks, else from the heap. The
// first throws std::bad_alloc when no memory can be had. Inline: used for
// every series.
inline void* ktsStoreAllocate(std::size_t bytes) {
  ktsArena& arena = ktsModel.store.subcaseArena;
  if (arena.isOpen() && bytes <= ktsArena::kLargestBlock) {
    if (void* const block = arena.allocate(bytes)) return block;
  }
  return ::operator new(bytes);
}

inline void ktsStoreRelease(void* block) noexcept {
  ktsArena& arena = ktsModel.store.subcaseArena;
  if (arena.contains(block)) {
    arena.release(block);
  } else {
    ::operator delete(block);
  }
}

// --- subcase list
// 0: stored (a taken name gets the suffix " (k)"); 1: the name to store
// would be longer than 65,535 bytes.
int32_t ktsCreateSubcase(const char* name, int32_t* index = nullptr);

// --- catalogue
// Create routines: 0 created (index, if given, receives the new index); 1
// the name is taken, no datatype is open (requests, components), or the
// subcase holds 65,536 datatypes / the datatype 65,536 components. Open
// routines: 0 opened; 1 not found (or, for datatypes, one is already open).
int32_t ktsCreateDatatype(const char* name, int32_t* index = nullptr);
int32_t ktsOpenDatatype(const char* name);
void ktsCloseDatatype();
int32_t ktsCreateRequest(const char* name, int32_t* index = nullptr);
int32_t ktsOpenRequest(const char* name);
void ktsCloseRequest();
int32_t ktsCreateComponent(const char* name, int32_t* index = nullptr);
int32_t ktsOpenComponent(const char* name);
void ktsCloseComponent();
// The indices of the datatype, request and component named, as the three
// find routines would give them for the same bytes: all, when the catalogue
// holds the three names; newRequest, when it holds the datatype and the
// component but not the request (triple.request is then -1), nextRequest
// when moreover the request name lies past the last one in the order the
// datatype's request names keep; none otherwise. Touches nothing but the
// lookup memos (a name holding a NUL byte is never found). Inline, the
// facade's lookup of every series: what was found last first, the datatype
// of the last series, then that datatype's request and its next component.
// The caller hands the catalogue (ktsModel.catalogue), which the writer
// addresses without the reference; requests receives the datatype's request
// names unless none is found, for ktsAppendRequest.
inline ktsTripleFound ktsFindTriple(ktsCatalogue& s, std::string_view datatype,
                                    std::string_view request, std::string_view component,
                                    ktsDataKey32& triple, ktsNameTable*& requests) {
  ktsNameLookup& memos = s.lookup;
  int32_t d = memos.lastDatatype;
  if (!s.datatypeNames.holds(static_cast<std::size_t>(d), datatype.data(), datatype.size())) {
    d = ktsSearchDatatype(datatype);
    if (d < 0) return ktsTripleFound::none;
  }
  // A datatype the catalogue holds has its entry in each per-datatype list.
  const auto slot = static_cast<std::size_t>(d);
  ktsSeriesMemo& last = memos.lastSeries[slot];
  ktsNameTable& requestNames = s.requestNames[slot];
  int32_t k = ktsRecallComponent(s.componentNames[slot], last.component, component);
  int32_t r = ktsRecallRequest(requestNames, last.request, request);
  // A search tells the rest; a name it does not find is new, but not known
  // to lie past the last.
  if (r == ktsNameTable::kUnknown) {
    r = ktsSearchRequest(d, request);
    if (r < 0) r = ktsNameTable::kUnknown;
  }
  if (k < 0) k = ktsSearchComponent(d, component);
  if (k < 0) return ktsTripleFound::none;
  requests = &requestNames;
  if (r >= 0) {
    last = ktsSeriesMemo{r, k};
    triple = ktsDataKey32{d, r, k};
    return ktsTripleFound::all;
  }
  // A new request comes next as the one after the last.
  last = ktsSeriesMemo{static_cast<int32_t>(requestNames.size()), k};
  triple = ktsDataKey32{d, -1, k};
  return r == ktsNameTable::kPast ? ktsTripleFound::nextRequest : ktsTripleFound::newRequest;
}
// The rare paths of ktsAppendRequest, out of line: a name list that cannot
// grow (out of memory ends the process, as a list that cannot grow to n
// entries does: "ktsRealloc", n, 32), and both per-request arrays of a
// datatype grown to n entries, the new ones of the defaults, through
// ktsGrowTableWithin and its trace lines.
KTS_NORETURN void ktsNameListFull(const ktsNameTable& names);
void ktsGrowRequestArrays(int32_t datatype, int32_t n);
// The step of ktsCreateRequest after its checks, for a name known to be new
// in datatype, of known length and without a NUL byte: the name appended,
// with the default element size and the float flag; its index. Nothing is
// opened. past: the name lies past the last request name, in the order the
// datatype's names keep (ktsTripleFound::nextRequest); traced: the trace
// log is on (the facade's shortcut runs only while it is off). s is the
// catalogue, as for ktsFindTriple, and names the datatype's request names.
// Inline: the path of every new request the facade makes.
inline int32_t ktsAppendRequest(ktsCatalogue& s, ktsNameTable& names, int32_t datatype,
                                const char* name, std::size_t length, bool past, bool traced) {
  const auto slot = static_cast<std::size_t>(datatype);
  const int32_t n = ++s.requestCounts[slot];
  const std::string_view text(name, length);
  if (!(past ? names.appendPast(text) : names.append(text))) ktsNameListFull(names);
  // Within the room of both arrays, ktsGrowTableWithin would only write its
  // trace lines. An array has room only once it is made.
  if (n <= s.elementSizeCapacities[slot] && n <= s.floatFlagCapacities[slot] && !traced) {
    s.elementSizes[datatype][n - 1] = s.defaultElementSize;
    s.floatFlags[datatype][n - 1] = 1;
  } else {
    ktsGrowRequestArrays(datatype, n);
  }
  return n - 1;
}

// --- data vectors and store
// The series of the triple as the store keeps it (ktsSeriesView, in
// data_store.h).
ktsSeriesView ktsFindSeries(int32_t datatype, int32_t request, int32_t component);
// The series of one datatype as the tree writer visits them, request after
// request from 0 and each one's components in turn: next(k) answers as
// ktsFindSeries does for component k of the walk's request, request 0 at
// first and the next one after each nextRequest, for components asked in
// ascending order, each once, below 32,768 (the key's 16 bits keep their
// order up to there). Made after the store's key order is restored, and
// valid while the store does not change.
// kRuns: the datatype's table holds runs (ktsHoldsRuns); a walk of a table
// without runs has no run to look for.
template <bool kRuns>
class ktsSeriesWalk {
 public:
  explicit ktsSeriesWalk(int32_t datatype);
  ktsSeriesView next(int32_t component) {
    if constexpr (kRuns) {
      return walk_.seriesOf(component);
    } else {
      return ktsViewSeries(walk_.seriesOf(component));
    }
  }
  void nextRequest() { walk_.nextRequest(); }

 private:
  std::conditional_t<kRuns, ktsDataTable::RunWalk, ktsDataTable::Walk> walk_;
};
// Whether the store keeps series of datatype as runs.
bool ktsHoldsRuns(int32_t datatype);
// A new, empty vector of the request's element type; null when its element
// size and float flag name none. The caller owns it.
ktsVector* ktsNewDataVector(int32_t datatype, int32_t request);
// The triple's vector, made and stored when create is non-zero; null when
// there is none (or none can be made). The store keeps ownership.
ktsVector* ktsGetDataVector(int32_t datatype, int32_t request, int32_t component,
                            unsigned char create);
// Appends length values to the open triple's vector. 1, storing nothing,
// when length is negative, no component is open, no vector can be made, or
// the vector would hold more than 2,147,483,647 values.
int32_t ktsAddValues(const void* values, int32_t length);
// ktsAddValues for the triple given, without opening it and without the
// trace lines, for the facade while the trace log is off: the result, the
// store and its totals as ktsAddValues gives and leaves them with the
// triple open.
int32_t ktsAddTripleValues(const ktsDataKey32& triple, const void* values, int32_t length);
// ktsAddNewRequestValues, its form for a new request, is inline in
// short_series.h.
// Destroys the triple's vector, if any, and removes its entry.
void ktsFreeDataVector(int32_t datatype, int32_t request, int32_t component);
// What the store holds for the subcase, from its own accounting: its
// series, the values they hold and their room, the bytes of its tables
// (series apart), the longest series so far and the least room a new
// series gets.
struct ktsStoreUsage {
  std::size_t series = 0;
  int64_t storedValues = 0;
  int64_t reservedValues = 0;
  std::size_t tableBytes = 0;
  int32_t largestCount = 0;
  int32_t leastRoom = 0;
};
ktsStoreUsage ktsMeasureStore();
// The series stored under the triple as the store keeps it (0 for none),
// and every series in key order.
ktsSeriesRef ktsStoredSeries(int32_t datatype, int32_t request, int32_t component);
std::vector<std::pair<ktsDataKey, ktsSeriesRef>> ktsStoredSeriesInOrder();
// Stores vector as the triple's series, replacing and destroying the one
// there; the store owns it from then on.
void ktsPutDataVector(int32_t datatype, int32_t request, int32_t component, ktsVectorPtr& vector);
// Whether memory lies in the subcase arena, where short series are cut.
bool ktsInSubcaseArena(const void* memory);

// --- what the subcase list and the catalogue hold, for the checks
int32_t ktsSubcaseCount();
const ktsTextList& ktsSubcaseNames();
// The open datatype, request and component (-1 for none).
ktsDataKey32 ktsOpenTriple();
int32_t ktsDatatypeCount();
// Of datatype d: 0 for one the catalogue does not hold.
int32_t ktsRequestCount(int32_t datatype);
int32_t ktsComponentCount(int32_t datatype);
// The names of a level in their order: the datatypes, and the requests and
// components of datatype d (none for a datatype it does not hold).
const ktsNameTable& ktsDatatypeNames();
const ktsNameTable& ktsRequestNames(int32_t datatype);
const ktsNameTable& ktsComponentNames(int32_t datatype);
// The label of datatype d, null for none; only for one the catalogue holds.
const char* ktsDatatypeLabel(int32_t datatype);
// The element size and float flag a request's series are made with. The
// setter puts any pair in its place, also one that names no element type.
struct ktsElementType {
  int32_t size;
  int32_t floatFlag;
};
ktsElementType ktsElementTypeOf(int32_t datatype, int32_t request);
void ktsSetElementType(int32_t datatype, int32_t request, ktsElementType type);

}  // namespace kts
}  // namespace qsn
