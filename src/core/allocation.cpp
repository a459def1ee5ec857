// Checked allocation: blocks that are never null.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

#include "core/core.h"

namespace qsn {
namespace kts {

namespace {

void* newZeroedBlock(std::size_t bytes) { return std::calloc(bytes == 0 ? 1 : bytes, 1); }

// The bytes a heap block can hold, at least the size it was asked for; 0
// where the heap cannot tell.
std::size_t usableSize(void* block) {
#if defined(__GLIBC__)
  return malloc_usable_size(block);
#elif defined(_WIN32)
  return _msize(block);
#else
  (void)block;
  return 0;
#endif
}

// The catalogue grows its tables one entry at a time, two arrays by turns:
// resized to the exact size, each would keep moving out of the other's way
// and be copied whole every time. A block that has to grow therefore takes
// half its size again, and the next growth that fits is served in place.
void* grownBlock(void* mem, std::size_t bytes) {
  const std::size_t usable = usableSize(mem);
  if (bytes <= usable) return mem;
  const std::size_t ahead = usable + usable / 2;
  if (ahead > bytes) {
    if (void* const block = std::realloc(mem, ahead)) return block;
  }
  return std::realloc(mem, bytes);
}

}  // namespace

// mem null: a new zero-filled block of num x size bytes. A product of 0: mem
// released and a fresh block of one zero byte. Otherwise mem resized to hold
// at least num x size bytes, its contents kept and the added bytes not
// cleared; the result is a heap block like any other, released with free.
void* ktsRealloc(void* mem, int32_t num, int32_t size) {
  ktsTrace("ktsRealloc(num == %d, size == %d)\n", static_cast<int>(num), static_cast<int>(size));
  const int64_t bytes = int64_t{num} * int64_t{size};
  void* block = nullptr;
  if (bytes >= 0 && static_cast<uint64_t>(bytes) <= SIZE_MAX) {
    if (!mem) {
      block = newZeroedBlock(static_cast<std::size_t>(bytes));
    } else if (bytes == 0) {
      std::free(mem);
      block = newZeroedBlock(1);
    } else {
      block = grownBlock(mem, static_cast<std::size_t>(bytes));
    }
  }
  if (!block) ktsOutOfMemory("ktsRealloc", num, size);
  ktsTrace("ktsRealloc(exit)\n");
  return block;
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
