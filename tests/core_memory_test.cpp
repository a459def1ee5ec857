// The memory behind the model: the subcase arena, large blocks, and tables
// grown one entry at a time through ktsRealloc.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/arena.h"
#include "model/model.h"
#include "support.h"

namespace {

using namespace qsn::kts;
using namespace kts_test;

// The first chunk is 2 MB: this many blocks of the largest size fill it.
constexpr std::size_t kBlocksPerFirstChunk = (std::size_t{2} << 20) / ktsArena::kLargestBlock;

TEST(ArenaTest, BlocksAreAlignedApartAndKnownAsTheArenasOwn) {
  ktsArena arena;
  const std::size_t sizes[] = {1, 15, 16, 17, 100, 65536};
  std::vector<char*> blocks;
  for (const std::size_t bytes : sizes) {
    char* const block = static_cast<char*>(arena.allocate(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % ktsArena::kAlignment, 0u) << bytes;
    std::memset(block, 0x5A, bytes);
    blocks.push_back(block);
  }
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    EXPECT_GE(static_cast<std::size_t>(blocks[i] - blocks[i - 1]), sizes[i - 1]);
  }
  for (char* block : blocks) EXPECT_TRUE(arena.contains(block));
  int onStack = 0;
  void* const onHeap = std::malloc(16);
  EXPECT_FALSE(arena.contains(&onStack));
  EXPECT_FALSE(arena.contains(onHeap));
  std::free(onHeap);
}

TEST(ArenaTest, OnlyTheLastBlockGrowsInPlaceAndOnlyWithinItsChunk) {
  ktsArena arena;
  void* const first = arena.allocate(64);
  void* const last = arena.allocate(64);
  EXPECT_FALSE(arena.extend(first, 64, 128));
  EXPECT_TRUE(arena.extend(last, 64, 4096));
  // The room it took is not handed out again.
  char* const next = static_cast<char*>(arena.allocate(16));
  EXPECT_GE(next, static_cast<char*>(last) + 4096);
  EXPECT_FALSE(arena.extend(next, 16, std::size_t{4} << 20));
}

TEST(ArenaTest, OnlyTheLastBlockShrinksInPlaceAndItsTailIsCutAgain) {
  ktsArena arena;
  char* const first = static_cast<char*>(arena.allocate(64));
  char* const last = static_cast<char*>(arena.allocate(256));
  EXPECT_FALSE(arena.shrink(first, 64, 8));
  EXPECT_FALSE(arena.shrink(last, 256, 0));
  EXPECT_FALSE(arena.shrink(last, 256, 512));
  EXPECT_TRUE(arena.shrink(last, 256, 20));
  char* const next = static_cast<char*>(arena.allocate(16));
  EXPECT_EQ(next, last + 24);  // 20 bytes, aligned
  EXPECT_FALSE(arena.shrink(last, 24, 8));
  // The shrunk block grows again while it is last: here it no longer is.
  EXPECT_FALSE(arena.extend(last, 24, 64));
  EXPECT_TRUE(arena.shrink(next, 16, 8));
  EXPECT_TRUE(arena.extend(next, 8, 4096));
}

// A chunk goes as soon as its last block is back, unless blocks are still
// being cut from it; trim keeps one small chunk for the next subcase.
TEST(ArenaTest, ChunksAreReleasedWhenTheirBlocksAreBack) {
  ktsArena arena;
  std::vector<void*> firstChunk;
  for (std::size_t i = 0; i < kBlocksPerFirstChunk; ++i) {
    firstChunk.push_back(arena.allocate(ktsArena::kLargestBlock));
  }
  void* const secondChunk = arena.allocate(16);
  ASSERT_TRUE(arena.contains(firstChunk[0]));
  for (std::size_t i = 0; i + 1 < firstChunk.size(); ++i) arena.release(firstChunk[i]);
  EXPECT_TRUE(arena.contains(firstChunk[0]));
  arena.release(firstChunk.back());
  EXPECT_FALSE(arena.contains(firstChunk[0]));

  // The current chunk stays while it is cut, even without blocks.
  arena.release(secondChunk);
  EXPECT_TRUE(arena.contains(secondChunk));
  arena.trim(false);
  EXPECT_FALSE(arena.contains(secondChunk));

  void* const again = arena.allocate(16);
  arena.release(again);
  arena.trim(true);
  EXPECT_TRUE(arena.contains(again));
  EXPECT_EQ(arena.allocate(16), again);  // the spare chunk is cut from its start
}

// Blocks given back while their chunk is being cut still count once another
// chunk is cut: the chunk goes with its last block, not before.
TEST(ArenaTest, BlocksBackWhileTheirChunkIsCutCountWhenItIsNoLonger) {
  ktsArena arena;
  std::vector<void*> firstChunk;
  for (std::size_t i = 0; i < kBlocksPerFirstChunk; ++i) {
    firstChunk.push_back(arena.allocate(ktsArena::kLargestBlock));
  }
  for (std::size_t i = 0; i + 2 < firstChunk.size(); ++i) arena.release(firstChunk[i]);
  void* const secondChunk = arena.allocate(16);
  arena.release(firstChunk[firstChunk.size() - 2]);
  EXPECT_TRUE(arena.contains(firstChunk.back()));
  arena.release(firstChunk.back());
  EXPECT_FALSE(arena.contains(firstChunk.back()));
  EXPECT_TRUE(arena.contains(secondChunk));
}

// The map's entries and the vector objects of the store; the library's start
// opens the arena.
TEST_F(LibraryTest, StoreMemoryComesFromTheArenaOnceTheLibraryHasStarted) {
  void* const small = ktsStoreAllocate(48);
  void* const large = ktsStoreAllocate(ktsArena::kLargestBlock + 1);
  ASSERT_TRUE(ktsInSubcaseArena(small));  // open
  EXPECT_FALSE(ktsInSubcaseArena(large));
  ktsStoreRelease(small);
  ktsStoreRelease(large);
}

TEST(LargeBlockTest, GrowsAndShrinksKeepingItsBytes) {
  const std::size_t sizes[] = {kLargeBlockBytes, kLargeBlockBytes + 1, 3 * kLargeBlockBytes + 5,
                               kLargeBlockBytes + 4097};
  std::size_t size = sizes[0];
  auto* block = static_cast<unsigned char*>(allocateLargeBlock(size));
  ASSERT_NE(block, nullptr);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(i * 7);
  for (const std::size_t next : sizes) {
    block = static_cast<unsigned char*>(resizeLargeBlock(block, size, next));
    ASSERT_NE(block, nullptr) << next;
#ifdef __linux__
    // Moved or not, it stays where its huge pages can be.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kLargeBlockBytes, 0u) << next;
#endif
    const std::size_t kept = std::min(size, next);
    for (std::size_t i = 0; i < kept; i += 511) {
      ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7)) << next << " at " << i;
    }
    for (std::size_t i = kept; i < next; ++i) block[i] = static_cast<unsigned char>(i * 7);
    size = next;
  }
  releaseLargeBlock(block, size);
}

