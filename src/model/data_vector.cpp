// The value arrays of the data store: ktsVectorImpl and its five element types.
#include "model/data_vector.h"
#include "model/model.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace qsn {
namespace kts {

namespace {

// The numbers of an out-of-memory message are 32-bit; a larger count shows
// as the largest one.
int32_t messageNumber(std::size_t n) {
  return static_cast<int32_t>(std::min<std::size_t>(n, std::numeric_limits<int32_t>::max()));
}

// Conversion of the typed slots' values. An integer array saturates a
// floating-point value it cannot hold (NaN becomes 0), where a plain cast
// would be undefined.
template <class T, class V>
T convertTo(V value) {
  if constexpr (std::is_integral_v<T> && std::is_floating_point_v<V>) {
    if (value != value) return 0;
    if (value <= static_cast<V>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (value >= static_cast<V>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  }
  return static_cast<T>(value);
}

// Largest number of values an array may hold: pointer differences over it
// stay representable.
template <class T>
constexpr std::size_t maxCount() {
  return std::min<std::size_t>(
      static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T),
      std::numeric_limits<uint32_t>::max());
}

template <class T>
constexpr int32_t kElementSize = static_cast<int32_t>(sizeof(T));

bool isLarge(std::size_t bytes) { return bytes >= kLargeBlockBytes; }

void* allocateBlock(std::size_t bytes, bool pooled) {
  if (isLarge(bytes)) return allocateLargeBlock(bytes);
  ktsArena& arena = ktsModel.store.subcaseArena;
  if (pooled && arena.isOpen() && bytes <= ktsArena::kLargestBlock) {
    if (void* const block = arena.allocate(bytes)) return block;
  }
  return std::malloc(bytes);
}

// bytes: the size the block was made with.
void releaseBlock(void* block, std::size_t bytes) {
  if (!block) return;
  if (isLarge(bytes)) {
    releaseLargeBlock(block, bytes);
  } else if (ktsModel.store.subcaseArena.contains(block)) {
    ktsModel.store.subcaseArena.release(block);
  } else {
    std::free(block);
  }
}

// The block of oldBytes resized to newBytes (at least 1), its first
// keepBytes kept; null when no memory can be had (block unchanged). A block
// that changes kind is copied: at most kLargeBlockBytes.
void* resizeBlock(void* block, std::size_t oldBytes, std::size_t newBytes, std::size_t keepBytes,
                  bool pooled) {
  if (!block) return allocateBlock(newBytes, pooled);
  if (isLarge(oldBytes) && isLarge(newBytes)) return resizeLargeBlock(block, oldBytes, newBytes);
  if (!isLarge(oldBytes) && !isLarge(newBytes)) {
    ktsArena& arena = ktsModel.store.subcaseArena;
    if (!arena.contains(block)) return std::realloc(block, newBytes);
    if (arena.extend(block, oldBytes, newBytes)) return block;
  }
  void* const fresh = allocateBlock(newBytes, pooled);
  if (!fresh) return nullptr;
  if (keepBytes != 0) std::memcpy(fresh, block, keepBytes);
  releaseBlock(block, oldBytes);
  return fresh;
}

}  // namespace

template <class T, bool Pooled>
ktsVectorImpl<T, Pooled>::~ktsVectorImpl() {
  if (!placed()) releaseBlock(first_, Capacity() * sizeof(T));
}

template <class T, bool Pooled>
bool ktsVectorImpl<T, Pooled>::reallocate(std::size_t capacity) {
  const std::size_t count = std::min(Count(), capacity);
  const std::size_t oldBytes = Capacity() * sizeof(T);
  const std::size_t newBytes = capacity * sizeof(T);
  void* block = nullptr;
  if (placed()) {
    // In place while the object's block is the last one cut; else a block
    // of its own, the old room left with the object.
    if (!isLarge(newBytes) && ktsModel.store.subcaseArena.extend(first_, oldBytes, newBytes)) {
      block = first_;
    } else if ((block = allocateBlock(newBytes, Pooled)) != nullptr && count != 0) {
      std::memcpy(block, first_, count * sizeof(T));
    }
  } else {
    block = resizeBlock(first_, oldBytes, newBytes, count * sizeof(T), Pooled);
  }
  if (!block) return false;
  first_ = static_cast<T*>(block);
  count_ = static_cast<uint32_t>(count);
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

// Growth beyond the capacity takes at least half the capacity more, so that
// appends cost amortised constant time while the capacity stays below 1.5
// times the values (or at the values when one run outgrows that).
template <class T, bool Pooled>
bool ktsVectorImpl<T, Pooled>::grow(std::size_t extra) {
  const std::size_t count = Count();
  if (extra > maxCount<T>() - count) return false;
  const std::size_t needed = count + extra;
  const std::size_t capacity = Capacity();
  if (needed <= capacity) return true;
  const std::size_t wider = std::min(capacity + capacity / 2, maxCount<T>());
  return reallocate(std::max(needed, wider));
}

template <class T, bool Pooled>
void* ktsVectorImpl<T, Pooled>::Data() {
  return count_ == 0 ? nullptr : first_;
}

template <class T, bool Pooled>
void ktsVectorImpl<T, Pooled>::Reserve(std::size_t count) {
  if (count <= Capacity()) return;
  if (count > maxCount<T>() || !reallocate(count)) {
    ktsOutOfMemory("ktsVector::Reserve", messageNumber(count), kElementSize<T>);
  }
}

// Values added by a resize are zero.
template <class T, bool Pooled>
void ktsVectorImpl<T, Pooled>::Resize(std::size_t count) {
  const std::size_t held = Count();
  if (count > Capacity() && (count > maxCount<T>() || !reallocate(count))) {
    ktsOutOfMemory("ktsVector::Resize", messageNumber(count), kElementSize<T>);
  }
  if (count > held) std::memset(static_cast<void*>(first_ + held), 0, (count - held) * sizeof(T));
  count_ = static_cast<uint32_t>(count);
}

template <class T, bool Pooled>
std::size_t ktsVectorImpl<T, Pooled>::ByteSize() {
  return Count() * sizeof(T);
}

template <class T, bool Pooled>
std::size_t ktsVectorImpl<T, Pooled>::Count() {
  return count_;
}

template <class T, bool Pooled>
std::size_t ktsVectorImpl<T, Pooled>::Capacity() const {
  return capacity_;
}

template <class T, bool Pooled>
void ktsVectorImpl<T, Pooled>::Trim() {
  const std::size_t keep = std::max<std::size_t>(Count(), 1);
  const std::size_t capacity = Capacity();
  if (!Pooled || keep >= capacity) return;
  if (ktsModel.store.subcaseArena.shrink(first_, capacity * sizeof(T), keep * sizeof(T))) {
    capacity_ = static_cast<uint32_t>(keep);
  }
}

template <class T, bool Pooled>
bool ktsVectorImpl<T, Pooled>::ValuesInArena() const {
  if (!Pooled || !first_ || placed()) return Pooled;
  return !isLarge(Capacity() * sizeof(T)) && ktsModel.store.subcaseArena.contains(first_);
}

template <class T, bool Pooled>
template <class V>
void ktsVectorImpl<T, Pooled>::pushBack(V value, const char* routine) {
  if (count_ == capacity_ && !grow(1)) ktsOutOfMemory(routine, 1, kElementSize<T>);
  first_[count_++] = convertTo<T>(value);
}

template <class T, bool Pooled>
void ktsVectorImpl<T, Pooled>::PushBackInteger(int32_t value) {
  pushBack(value, "ktsVector::PushBackInteger");
}

template <class T, bool Pooled>
void ktsVectorImpl<T, Pooled>::PushBackDouble(double value) {
  pushBack(value, "ktsVector::PushBackDouble");
}

// Popping an empty vector removes nothing and gives 0.
template <class T, bool Pooled>
int32_t ktsVectorImpl<T, Pooled>::PopBackInteger() {
  if (count_ == 0) return 0;
  return convertTo<int32_t>(first_[--count_]);
}

template <class T, bool Pooled>
double ktsVectorImpl<T, Pooled>::PopBackDouble() {
  if (count_ == 0) return 0.0;
  return static_cast<double>(first_[--count_]);
}

// [first, last) is a run of whole values in memory that the vector does not
// own; a trailing partial value is ignored.
template <class T, bool Pooled>
void ktsVectorImpl<T, Pooled>::Insert(const void* first, const void* last) {
  const char* const from = static_cast<const char*>(first);
  const char* const to = static_cast<const char*>(last);
  if (to <= from) return;
  const std::size_t count = static_cast<std::size_t>(to - from) / sizeof(T);
  if (count == 0) return;
  if (!grow(count)) ktsOutOfMemory("ktsVector::Insert", messageNumber(count), kElementSize<T>);
  std::memcpy(static_cast<void*>(first_ + count_), from, count * sizeof(T));
  count_ += static_cast<uint32_t>(count);
}

template <class T, bool Pooled>
void ktsVectorImpl<T, Pooled>::CopyTo(void* destination) {
  if (count_ != 0) std::memcpy(destination, first_, ByteSize());
}

// Index of the first value equal to value, or -1; only the first
// 2,147,483,647 values can be told by a 32-bit index.
template <class T, bool Pooled>
int32_t ktsVectorImpl<T, Pooled>::FindInteger(int32_t value) {
  const std::size_t n = std::min<std::size_t>(Count(), std::numeric_limits<int32_t>::max());
  for (std::size_t i = 0; i < n; ++i) {
    if (first_[i] == value) return static_cast<int32_t>(i);
  }
  return -1;
}

template <class T, bool Pooled>
int32_t ktsVectorImpl<T, Pooled>::FindDouble(double value) {
  const std::size_t n = std::min<std::size_t>(Count(), std::numeric_limits<int32_t>::max());
  for (std::size_t i = 0; i < n; ++i) {
    if (first_[i] == value) return static_cast<int32_t>(i);
  }
  return -1;
}

void ktsVectorDeleter::operator()(ktsVector* vector) const {
  if (!vector) return;
  if (ktsModel.store.subcaseArena.contains(vector)) {
    vector->~ktsVector();
    ktsModel.store.subcaseArena.release(vector);
  } else {
    delete vector;
  }
}

// Only pooled vectors are cut from the arena, and each one in it is a
// ktsVectorImpl: the object is asked about its values only then.
bool ktsVectorInArena(const ktsVector* vector) {
  return vector && ktsModel.store.subcaseArena.contains(vector) &&
         static_cast<const ktsStoreVector*>(vector)->ValuesInArena();
}

bool ktsSeriesInArena(ktsSeriesRef series) {
  return (series & 3u) != 0 || ktsVectorInArena(ktsVectorOf(series));
}

template class ktsVectorImpl<float>;
template class ktsVectorImpl<double>;
template class ktsVectorImpl<unsigned char>;
template class ktsVectorImpl<short>;
template class ktsVectorImpl<int>;
template class ktsVectorImpl<float, true>;
template class ktsVectorImpl<double, true>;
template class ktsVectorImpl<unsigned char, true>;
template class ktsVectorImpl<short, true>;
template class ktsVectorImpl<int, true>;

}  // namespace kts
}  // namespace qsn
