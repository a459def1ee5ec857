// The arena of the data store: chunks, bump allocation, release by chunk.
#include "core/arena.h"

#include <algorithm>
#include <new>

#include "core/core.h"

namespace qsn {
namespace kts {

namespace {

constexpr std::size_t kFirstChunk = kLargeBlockBytes;  // one huge page
constexpr std::size_t kLargestChunk = std::size_t{32} << 20;

// Chunks are large blocks: on Linux huge-page-aligned mappings that ask for
// huge pages, heap blocks elsewhere.
char* mapChunk(std::size_t size) { return static_cast<char*>(allocateLargeBlock(size)); }

void unmapChunk(char* base, std::size_t size) { releaseLargeBlock(base, size); }

}  // namespace

ktsArena::~ktsArena() {
  for (const Chunk& chunk : chunks_) unmapChunk(chunk.base, chunk.size);
}

// Chunks are sorted by base: the last one starting at or below p.
std::size_t ktsArena::searchChunk(const void* p) const {
  const auto at = reinterpret_cast<uintptr_t>(p);
  const auto after = std::upper_bound(
      chunks_.begin(), chunks_.end(), at,
      [](uintptr_t a, const Chunk& c) { return a < reinterpret_cast<uintptr_t>(c.base); });
  if (after == chunks_.begin()) return kNone;
  const auto i = static_cast<std::size_t>(after - chunks_.begin()) - 1;
  if (!holds(chunks_[i], p)) return kNone;
  hint_ = i;
  return i;
}

void ktsArena::settleCurrent() {
  if (current_ != kNone) chunks_[current_].blocks += cutBlocks_;
  cutBlocks_ = 0;
}

// Chunks double from 2 MB up to 32 MB: a small subcase maps little, a large
// one few chunks.
bool ktsArena::startChunk(std::size_t least) {
  const std::size_t size = std::max({nextSize_, kFirstChunk, least});
  char* const base = mapChunk(size);
  if (!base) return false;
  settleCurrent();
  try {
    const auto place = std::upper_bound(
        chunks_.begin(), chunks_.end(), reinterpret_cast<uintptr_t>(base),
        [](uintptr_t a, const Chunk& c) { return a < reinterpret_cast<uintptr_t>(c.base); });
    const auto inserted = chunks_.insert(place, Chunk{base, size, 0});
    current_ = static_cast<std::size_t>(inserted - chunks_.begin());
  } catch (const std::bad_alloc&) {
    unmapChunk(base, size);
    return false;
  }
  base_ = cursor_ = base;
  limit_ = base + size;
  nextSize_ = std::min(size * 2, kLargestChunk);
  return true;
}

// n: a multiple of kAlignment that the current chunk, if any, has no room for.
void* ktsArena::allocateInNewChunk(std::size_t n) {
  if (current_ != kNone && static_cast<std::size_t>(limit_ - cursor_) >= n) return allocate(n);
  // The current chunk keeps its blocks; it is released once they are back.
  const std::size_t previous = current_;
  if (!startChunk(n)) return nullptr;
  if (previous != kNone) {
    const std::size_t before = previous < current_ ? previous : previous + 1;
    if (chunks_[before].blocks == 0) releaseChunk(before);
  }
  void* const block = cursor_;
  cursor_ += n;
  ++cutBlocks_;
  return block;
}

void ktsArena::releaseChunk(std::size_t i) {
  unmapChunk(chunks_[i].base, chunks_[i].size);
  chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(i));
  if (current_ != kNone && current_ > i) --current_;
}

void ktsArena::trim(bool keepSpare) {
  settleCurrent();
  std::size_t kept = kNone;
  for (std::size_t i = chunks_.size(); i-- > 0;) {
    if (chunks_[i].blocks != 0) continue;
    if (keepSpare && kept == kNone && chunks_[i].size == kFirstChunk) {
      kept = i;
      continue;
    }
    releaseChunk(i);
    if (kept != kNone && kept > i) --kept;
  }
  current_ = kNone;
  base_ = cursor_ = limit_ = nullptr;
  nextSize_ = kFirstChunk;
  if (kept == kNone) return;
  // The spare chunk is cut again from its start.
  current_ = kept;
  base_ = cursor_ = chunks_[kept].base;
  limit_ = cursor_ + chunks_[kept].size;
  nextSize_ = 2 * kFirstChunk;
}

}  // namespace kts
}  // namespace qsn
