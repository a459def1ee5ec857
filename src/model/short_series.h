// Internal header of the data store: a new short series stored inline, for
// the Writer, which adds one per call, and for the store's routines; the
// helpers it shares with them. Everything else of the store stays in
// data_store.cpp. Not installed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/bytes.h"
#include "model/model.h"

namespace qsn {
namespace kts {
namespace short_series {

// Whether the request exists and names its element type.
inline bool hasRequest(int32_t datatype, int32_t request) {
  const ktsCatalogue& s = ktsModel.catalogue;
  return datatype >= 0 && datatype < s.datatypeCount && s.elementSizes && s.floatFlags &&
         request >= 0 && request < s.requestCounts[datatype] && s.elementSizes[datatype] &&
         s.floatFlags[datatype];
}

// Room for a new series. Reserving as much as the longest series so far
// allocates series of similar length once; the reservation is taken only
// while the unused room of the subcase, this reservation included, stays
// within the values held, so one long series followed by many short ones
// cannot multiply memory by the long one's length.
inline std::size_t reservation() {
  const ktsSeriesStore& s = ktsModel.store;
  // Never negative: 0 until open() sets it, and nothing else does.
  const int64_t least = s.initialReserve;
  const int64_t largest = std::max<int64_t>(least, s.largestDataCount);
  const int64_t unused = s.reservedValueCount - s.storedValueCount;
  return static_cast<std::size_t>(unused + largest <= s.storedValueCount ? largest : least);
}

inline ktsDataKey makeKey(int32_t datatype, int32_t request, int32_t component) {
  return ktsDataKey{static_cast<int16_t>(datatype), request, static_cast<int16_t>(component)};
}

// --- series blocks
constexpr std::size_t kBlockHeader = sizeof(ktsSeriesBlock);
static_assert(kBlockHeader % ktsArena::kAlignment == 0, "the values behind the header are misaligned");
static_assert((ktsArena::kLargestBlock - kBlockHeader) <= UINT16_MAX,
              "a block's room does not fit its header");

inline void* valuesOf(ktsSeriesBlock* block) { return block + 1; }

inline std::size_t blockBytes(std::size_t capacity, std::size_t elementSize) {
  return kBlockHeader + capacity * elementSize;
}

inline bool isElementType(int32_t size, int32_t floatFlag) {
  return floatFlag != 0 ? size == 4 || size == 8 : size == 1 || size == 2 || size == 4;
}

// An empty block with room for room values of the type, in memory.
inline ktsSeriesBlock* placeBlock(void* memory, int32_t size, int32_t floatFlag,
                                  std::size_t room) {
  return new (memory) ktsSeriesBlock{0, static_cast<uint16_t>(room), static_cast<uint8_t>(size),
                                     static_cast<uint8_t>(floatFlag != 0)};
}

void trimVector(ktsSeriesRef series);

// Gives back the room of the series stored last, a block, that a shrink
// in place frees: its block is most likely the last one cut from the arena,
// so that short series lie densely in whatever order they come.
KTS_INLINE void trimBlock(ktsSeriesBlock* block) {
  ktsSeriesStore& s = ktsModel.store;
  const std::size_t keep = std::max<std::size_t>(block->count, 1);
  const std::size_t capacity = block->capacity;
  // From 1 to capacity - 1 values: fewer bytes, and some.
  if (keep < capacity && s.subcaseArena.shrinkLast(block, blockBytes(capacity, block->elementSize),
                                                   blockBytes(keep, block->elementSize))) {
    block->capacity = static_cast<uint16_t>(keep);
    s.reservedValueCount -= static_cast<int64_t>(capacity - keep);
  }
}

// trimBlock for the series stored last, whatever it is: a vector's array
// too. A run's series have no room past their values.
KTS_INLINE void trimNewest() {
  const ktsSeriesRef newest = ktsModel.store.dataStore.newest();
  if (!ktsIsBlock(newest)) {
    if (newest && !ktsIsRun(newest)) trimVector(newest);
    return;
  }
  trimBlock(ktsBlockOf(newest));
}

// A series now holds count values: the longest so far sets reservation().
inline void noteCount(int64_t count) {
  ktsSeriesStore& s = ktsModel.store;
  if (count > s.largestDataCount) s.largestDataCount = static_cast<int32_t>(count);
}

// The first length values of a new block, of the request's own element
// type, within its room: the general append without its checks.
KTS_INLINE void fillBlock(ktsSeriesBlock* block, const void* values, int32_t length) {
  ktsSeriesStore& s = ktsModel.store;
  // The count before the copy: it then overwrites placeBlock's 0 at once,
  // which the copy's reads of values would otherwise keep alive.
  block->count = static_cast<uint32_t>(length);
  ktsCopyBytes(valuesOf(block), values, std::size_t{block->elementSize} * length);
  s.storedValueCount += length;
  noteCount(length);
}

// A new series of length values of the element type stored as the next
// series of a run (data_store.h), where placePast places its key next in a
// run (head and run as it gives them): the newest series, trimmed, is a full
// block of as many values of that type, or the last series of such a run,
// under the request before key's and key's component, and it ends where
// the arena's current chunk is cut next, with room there for the new
// values. The block then becomes a run, or the run grows, in place: no
// entry, no head and no room past the values for the new series. True,
// the series stored and counted; false, nothing changed.
KTS_INLINE bool addToRun(ktsDataTable& table, uint64_t packed, ktsSeriesBlock* head, bool run,
                         const void* values, int32_t length, int32_t size, int32_t floatFlag) {
  const std::size_t each = head->capacity;
  const std::size_t bytes = each * static_cast<std::size_t>(size);
  // The series of a run lie end to end, each a whole number of the arena's
  // steps, so that the run grows by extending its block.
  if (static_cast<std::size_t>(length) != each || head->elementSize != size ||
      head->floatFlag != (floatFlag != 0) || (!run && head->count != each) ||
      bytes % ktsArena::kAlignment != 0) {
    return false;
  }
  const std::size_t members = run ? head->count : 1;
  const std::size_t used = kBlockHeader + members * bytes;
  ktsSeriesStore& s = ktsModel.store;
  if (used + bytes > ktsArena::kLargestBlock || !s.subcaseArena.extend(head, used, used + bytes)) {
    return false;
  }
  ktsCopyBytes(reinterpret_cast<char*>(valuesOf(head)) + members * bytes, values, bytes);
  head->count = static_cast<uint32_t>(members + 1);
  table.grewRun(run, packed);
  s.storedValueCount += length;
  s.reservedValueCount += length;
  noteCount(length);
  return true;
}

// The new series of add, in a block of the room of reservation() cut from
// the arena's current chunk, stored past the newest series by store (the
// table has room); false, nothing changed, when the chunk lacks the room
// or the values do not fit it.
template <class Store>
KTS_INLINE bool addBlock(const void* values, int32_t length, int32_t size, int32_t floatFlag,
                         Store store) {
  ktsSeriesStore& s = ktsModel.store;
  const std::size_t room = reservation();
  const std::size_t bytes = blockBytes(room, static_cast<std::size_t>(size));
  // The arena is open: it holds the newest series' block, and never closes.
  if (static_cast<std::size_t>(length) > room || bytes > ktsArena::kLargestBlock) return false;
  void* const memory = s.subcaseArena.cut(bytes);
  if (!memory) return false;
  ktsSeriesBlock* const block = placeBlock(memory, size, floatFlag, room);
  store(ktsRefOf(block));
  s.reservedValueCount += static_cast<int64_t>(room);
  fillBlock(block, values, length);
  return true;
}

// The new series of the general path, for hosts that write short series
// in key order, each in one go, without a call: the key past the newest
// and its table with room for it, the newest series a block (or, for a new
// request, a run), and the values the next series of a run (addToRun, for a
// new request: one series a request, as hosts write results per node) or
// within the room of reservation(), in a block cut from the arena's current
// chunk. newRequest: the request is the one ktsAppendRequest has just
// appended, of the element type it gives a new one. True, the series stored
// as the general path stores it; false when that is not so, having changed
// nothing but the newest series' trim, which the general path then finds
// done.
template <bool newRequest>
KTS_INLINE bool add(const ktsDataKey& key, int32_t datatype, int32_t request, const void* values,
                    int32_t length) {
  ktsSeriesStore& s = ktsModel.store;
  const ktsCatalogue& c = ktsModel.catalogue;
  if constexpr (!newRequest) {
    if (!ktsIsBlock(s.dataStore.newest()) || !s.dataStore.fitsPastNewest(key) ||
        !hasRequest(datatype, request)) {
      return false;
    }
    const int32_t size = c.elementSizes[datatype][request];
    const int32_t floatFlag = c.floatFlags[datatype][request];
    if (!isElementType(size, floatFlag)) return false;
    trimNewest();
    return addBlock(values, length, size, floatFlag,
                    [&](ktsSeriesRef block) { s.dataStore.appendPast(key, block); });
  } else {
    ktsDataTable* const table = s.dataStore.newestTableOf(key);
    if (!table) return false;
    const int32_t size = c.defaultElementSize;
    if (!isElementType(size, 1)) return false;
    uint64_t packed = 0;
    ktsSeriesBlock* head = nullptr;
    bool run = false;
    const ktsDataTable::Place place = table->placePast(key, packed, head, run);
    if (place == ktsDataTable::Place::notPast) return false;
    // The newest series, a block or a run, is trimmed; a run's last series
    // has no room to give back.
    if (place == ktsDataTable::Place::nextInRun) {
      if (!run) trimBlock(head);
      if (addToRun(*table, packed, head, run, values, length, size, 1)) return true;
    } else {
      const ktsSeriesRef newest = table->newest();
      if ((newest & 3u) == 0) return false;
      if (ktsIsBlock(newest)) trimBlock(ktsBlockOf(newest));
    }
    if (!table->hasRoom()) return false;
    return addBlock(values, length, size, 1,
                    [&](ktsSeriesRef block) { table->appendPacked(packed, block); });
  }
}

// The general path of ktsAddTripleValues, past its checks.
int32_t addValues(const ktsDataKey32& triple, const void* values, int32_t length);

}  // namespace short_series

// ktsAddTripleValues for the request ktsAppendRequest has just appended to
// the catalogue, with length from 0 on and a component of the datatype: the
// same result, store and totals, without the checks that this makes true.
// Inline: the Writer adds a series so per call.
KTS_INLINE int32_t ktsAddNewRequestValues(const ktsDataKey32& triple, const void* values,
                                          int32_t length) {
  const ktsDataKey key = short_series::makeKey(triple.datatype, triple.request, triple.component);
  if (short_series::add<true>(key, triple.datatype, triple.request, values, length)) return 0;
  return short_series::addValues(triple, values, length);
}

}  // namespace kts
}  // namespace qsn
