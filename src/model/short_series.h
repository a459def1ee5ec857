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

// Gives back the room of the series stored last that a shrink in place
// frees: its block (or array) is most likely the last one cut from the
// arena, so that short series lie densely in whatever order they come.
KTS_INLINE void trimNewest() {
  const ktsSeriesRef newest = ktsModel.store.dataStore.newest();
  if (!ktsIsBlock(newest)) {
    if (newest) trimVector(newest);
    return;
  }
  ktsSeriesBlock* const block = ktsBlockOf(newest);
  const std::size_t keep = std::max<std::size_t>(block->count, 1);
  const std::size_t capacity = block->capacity;
  if (keep >= capacity) return;
  // From 1 to capacity - 1 values: fewer bytes, and some.
  if (ktsModel.store.subcaseArena.shrinkLast(block, blockBytes(capacity, block->elementSize),
                                             blockBytes(keep, block->elementSize))) {
    block->capacity = static_cast<uint16_t>(keep);
    ktsModel.store.reservedValueCount -= static_cast<int64_t>(capacity - keep);
  }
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

// The new series of the general path, for hosts that write short series
// in key order, each in one go, without a call: the key past the newest
// and its table with room for it, the newest series a block, and the
// values within the room of reservation(), in a block cut from the arena's
// current chunk. newRequest: the request is the one ktsAppendRequest has
// just appended, of the element type it gives a new one. True, the series
// stored as the general path stores it; false when that is not so, having
// changed nothing but the newest series' trim, which the general path then
// finds done.
template <bool newRequest>
KTS_INLINE bool add(const ktsDataKey& key, int32_t datatype, int32_t request, const void* values,
                    int32_t length) {
  ktsSeriesStore& s = ktsModel.store;
  const ktsCatalogue& c = ktsModel.catalogue;
  if (!ktsIsBlock(s.dataStore.newest()) || !s.dataStore.fitsPastNewest(key) ||
      (!newRequest && !hasRequest(datatype, request))) {
    return false;
  }
  const int32_t size = newRequest ? c.defaultElementSize : c.elementSizes[datatype][request];
  const int32_t floatFlag = newRequest ? 1 : c.floatFlags[datatype][request];
  if (!isElementType(size, floatFlag)) return false;
  trimNewest();
  const std::size_t room = reservation();
  const std::size_t bytes = blockBytes(room, static_cast<std::size_t>(size));
  // The arena is open: it holds the newest series' block, and never closes.
  if (static_cast<std::size_t>(length) > room || bytes > ktsArena::kLargestBlock) return false;
  void* const memory = s.subcaseArena.cut(bytes);
  if (!memory) return false;
  ktsSeriesBlock* const block = placeBlock(memory, size, floatFlag, room);
  // The table has room: the entry is added without an allocation.
  s.dataStore.appendPast(key, ktsRefOf(block));
  s.reservedValueCount += static_cast<int64_t>(room);
  fillBlock(block, values, length);
  return true;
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
