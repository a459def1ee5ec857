// Internal header: the memory behind the data store. A subcase of many short
// series would otherwise make a heap allocation per series, each in fresh
// pages that fault one by one; the arena cuts the series' blocks (and the
// few vectors' objects and small arrays) from large chunks instead, and large value arrays get
// blocks of their own. On Linux both are backed by transparent huge pages
// where the system allows them. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qsn {
namespace kts {

// Bump allocation from chunks of 2 MB and more. Blocks are given back one by
// one; a chunk is released as soon as it holds no block and is not the one
// being cut, so memory drops while the subcase is written.
class ktsArena {
 public:
  // Larger requests are not cut from chunks: a chunk's unusable tail stays
  // below this.
  static constexpr std::size_t kLargestBlock = 64 * 1024;
  // Enough for what the store puts here (series blocks, vector objects,
  // arrays of 8-byte values at most), and no more: a block's header takes 8
  // bytes.
  static constexpr std::size_t kAlignment = 8;

  ktsArena() = default;
  ~ktsArena();
  ktsArena(const ktsArena&) = delete;
  ktsArena& operator=(const ktsArena&) = delete;

  // Blocks are cut only once the library has started: before that (static
  // construction) requests go to the heap.
  void open() { open_ = true; }
  bool isOpen() const { return open_; }

  // A block of bytes (1 to kLargestBlock), aligned to kAlignment; null when no chunk
  // can be had.
  void* allocate(std::size_t bytes) {
    if (void* const block = cut(bytes)) return block;
    return allocateInNewChunk(bytes == 0 ? kAlignment : aligned(bytes));
  }
  // allocate from the current chunk alone: null, changing nothing, when it
  // lacks the room (or there is none: the cursor and the limit are then
  // null).
  void* cut(std::size_t bytes) {
    const std::size_t n = aligned(bytes);
    if (n == 0 || static_cast<std::size_t>(limit_ - cursor_) < n) return nullptr;
    void* const block = cursor_;
    cursor_ += n;
    ++cutBlocks_;
    return block;
  }
  // Grows block, of oldBytes, to newBytes where it lies: true when it is the
  // last block cut and its chunk has the room.
  bool extend(void* block, std::size_t oldBytes, std::size_t newBytes) {
    if (!isLast(block, oldBytes)) return false;
    char* const at = static_cast<char*>(block);
    if (aligned(newBytes) > static_cast<std::size_t>(limit_ - at)) return false;
    cursor_ = at + aligned(newBytes);
    return true;
  }
  // Gives the tail of block, of oldBytes, back beyond newBytes (1 to
  // oldBytes) where it lies: true when it is the last block cut. The room
  // is cut again for the next block.
  bool shrink(void* block, std::size_t oldBytes, std::size_t newBytes) {
    // newBytes from 1 to oldBytes: 0 wraps to the largest size.
    return newBytes - 1 < oldBytes && shrinkLast(block, oldBytes, newBytes);
  }
  // shrink for a caller that knows newBytes to lie from 1 to oldBytes.
  bool shrinkLast(void* block, std::size_t oldBytes, std::size_t newBytes) {
    if (!isLast(block, oldBytes)) return false;
    cursor_ = static_cast<char*>(block) + aligned(newBytes);
    return true;
  }
  // Whether p lies in one of the chunks.
  bool contains(const void* p) const { return chunkOf(p) != kNone; }
  // Gives a block back.
  void release(void* block) {
    const std::size_t i = chunkOf(block);
    if (i != kNone && --chunks_[i].blocks == 0 && i != current_) releaseChunk(i);
  }
  // Releases every chunk that holds no block; keepSpare keeps one of 2 MB
  // for the next subcase, to be cut again from its start.
  void trim(bool keepSpare);
  // Takes every block back at once, then trims: for the end of a subcase,
  // when nothing cut from the arena is used any more.
  void releaseAll(bool keepSpare) {
    for (Chunk& chunk : chunks_) chunk.blocks = 0;
    cutBlocks_ = 0;
    trim(keepSpare);
  }

