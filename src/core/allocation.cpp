// Checked allocation: blocks that are never null.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/core.h"

namespace qsn {
namespace kts {

namespace {

void* newZeroedBlock(std::size_t bytes) { return std::calloc(bytes == 0 ? 1 : bytes, 1); }

}  // namespace

// mem null: a new zero-filled block of num x size bytes. A product of 0: mem
// released and a fresh block of one zero byte. Otherwise mem resized, its
// contents kept and the added bytes not cleared.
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
      block = std::realloc(mem, static_cast<std::size_t>(bytes));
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
