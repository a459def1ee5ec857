// The data store: one series per (datatype, request, component) of the
// subcase, made on first use and appended to in call order: a block of the
// subcase arena while it is short, a vector once it is long or a routine
// asks for one.
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "core/bytes.h"
#include "model/data_vector.h"
#include "model/model.h"
#include "model/short_series.h"

namespace qsn {
namespace kts {

namespace short_series {

KTS_NOINLINE void trimVector(ktsSeriesRef series) {
  ktsStoreVector* const vector = static_cast<ktsStoreVector*>(ktsVectorOf(series));
  const std::size_t capacity = vector->Capacity();
  vector->Trim();
  ktsModel.store.reservedValueCount -= static_cast<int64_t>(capacity - vector->Capacity());
}

}  // namespace short_series

namespace {

using short_series::blockBytes;
using short_series::fillBlock;
using short_series::hasRequest;
using short_series::isElementType;
using short_series::kBlockHeader;
using short_series::makeKey;
using short_series::noteCount;
using short_series::placeBlock;
using short_series::reservation;
using short_series::trimNewest;
using short_series::valuesOf;

// A data block's count is a signed 32-bit number: no vector may hold more.
constexpr int64_t kMaxVectorCount = std::numeric_limits<int32_t>::max();

// Every vector in the store was made by newStoreVector.
ktsStoreVector* storeVector(ktsVector* vector) { return static_cast<ktsStoreVector*>(vector); }

// A vector owned by the caller is made with new; one for the store is cut
// from the subcase arena, and so are its small value arrays (pooled). A
// pooled vector gets room for `room` values behind its object, in the same
// block, when the two fit one block of the arena; otherwise the object
// alone (the caller's Reserve then gives it room as before).
template <class T>
ktsStoreVector* make(bool pooled, std::size_t room) {
  using Pooled = ktsVectorImpl<T, true>;
  static_assert(alignof(Pooled) <= ktsArena::kAlignment,
                "arena blocks are not aligned for the vector");
  static_assert(sizeof(Pooled) % alignof(T) == 0, "the values behind the object are misaligned");
  try {
    if (!pooled) return new ktsVectorImpl<T>();
    ktsArena& arena = ktsModel.store.subcaseArena;
    const std::size_t mostRoom = (ktsArena::kLargestBlock - sizeof(Pooled)) / sizeof(T);
    if (room != 0 && room <= mostRoom && arena.isOpen()) {
      if (void* const block = arena.allocate(sizeof(Pooled) + room * sizeof(T))) {
        return new (block) Pooled(typename Pooled::Placed{}, room);
      }
    }
    return new (ktsStoreAllocate(sizeof(Pooled))) Pooled();
  } catch (const std::bad_alloc&) {
    ktsOutOfMemory("ktsGetDataVector", 0, 0);
  }
}

// (element size, float flag) -> element type; the same pairs stand in the
// file's data blocks. Null for a pair that names none.
ktsStoreVector* makeOfType(int32_t size, int32_t floatFlag, bool pooled, std::size_t room) {
  if (floatFlag != 0) {
    if (size == 4) return make<float>(pooled, room);
    if (size == 8) return make<double>(pooled, room);
    return nullptr;
  }
  if (size == 1) return make<unsigned char>(pooled, room);
  if (size == 2) return make<short>(pooled, room);
  if (size == 4) return make<int>(pooled, room);
  return nullptr;
}

ktsStoreVector* newStoreVector(int32_t datatype, int32_t request, bool pooled, std::size_t room) {
  if (!hasRequest(datatype, request)) return nullptr;
  const ktsCatalogue& c = ktsModel.catalogue;
  return makeOfType(c.elementSizes[datatype][request], c.floatFlags[datatype][request], pooled,
                    room);
}

// x / elementSize for a block's element size (1, 2, 4 or 8: the element
// types' sizes), as a shift: a division costs more than the rest of a
// short series' append.
std::size_t perElement(std::size_t x, std::size_t elementSize) {
  const unsigned shift = elementSize == 8 ? 3 : elementSize == 4 ? 2 : elementSize == 2 ? 1 : 0;
  return x >> shift;
}

// The most values of elementSize a block of the arena holds.
std::size_t mostBlockValues(std::size_t elementSize) {
  return perElement(ktsArena::kLargestBlock - kBlockHeader, elementSize);
}

// A new block with room for room values of the type; null when it is not
// to be had from the arena (a vector is made instead). room is a count of
// 32 bits: its bytes cannot overflow.
ktsSeriesBlock* newBlock(int32_t size, int32_t floatFlag, std::size_t room) {
  ktsArena& arena = ktsModel.store.subcaseArena;
  const std::size_t bytes = blockBytes(room, static_cast<std::size_t>(size));
  if (!arena.isOpen() || bytes > ktsArena::kLargestBlock) return nullptr;
  void* const memory = arena.allocate(bytes);
  return memory ? placeBlock(memory, size, floatFlag, room) : nullptr;
}

// A store vector of the block's series, values and room alike, in its place
// in the store; the block goes back to the arena. The totals do not change.
ktsStoreVector* makeVectorOf(const ktsDataKey& key, ktsSeriesBlock* block) {
  const std::size_t room = block->capacity;
  ktsStoreVector* const made = makeOfType(block->elementSize, block->floatFlag, true, room);
  made->Reserve(room);
  const char* const first = static_cast<const char*>(valuesOf(block));
  made->Insert(first, first + std::size_t{block->count} * block->elementSize);
  ktsModel.store.dataStore.reseat(key, ktsRefOf(static_cast<ktsVector*>(made)));
  ktsModel.store.subcaseArena.release(block);
  return made;
}

// Stores a new series under key: past, the key isPastNewest.
KTS_INLINE void storeNew(const ktsDataKey& key, ktsSeriesRef series, bool past) {
  try {
    if (past) {
      ktsModel.store.dataStore.appendPast(key, series);
    } else {
      ktsModel.store.dataStore.put(key, series);
    }
  } catch (const std::bad_alloc&) {
    ktsOutOfMemory("ktsGetDataVector", 0, 0);
  }
}

// A new series as a vector, with room for room values, where no block
// holds them.
ktsSeriesRef newVectorSeries(const ktsDataKey& key, int32_t size, int32_t floatFlag,
                             std::size_t room, bool past) {
  ktsVectorPtr vector(makeOfType(size, floatFlag, true, room));
  storeNew(key, ktsRefOf(vector.get()), past);
  ktsStoreVector* const made = storeVector(vector.release());
  made->Reserve(room);
  ktsModel.store.reservedValueCount += static_cast<int64_t>(made->Capacity());
  return ktsRefOf(static_cast<ktsVector*>(made));
}

// Appends count values of the block's type to it: in its place while the
// arena lets it grow there, else in a new block. False, touching nothing,
// when no block holds them: the series is then to become a vector.
bool appendToBlock(const ktsDataKey& key, ktsSeriesBlock*& block, const void* values,
                   std::size_t count) {
  const std::size_t size = block->elementSize;
  const std::size_t held = block->count;
  const std::size_t capacity = block->capacity;
  const std::size_t needed = held + count;
  if (needed > capacity) {
    // Growth as a vector's: at least half the capacity more.
    const std::size_t most = mostBlockValues(size);
    if (needed > most) return false;
    const std::size_t wider = std::min(capacity + capacity / 2, most);
    const std::size_t grown = std::max(needed, wider);
    ktsArena& arena = ktsModel.store.subcaseArena;
    if (!arena.extend(block, blockBytes(capacity, size), blockBytes(grown, size))) {
      void* const memory = arena.allocate(blockBytes(grown, size));
      if (!memory) return false;
      std::memcpy(memory, block, blockBytes(held, size));
      arena.release(block);
      block = static_cast<ktsSeriesBlock*>(memory);
      ktsModel.store.dataStore.reseat(key, ktsRefOf(block));
    }
    block->capacity = static_cast<uint16_t>(grown);
    ktsModel.store.reservedValueCount += static_cast<int64_t>(grown - capacity);
  }
  if (count != 0) {
    ktsCopyBytes(static_cast<char*>(valuesOf(block)) + held * size, values, count * size);
  }
  block->count = static_cast<uint32_t>(needed);
  return true;
}

// Appends bytes of values to the series stored under key (length values
// of the request's element type, whose size may since differ from the
// series'); 0, or 1 when the series would hold more than a vector may.
int32_t appendValues(const ktsDataKey& key, ktsSeriesRef series, const void* values,
                     int32_t length, int64_t bytes) {
  ktsSeriesStore& s = ktsModel.store;
  int64_t count = 0;
  if (ktsIsBlock(series)) {
    ktsSeriesBlock* block = ktsBlockOf(series);
    const int64_t held = block->count;
    if (held + length > kMaxVectorCount) return 1;
    // Whole values of the series' type, as a vector's Insert takes them.
    const auto adding = bytes >= 0 ? perElement(static_cast<std::size_t>(bytes), block->elementSize)
                                   : static_cast<std::size_t>(bytes / block->elementSize);
    if (appendToBlock(key, block, values, adding)) {
      count = block->count;
      s.storedValueCount += count - held;
    } else {
      series = ktsRefOf(static_cast<ktsVector*>(makeVectorOf(key, block)));
    }
  }
  if (!ktsIsBlock(series)) {
    ktsStoreVector* const stored = storeVector(ktsVectorOf(series));
    const int64_t held = static_cast<int64_t>(stored->Count());
    if (held + length > kMaxVectorCount) return 1;
    const std::size_t capacity = stored->Capacity();
    stored->Insert(values, static_cast<const char*>(values) + bytes);
    count = static_cast<int64_t>(stored->Count());
    s.storedValueCount += count - held;
    s.reservedValueCount += static_cast<int64_t>(stored->Capacity() - capacity);
  }
  noteCount(count);
  return 0;
}

// A new series of the triple with its first length values for ktsAddValues:
// a block with the room of reservation(), or a vector where no block holds
// that room; 1, making none, when the request names no element type. past:
// the key isPastNewest.
int32_t addToNewSeries(const ktsDataKey& key, int32_t datatype, int32_t request, bool past,
                       const void* values, int32_t length) {
  if (!hasRequest(datatype, request)) return 1;
  const int32_t size = ktsModel.catalogue.elementSizes[datatype][request];
  const int32_t floatFlag = ktsModel.catalogue.floatFlags[datatype][request];
  if (!isElementType(size, floatFlag)) return 1;
  trimNewest();
  const std::size_t room = reservation();
  const int64_t bytes = int64_t{size} * length;
  ktsSeriesBlock* const block = newBlock(size, floatFlag, room);
  if (!block) {
    return appendValues(key, newVectorSeries(key, size, floatFlag, room, past), values, length,
                        bytes);
  }
  storeNew(key, ktsRefOf(block), past);
  ktsModel.store.reservedValueCount += static_cast<int64_t>(room);
  if (static_cast<std::size_t>(length) > room) {
    return appendValues(key, ktsRefOf(block), values, length, bytes);
  }
  fillBlock(block, values, length);
  return 0;
}

}  // namespace

ktsSeriesView ktsViewVectorSeries(ktsSeriesRef series) {
  if (!series) return {};
  ktsStoreVector* const vector = storeVector(ktsVectorOf(series));
  return {true, vector->Data(), vector->Count(), vector->Capacity()};
}

ktsSeriesView ktsFindSeries(int32_t datatype, int32_t request, int32_t component) {
  return ktsModel.store.dataStore.view(makeKey(datatype, request, component));
}

namespace {

// The walk of datatype's table from its first key: of a table with runs, or
// of one without.
template <bool kRuns>
auto walkOf(int32_t datatype) {
  const ktsDataKey first = makeKey(datatype, 0, 0);
  if constexpr (kRuns) {
    return ktsModel.store.dataStore.runWalkFrom(first);
  } else {
    return ktsModel.store.dataStore.walkFrom(first);
  }
}

}  // namespace

template <bool kRuns>
ktsSeriesWalk<kRuns>::ktsSeriesWalk(int32_t datatype) : walk_(walkOf<kRuns>(datatype)) {}

template class ktsSeriesWalk<false>;
template class ktsSeriesWalk<true>;

bool ktsHoldsRuns(int32_t datatype) {
  return ktsModel.store.dataStore.holdsRuns(static_cast<int16_t>(datatype));
}

ktsVector* ktsNewDataVector(int32_t datatype, int32_t request) {
  return newStoreVector(datatype, request, false, 0);
}

// A series kept as a block becomes a vector here, once: the vector handed
// out stays the series' until it is freed.
ktsVector* ktsGetDataVector(int32_t datatype, int32_t request, int32_t component,
                            unsigned char create) {
  ktsDataStore& store = ktsModel.store.dataStore;
  const ktsDataKey key = makeKey(datatype, request, component);
  if (const ktsSeriesRef found = store.find(key)) {
    if (!ktsIsBlock(found)) return ktsVectorOf(found);
    return makeVectorOf(key, ktsBlockOf(found));
  }
  if (!create) return nullptr;

  // The new vector's array is cut after its object, so that the next
  // series can trim it as trimNewest trims this one's predecessor.
  trimNewest();
  const std::size_t room = reservation();
  ktsStoreVector* const made = newStoreVector(datatype, request, true, room);
  if (!made) return nullptr;
  ktsVectorPtr vector(made);
  try {
    store.put(key, vector);
  } catch (const std::bad_alloc&) {
    ktsOutOfMemory("ktsGetDataVector", 0, 0);
  }
  made->Reserve(room);
  ktsModel.store.reservedValueCount += static_cast<int64_t>(made->Capacity());
  return made;
}

// ktsAddTripleValues past its checks and its common case.
KTS_NOINLINE int32_t short_series::addValues(const ktsDataKey32& triple, const void* values,
                                             int32_t length) {
  const int32_t d = triple.datatype;
  const int32_t r = triple.request;
  const ktsDataKey key = makeKey(d, r, triple.component);
  ktsDataStore& store = ktsModel.store.dataStore;
  // A key past the last one stored has no series yet: no lookup.
  const bool past = store.isPastNewest(key);
  const ktsSeriesRef series = past ? 0 : store.find(key);
  if (!series) return addToNewSeries(key, d, r, past, values, length);
  return appendValues(key, series, values, length,
                      int64_t{ktsModel.catalogue.elementSizes[d][r]} * length);
}

int32_t ktsAddTripleValues(const ktsDataKey32& triple, const void* values, int32_t length) {
  if (length < 0 || triple.component < 0) return 1;
  const ktsDataKey key = makeKey(triple.datatype, triple.request, triple.component);
  if (short_series::add<false>(key, triple.datatype, triple.request, values, length)) return 0;
  return short_series::addValues(triple, values, length);
}

int32_t ktsAddValues(const void* values, int32_t length) {
  ktsTrace("ktsAddValues(length == %ld)\n", static_cast<long>(length));
  const ktsCatalogue& c = ktsModel.catalogue;
  const ktsDataKey32 open{c.currentDatatype, c.currentRequest, c.currentComponent};
  if (ktsAddTripleValues(open, values, length) != 0) return 1;
  ktsTrace("ktsAddValues(exit)\n");
  return 0;
}

void ktsFreeDataVector(int32_t datatype, int32_t request, int32_t component) {
  const ktsSeriesRef found = ktsModel.store.dataStore.take(makeKey(datatype, request, component));
  if (!found) return;
  const ktsSeriesView view = ktsViewSeries(found);
  ktsModel.store.storedValueCount -= static_cast<int64_t>(view.count);
  ktsModel.store.reservedValueCount -= static_cast<int64_t>(view.capacity);
  ktsDestroySeries(found);
}

ktsStoreUsage ktsMeasureStore() {
  const ktsSeriesStore& s = ktsModel.store;
  return {s.dataStore.size(),       s.storedValueCount, s.reservedValueCount,
          s.dataStore.tableBytes(), s.largestDataCount, s.initialReserve};
}

ktsSeriesRef ktsStoredSeries(int32_t datatype, int32_t request, int32_t component) {
  return ktsModel.store.dataStore.find(makeKey(datatype, request, component));
}

std::vector<std::pair<ktsDataKey, ktsSeriesRef>> ktsStoredSeriesInOrder() {
  return ktsModel.store.dataStore.ordered();
}

void ktsPutDataVector(int32_t datatype, int32_t request, int32_t component, ktsVectorPtr& vector) {
  ktsModel.store.dataStore.put(makeKey(datatype, request, component), vector);
}

bool ktsInSubcaseArena(const void* memory) { return ktsModel.store.subcaseArena.contains(memory); }

void ktsSeriesStore::clearSeries() {
  dataStore.clear(ktsSeriesInArena);
  storedValueCount = 0;
  reservedValueCount = 0;
  subcaseArena.releaseAll(true);
}

void ktsSeriesStore::open() {
  subcaseArena.open();
  initialReserve = 32;
}

}  // namespace kts
}  // namespace qsn
