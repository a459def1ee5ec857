// Large value arrays and tables. A series of millions of values, or a table
// of millions of names, is gathered into fresh memory, and faulting that
// memory in 4 KB pages costs more than copying the values into it: on Linux
// the block is a mapping of its own that starts on a huge-page boundary and
// asks for transparent huge pages, and it grows by remapping, so that it
// never exists twice. On Windows a block that grows moves once into a
// reservation of address space as large as any array may be, and grows
// there by committing pages: a series then never exists twice either.
// Elsewhere it is a heap block.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/arena.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>

#include <cstring>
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

// length bytes of address space from a huge-page boundary on: a mapping of
// its own, cut from one of length + a huge page. Null when none is had.
void* mapAligned(std::size_t length, int protection) {
  if (length > SIZE_MAX - kHugePage) return nullptr;
  const std::size_t span = length + kHugePage;
  void* const raw = mmap(nullptr, span, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (first + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (start > first) munmap(raw, start - first);
  const uintptr_t end = start + length;
  if (first + span > end) munmap(reinterpret_cast<void*>(end), first + span - end);
  return reinterpret_cast<void*>(start);
}

}  // namespace

void* allocateLargeBlock(std::size_t bytes, bool hugePages) {
  const std::size_t length = mappedLength(bytes);
  if (length < bytes) return nullptr;
  void* const block = mapAligned(length, PROT_READ | PROT_WRITE);
  if (block && hugePages) adviseHugePages(block, length);
  return block;
}

// A block grows where it lies when the address space behind it is free;
// otherwise its pages move, without a copy, to a huge-page boundary again,
// where the kernel left to itself would place them anywhere: off that
// boundary, none of the block's later pages could be a huge one. The move
// keeps the mapping's advice.
void* resizeLargeBlock(void* block, std::size_t oldBytes, std::size_t newBytes) {
  const std::size_t oldLength = mappedLength(oldBytes);
  const std::size_t newLength = mappedLength(newBytes);
  if (newLength < newBytes) return nullptr;
  if (newLength == oldLength) return block;
  void* const inPlace = mremap(block, oldLength, newLength, 0);
  if (inPlace != MAP_FAILED) return inPlace;
  if (newLength < oldLength) return nullptr;
  if (void* const target = mapAligned(newLength, PROT_NONE)) {
    void* const moved =
        mremap(block, oldLength, newLength, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (moved != MAP_FAILED) return moved;
    munmap(target, newLength);
  }
  // The boundary needs the new length in address space beside the old one:
  // under a limit of address space, the block rather moves anywhere.
  void* const moved = mremap(block, oldLength, newLength, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : moved;
}

void releaseLargeBlock(void* block, std::size_t bytes) {
  if (block) munmap(block, mappedLength(bytes));
}

#elif defined(_WIN32)

namespace {

// The largest array of the data store: 4,294,967,295 values of 8 bytes. A
// reservation takes address space only, no memory and no commit charge.
constexpr std::size_t kReservation = std::size_t{32} << 30;

std::size_t pageSize() {
  static const std::size_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize > 0 ? static_cast<std::size_t>(info.dwPageSize) : std::size_t{4096};
  }();
  return size;
}

std::size_t committedLength(std::size_t bytes) {
  const std::size_t page = pageSize();
  return (bytes + page - 1) / page * page;
}

// The bytes reserved from block on: its region of the reservation, committed
// and reserved alike, up to the end of the reservation.
std::size_t reservedFrom(void* block) {
  std::size_t length = 0;
  char* at = static_cast<char*>(block);
  MEMORY_BASIC_INFORMATION region;
  while (VirtualQuery(at, &region, sizeof region) == sizeof region &&
         region.AllocationBase == block && region.State != MEM_FREE) {
    length += region.RegionSize;
    at += region.RegionSize;
  }
  return length;
}

// A block of its own: committed exactly, reserved as committed. Only a
// block that grows (a value array; the arena's chunks never do) is moved
// into a full reservation.
void* commitFresh(std::size_t reserve, std::size_t commit) {
  void* const base = VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS);
  if (!base) return nullptr;
  if (!VirtualAlloc(base, commit, MEM_COMMIT, PAGE_READWRITE)) {
    VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  return base;
}

}  // namespace

void* allocateLargeBlock(std::size_t bytes, bool) {
  const std::size_t length = committedLength(bytes);
  if (length < bytes) return nullptr;
  return commitFresh(length, length);
}

void* resizeLargeBlock(void* block, std::size_t oldBytes, std::size_t newBytes) {
  const std::size_t oldLength = committedLength(oldBytes);
  const std::size_t newLength = committedLength(newBytes);
  if (newLength < newBytes) return nullptr;
  if (newLength <= oldLength) return block;  // the pages beyond stay committed
  char* const base = static_cast<char*>(block);
  if (newLength <= reservedFrom(block)) {
    if (!VirtualAlloc(base + oldLength, newLength - oldLength, MEM_COMMIT, PAGE_READWRITE)) {
      return nullptr;
    }
    return block;
  }
  // Moved once, into a reservation no array outgrows. Should address space
  // run short (thousands of growing arrays), a reservation of twice the
  // length: the array may then move again as it grows.
  void* moved = commitFresh(newLength > kReservation ? newLength : kReservation, newLength);
  if (!moved && newLength <= kReservation / 2) moved = commitFresh(2 * newLength, newLength);
  if (!moved) return nullptr;
  std::memcpy(moved, block, oldBytes);
  VirtualFree(block, 0, MEM_RELEASE);
  return moved;
}

void releaseLargeBlock(void* block, std::size_t) {
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}

#else

void* allocateLargeBlock(std::size_t bytes, bool) { return std::malloc(bytes); }

void* resizeLargeBlock(void* block, std::size_t, std::size_t newBytes) {
  return std::realloc(block, newBytes);
}

void releaseLargeBlock(void* block, std::size_t) { std::free(block); }

#endif

namespace {

// A table of half a huge page and more is mapped in whole huge pages and
// asks for them: filled front to back, it then faults once per 2 MB rather
// than once per 4 KB, and its resident size is rounded up by less than one
// huge page, to at most twice its own. The 256 faults of its second 1 MB in
// 4 KB pages cost more than the copy of its first 1 MB into the huge page.
// A smaller one keeps 4 KB pages, so that no huge page rounds it up.
constexpr std::size_t kHugeTablePage = std::size_t{2} << 20;
constexpr std::size_t kHugeTableBytes = kHugeTablePage / 2;

#ifdef __linux__
constexpr bool kHugeTables = true;

std::size_t tableLength(std::size_t bytes) {
  if (bytes < kHugeTableBytes || bytes > SIZE_MAX - kHugeTablePage) return bytes;
  return (bytes + kHugeTablePage - 1) & ~(kHugeTablePage - 1);
}
#else
constexpr bool kHugeTables = false;

std::size_t tableLength(std::size_t bytes) { return bytes; }
#endif

}  // namespace

void* growTableBlock(void* block, std::size_t oldBytes, std::size_t newBytes,
                     std::size_t keepBytes) {
  if (newBytes < kLargeTableBytes) return std::realloc(block, newBytes);
  const std::size_t newLength = tableLength(newBytes);
  const bool huge = kHugeTables && newBytes >= kHugeTableBytes;
  const std::size_t oldLength = tableLength(oldBytes);
  const bool wasHuge = kHugeTables && oldBytes >= kHugeTableBytes;
  // A block grows in place, or by remapping, while it stays on one side of
  // kHugeTableBytes. Across it, it is copied once into a fresh block:
  // its 4 KB pages, remapped, would keep the first huge page of the new
  // block from ever being one.
  if (block && oldBytes >= kLargeTableBytes && huge == wasHuge) {
    // A remapped block keeps its advice.
    return resizeLargeBlock(block, oldLength, newLength);
  }
  void* const fresh = allocateLargeBlock(newLength, huge);
  if (!fresh) return nullptr;
  if (keepBytes != 0) std::memcpy(fresh, block, keepBytes);
  if (block) releaseTableBlock(block, oldBytes);
  return fresh;
}

void releaseTableBlock(void* block, std::size_t bytes) {
  if (bytes >= kLargeTableBytes) {
    releaseLargeBlock(block, tableLength(bytes));
  } else {
    std::free(block);
  }
}

}  // namespace kts
}  // namespace qsn
