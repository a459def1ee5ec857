// The data store: one value vector per (datatype, request, component) of the
// subcase, made on first use and appended to in call order.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "model/data_vector.h"
#include "model/model.h"

namespace qsn {
namespace kts {

namespace {

// A data block's count is a signed 32-bit number: no vector may hold more.
constexpr int64_t kMaxVectorCount = std::numeric_limits<int32_t>::max();

ktsDataKey makeKey(int32_t datatype, int32_t request, int32_t component) {
  return ktsDataKey{static_cast<int16_t>(datatype), request, static_cast<int16_t>(component)};
}

// Every vector in the store was made by newStoreVector.
ktsStoreVector* storeVector(ktsVector* vector) { return static_cast<ktsStoreVector*>(vector); }

bool hasRequest(int32_t datatype, int32_t request) {
  const ktsLibraryState& s = ktsState;
  return datatype >= 0 && datatype < s.datatypeCount && s.elementSizes && s.floatFlags &&
         request >= 0 && request < s.requestCounts[datatype] && s.elementSizes[datatype] &&
         s.floatFlags[datatype];
}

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
    ktsArena& arena = ktsState.subcaseArena;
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
// file's data blocks.
ktsStoreVector* newStoreVector(int32_t datatype, int32_t request, bool pooled, std::size_t room) {
  if (!hasRequest(datatype, request)) return nullptr;
  const int32_t size = ktsState.elementSizes[datatype][request];
  if (ktsState.floatFlags[datatype][request] != 0) {
    if (size == 4) return make<float>(pooled, room);
    if (size == 8) return make<double>(pooled, room);
    return nullptr;
  }
  if (size == 1) return make<unsigned char>(pooled, room);
  if (size == 2) return make<short>(pooled, room);
  if (size == 4) return make<int>(pooled, room);
  return nullptr;
}

// Room for a new vector. Reserving as much as the longest series so far
// allocates series of similar length once; the reservation is taken only
// while the unused room of the subcase, this reservation included, stays
// within the values held, so one long series followed by many short ones
// cannot multiply memory by the long one's length.
std::size_t reservation() {
  const ktsLibraryState& s = ktsState;
  const int64_t least = std::max<int64_t>(0, s.initialReserve);
  const int64_t largest = std::max<int64_t>(least, s.largestDataCount);
  const int64_t unused = s.reservedValueCount - s.storedValueCount;
  return static_cast<std::size_t>(unused + largest <= s.storedValueCount ? largest : least);
}

// Gives back the room of vector that a shrink in place frees.
void trim(ktsStoreVector* vector) {
  const std::size_t capacity = vector->Capacity();
  vector->Trim();
  ktsState.reservedValueCount -= static_cast<int64_t>(capacity - vector->Capacity());
}

}  // namespace

ktsVector* ktsNewDataVector(int32_t datatype, int32_t request) {
  return newStoreVector(datatype, request, false, 0);
}

ktsVector* ktsGetDataVector(int32_t datatype, int32_t request, int32_t component,
                            unsigned char create) {
  ktsDataStore& store = ktsState.dataStore;
  const ktsDataKey key = makeKey(datatype, request, component);
  if (ktsVector* const found = store.find(key)) return found;
  if (!create) return nullptr;

  // The vector made last is most likely the series just written, its array
  // the last block of the arena: its unused room goes back before anything
  // else is cut, so that short series lie densely in whatever order they
  // come. The new vector's array is cut after its object, so that the next
  // vector can do the same with it.
  if (ktsVector* const newest = store.newest()) trim(storeVector(newest));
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
  ktsState.reservedValueCount += static_cast<int64_t>(made->Capacity());
  return made;
}

int32_t ktsAddValues(const void* values, int32_t length) {
  ktsTrace("ktsAddValues(length == %ld)\n", static_cast<long>(length));
  if (length < 0) return 1;
  ktsLibraryState& s = ktsState;
  if (s.currentComponent < 0) return 1;
  ktsVector* const vector =
      ktsGetDataVector(s.currentDatatype, s.currentRequest, s.currentComponent, 1);
  if (!vector) return 1;
  ktsStoreVector* const stored = storeVector(vector);
  const int64_t held = static_cast<int64_t>(stored->Count());
  if (held + length > kMaxVectorCount) return 1;

  const int64_t bytes = int64_t{s.elementSizes[s.currentDatatype][s.currentRequest]} * length;
  const std::size_t capacity = stored->Capacity();
  stored->Insert(values, static_cast<const char*>(values) + bytes);
  const int64_t count = static_cast<int64_t>(stored->Count());
  s.storedValueCount += count - held;
  s.reservedValueCount += static_cast<int64_t>(stored->Capacity() - capacity);

  if (count > s.largestDataCount) s.largestDataCount = static_cast<int32_t>(count);
  ktsTrace("ktsAddValues(exit)\n");
  return 0;
}

void ktsFreeDataVector(int32_t datatype, int32_t request, int32_t component) {
  ktsVector* const found = ktsState.dataStore.take(makeKey(datatype, request, component));
  if (!found) return;
  ktsStoreVector* const vector = storeVector(found);
  ktsState.storedValueCount -= static_cast<int64_t>(vector->Count());
  ktsState.reservedValueCount -= static_cast<int64_t>(vector->Capacity());
  ktsVectorDeleter()(vector);
}

}  // namespace kts
}  // namespace qsn