#if defined(__linux__) && !defined(KTS_ADDRESS_SANITIZER)
// Under a limit of address space with room for its growth alone, a large
// block that cannot grow in place still grows, keeping its bytes: it moves
// anywhere rather than to a huge-page boundary.
TEST(LargeBlockTest, GrowsUnderALimitOfAddressSpace) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::size_t size = std::size_t{64} << 20;
    const std::size_t next = std::size_t{96} << 20;
    auto* block = static_cast<unsigned char*>(allocateLargeBlock(size, false));
    if (!block) _exit(2);
    for (std::size_t i = 0; i < size; i += 4096) block[i] = static_cast<unsigned char>(i / 4096);
    // A page right behind it: the block cannot grow where it lies.
    if (mmap(block + size, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1,
             0) == MAP_FAILED) {
      _exit(3);
    }
    unsigned long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%lu", &pages) != 1) _exit(4);
    std::fclose(statm);
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
    limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (next - size) + (1 << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
    block = static_cast<unsigned char*>(resizeLargeBlock(block, size, next));
    if (!block) _exit(5);
    for (std::size_t i = 0; i < size; i += 4096) {
      if (block[i] != static_cast<unsigned char>(i / 4096)) _exit(6);
    }
    block[next - 1] = 1;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2 allocate, 3 guard page, 4 limit, 5 grow, 6 bytes";
}
#endif