 private:
  struct Chunk {
    char* base;
    std::size_t size;
    // Blocks cut from it and not given back; for the current chunk, plus
    // cutBlocks_ (modulo 2^64: its own count falls below 0 when blocks cut
    // since it became current go back).
    std::size_t blocks;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static std::size_t aligned(std::size_t bytes) {
    return (bytes + kAlignment - 1) & ~(kAlignment - 1);
  }

  // Whether block, of bytes, is the last one cut from the current chunk: it
  // ends at the cursor and starts in the chunk. A block of another chunk
  // that happens to end where the current one begins starts before it, and
  // must not be grown across the boundary. Without a current chunk the
  // cursor is null, which no block ends at. Addresses are compared as
  // integers: block may come from anywhere.
  bool isLast(const void* block, std::size_t bytes) const {
    const auto at = reinterpret_cast<uintptr_t>(block);
    return at + aligned(bytes) == reinterpret_cast<uintptr_t>(cursor_) &&
           at >= reinterpret_cast<uintptr_t>(base_);
  }
  // Addresses are compared as integers: p may come from anywhere.
  static bool holds(const Chunk& chunk, const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto base = reinterpret_cast<uintptr_t>(chunk.base);
    return at >= base && at - base < chunk.size;
  }
  // The chunk holding p, or kNone. Blocks go back mostly in the order they
  // were cut: the chunk found last is tried before the search.
  std::size_t chunkOf(const void* p) const {
    if (hint_ < chunks_.size() && holds(chunks_[hint_], p)) return hint_;
    return searchChunk(p);
  }
  std::size_t searchChunk(const void* p) const;
  // Adds the current chunk's cutBlocks_ to its count: before another
  // chunk becomes current, and before the counts are read.
  void settleCurrent();
  bool startChunk(std::size_t least);
  void* allocateInNewChunk(std::size_t n);
  void releaseChunk(std::size_t i);

  std::vector<Chunk> chunks_;  // sorted by base
  std::size_t current_ = kNone;
  std::size_t cutBlocks_ = 0;  // blocks cut from the current chunk, not in its count
  mutable std::size_t hint_ = kNone;  // the chunk found last, if still in range
  char* base_ = nullptr;    // start of the current chunk
  char* cursor_ = nullptr;  // free room of the current chunk: [cursor_, limit_)
  char* limit_ = nullptr;
  std::size_t nextSize_ = 0;
  bool open_ = false;
};

// Value arrays of at least kLargeBlockBytes: page-granular blocks of their
// own, grown without copying where the system can remap them (Linux); heap
// blocks elsewhere. All three return null on failure, the block unchanged.
// A block starts on a huge-page boundary (Linux) and keeps to one as it
// grows, where the address space allows. hugePages: ask for transparent
// huge pages (value arrays and arena chunks, filled front to back; tables
// from 1 MB on).
constexpr std::size_t kLargeBlockBytes = std::size_t{2} << 20;
void* allocateLargeBlock(std::size_t bytes, bool hugePages = true);
void* resizeLargeBlock(void* block, std::size_t oldBytes, std::size_t newBytes);
void releaseLargeBlock(void* block, std::size_t bytes);

// The blocks of the library's tables (the store's entries, the catalogue's
// names, indexes and per-request arrays): a heap block grown with realloc
// while it is small; from kLargeTableBytes on a large block, copied there
// once and then grown by remapping; from 1 MB on, copied once more into a
// block of whole huge pages that asks for them (Linux). A table of millions
// of entries then never exists twice, where the heap, once its threshold
// for mappings has risen, would copy it at every growth and keep the freed
// copy resident; the room past its end stays untouched until it is filled,
// and filling it faults once per 2 MB, not once per 4 KB, at the price of
// a resident size rounded up by less than one huge page. growTableBlock
// keeps the first keepBytes and returns null when no memory can be had
// (the block unchanged); bytes: the size the block was made with.
constexpr std::size_t kLargeTableBytes = std::size_t{128} << 10;
void* growTableBlock(void* block, std::size_t oldBytes, std::size_t newBytes,
                     std::size_t keepBytes);
void releaseTableBlock(void* block, std::size_t bytes);

}  // namespace kts
}  // namespace qsn
