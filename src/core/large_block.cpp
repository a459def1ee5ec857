// Large value arrays. A series of millions of values is gathered into fresh
// memory, and faulting that memory in 4 KB pages costs more than copying the
// values into it: on Linux the block is a mapping of its own that starts on
// a huge-page boundary and asks for transparent huge pages, and it grows by
// remapping, so that it never exists twice. Elsewhere it is a heap block.
#include <cstdint>
#include <cstdlib>

#include "core/arena.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qsn {
namespace kts {

#ifdef __linux__

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t pageSize() {
  static const std::size_t size = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
  }();
  return size;
}

// The length of the mapping that holds bytes: whole pages.
std::size_t mappedLength(std::size_t bytes) {
  const std::size_t page = pageSize();
  return (bytes + page - 1) / page * page;
}

void adviseHugePages(void* block, std::size_t length) {
#ifdef MADV_HUGEPAGE
  madvise(block, length, MADV_HUGEPAGE);
#else
  (void)block;
  (void)length;
#endif
}

}  // namespace

void* allocateLargeBlock(std::size_t bytes) {
  const std::size_t length = mappedLength(bytes);
  if (length < bytes || length > SIZE_MAX - kHugePage) return nullptr;
  const std::size_t span = length + kHugePage;
  void* const raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (first + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (start > first) munmap(raw, start - first);
  const uintptr_t end = start + length;
  if (first + span > end) munmap(reinterpret_cast<void*>(end), first + span - end);
  void* const block = reinterpret_cast<void*>(start);
  adviseHugePages(block, length);
  return block;
}

void* resizeLargeBlock(void* block, std::size_t oldBytes, std::size_t newBytes) {
  const std::size_t oldLength = mappedLength(oldBytes);
  const std::size_t newLength = mappedLength(newBytes);
  if (newLength < newBytes) return nullptr;
  if (newLength == oldLength) return block;
  void* const moved = mremap(block, oldLength, newLength, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : moved;
}

void releaseLargeBlock(void* block, std::size_t bytes) {
  if (block) munmap(block, mappedLength(bytes));
}

#else

void* allocateLargeBlock(std::size_t bytes) { return std::malloc(bytes); }

void* resizeLargeBlock(void* block, std::size_t, std::size_t newBytes) {
  return std::realloc(block, newBytes);
}

void releaseLargeBlock(void* block, std::size_t) { std::free(block); }

#endif

}  // namespace kts
}  // namespace qsn
