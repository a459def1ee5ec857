// Checked allocation: blocks that are never null.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/arena.h"
#include "core/core.h"

namespace qsn {
namespace kts {

namespace {

void* newZeroedBlock(std::size_t bytes) { return std::calloc(bytes == 0 ? 1 : bytes, 1); }

// The block of ktsRealloc for a product of bytes: the heap asked for
// exactly that; null when it cannot be had.
void* resizedBlock(void* mem, int64_t bytes) {
  if (bytes < 0 || static_cast<uint64_t>(bytes) > SIZE_MAX) return nullptr;
  if (!mem) return newZeroedBlock(static_cast<std::size_t>(bytes));
  if (bytes == 0) {
    std::free(mem);
    return newZeroedBlock(1);
  }
  return std::realloc(mem, static_cast<std::size_t>(bytes));
}

}  // namespace

// mem null: a new zero-filled block of num x size bytes. A product of 0: mem
// released and a fresh block of one zero byte. Otherwise mem resized to hold
// num x size bytes, its contents kept and the added bytes not cleared; the
// result is a heap block like any other, released with free.
void* ktsRealloc(void* mem, int32_t num, int32_t size) {
  ktsTrace("ktsRealloc(num == %d, size == %d)\n", static_cast<int>(num), static_cast<int>(size));
  void* const block = resizedBlock(mem, int64_t{num} * int64_t{size});
  if (!block) ktsOutOfMemory("ktsRealloc", num, size);
  ktsTrace("ktsRealloc(exit)\n");
  return block;
}

namespace {

// The catalogue grows its tables one entry at a time, two arrays by turns:
// resized to the exact size on every call, each would keep moving out of
// the other's way and be copied whole every time. The capacity, in entries,
// is kept here: a call that fits it is served in place, and a block that
// has to grow takes half its capacity again. resize(mem, oldBytes, bytes)
// is asked for the capacity's bytes, never trusted for more.
template <class Resize>
void* reallocWithin(void* mem, int32_t num, int32_t size, int32_t& capacity, Resize resize) {
  ktsTrace("ktsRealloc(num == %d, size == %d)\n", static_cast<int>(num), static_cast<int>(size));
  const bool grows = mem && num > 0 && size > 0;
  if (grows && num <= capacity) {
    ktsTrace("ktsRealloc(exit)\n");
    return mem;
  }
  const int64_t oldBytes = mem ? int64_t{capacity} * int64_t{size} : 0;
  const int64_t ahead = std::min<int64_t>(int64_t{capacity} + capacity / 2, INT32_MAX);
  int64_t entries = grows && ahead > num ? ahead : num;
  void* block = resize(mem, oldBytes, entries * int64_t{size});
  if (!block && entries != num) {
    entries = num;
    block = resize(mem, oldBytes, int64_t{num} * int64_t{size});
  }
  if (!block) ktsOutOfMemory("ktsRealloc", num, size);
  capacity = num > 0 && size > 0 ? static_cast<int32_t>(entries) : 0;
  ktsTrace("ktsRealloc(exit)\n");
  return block;
}

// resizedBlock for a block of growTableBlock.
void* resizedTableBlock(void* mem, int64_t oldBytes, int64_t bytes) {
  if (bytes < 0 || static_cast<uint64_t>(bytes) > SIZE_MAX) return nullptr;
  const auto old = static_cast<std::size_t>(oldBytes);
  const std::size_t wanted = bytes == 0 ? 1 : static_cast<std::size_t>(bytes);
  if (!mem || bytes == 0) {
    void* const fresh = growTableBlock(nullptr, 0, wanted, 0);
    if (!fresh) return nullptr;
    if (mem) releaseTableBlock(mem, old);
    if (wanted < kLargeTableBytes) std::memset(fresh, 0, wanted);
    return fresh;
  }
  return growTableBlock(mem, old, wanted, std::min(old, wanted));
}

}  // namespace

void* ktsReallocWithin(void* mem, int32_t num, int32_t size, int32_t& capacity) {
  return reallocWithin(mem, num, size, capacity, [](void* block, int64_t, int64_t bytes) {
    return resizedBlock(block, bytes);
  });
}

void* ktsGrowTableWithin(void* mem, int32_t num, int32_t size, int32_t& capacity) {
  return reallocWithin(mem, num, size, capacity, resizedTableBlock);
}

void ktsReleaseTableWithin(void* mem, int32_t size, int32_t capacity) {
  if (mem) releaseTableBlock(mem, capacity == 0 ? 1 : std::size_t(capacity) * std::size_t(size));
}

void ktsStoreText(ktsTextList& list, std::size_t i, const char* text, std::size_t length) {
  try {
    if (list.size() <= i) list.resize(i + 1);
    list[i].assign(text, length);
    return;
  } catch (...) {
  }
  ktsOutOfMemory("ktsRealloc", static_cast<int32_t>(i + 1), 32);
}

}  // namespace kts
}  // namespace qsn