// The catalogue's per-request arrays reach millions of entries: grown one
// by one past the sizes where the block changes kind (heap, mapping, huge
// pages), two by turns, they keep every entry and grow by half.
TEST(TableBlockTest, TablesGrownPastEveryKindOfBlockKeepTheirEntries) {
  int32_t* sizes = nullptr;
  int32_t* flags = nullptr;
  int32_t sizesCapacity = 0;
  int32_t flagsCapacity = 0;
  const int32_t n = 1200000;  // 4.8 MB each
  for (int32_t i = 1; i <= n; ++i) {
    sizes = static_cast<int32_t*>(ktsGrowTableWithin(sizes, i, 4, sizesCapacity));
    sizes[i - 1] = i;
    flags = static_cast<int32_t*>(ktsGrowTableWithin(flags, i, 4, flagsCapacity));
    flags[i - 1] = -i;
    ASSERT_LE(sizesCapacity, i + i / 2 + 1);
  }
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_EQ(sizes[i], i + 1);
    ASSERT_EQ(flags[i], -(i + 1));
  }
  ktsReleaseTableWithin(sizes, 4, sizesCapacity);
  ktsReleaseTableWithin(flags, 4, flagsCapacity);
}

// Two tables grown by turns, one entry per call, as the catalogue grows a
// datatype's element sizes and float flags: every call traces its own
// number, neither table loses an entry, and each keeps its capacity itself,
// growing it by half so that few calls reach the heap.
TEST_F(LibraryTest, TablesGrownEntryByEntryKeepTheirEntries) {
  captureTrace();
  int32_t* sizes = nullptr;
  int32_t* flags = nullptr;
  int32_t sizesCapacity = 0;
  int32_t flagsCapacity = 0;
  int growths = 0;
  const int32_t n = 5000;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t before = sizesCapacity;
    int32_t* const previous = sizes;
    sizes = static_cast<int32_t*>(ktsReallocWithin(sizes, i, 4, sizesCapacity));
    if (i <= before) {
      ASSERT_EQ(sizes, previous) << i;
    }
    if (sizesCapacity != before) ++growths;
    ASSERT_GE(sizesCapacity, i);
    ASSERT_LE(sizesCapacity, i + i / 2 + 1);
    sizes[i - 1] = i;
    flags = static_cast<int32_t*>(ktsReallocWithin(flags, i, 4, flagsCapacity));
    flags[i - 1] = -i;
  }
  EXPECT_LE(growths, 25);
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_EQ(sizes[i], i + 1);
    ASSERT_EQ(flags[i], -(i + 1));
  }
  const std::string lines = takeTrace();
  EXPECT_NE(lines.find("ktsRealloc(num == 4999, size == 4)\nktsRealloc(exit)\n"
                       "ktsRealloc(num == 4999, size == 4)\nktsRealloc(exit)\n"
                       "ktsRealloc(num == 5000, size == 4)\nktsRealloc(exit)\n"),
            std::string::npos);
  std::free(sizes);
  std::free(flags);
}

// The catalogue's tables keep their capacities beside them, from the first
// datatype and request on, and the reset forgets them with the tables.
TEST_F(LibraryTest, CatalogueTablesKeepTheirCapacities) {
  ASSERT_EQ(ktsCreateDatatype("D"), 0);
  ASSERT_EQ(ktsOpenDatatype("D"), 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(ktsCreateRequest(("R" + std::to_string(i)).c_str()), 0);
  EXPECT_GE(ktsModel.catalogue.datatypeLabelsCapacity, 1);
  ASSERT_EQ(ktsModel.catalogue.elementSizeCapacities.size(), 1u);
  EXPECT_GE(ktsModel.catalogue.elementSizeCapacities[0], 100);
  EXPECT_LE(ktsModel.catalogue.elementSizeCapacities[0], 151);
  EXPECT_GE(ktsModel.catalogue.floatFlagCapacities[0], 100);
  for (int r = 0; r < 100; ++r) {
    ASSERT_EQ(ktsElementTypeOf(0, r).size, 8);
    ASSERT_EQ(ktsElementTypeOf(0, r).floatFlag, 1);
  }
  ktsCloseDatatype();
  ktsFreeMemory();
  EXPECT_EQ(ktsModel.catalogue.elementSizesCapacity, 0);
  EXPECT_TRUE(ktsModel.catalogue.elementSizeCapacities.empty());
}

}  // namespace
