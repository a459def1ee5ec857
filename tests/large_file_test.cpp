// A file past 4 GiB: a first subcase of more than 4 GiB, gathered from many
// appends to one series, and a second subcase whose offset slot must hold a
// position above 2^32. Needs about 4.5 GB of memory and of disk space, so it
// is built only on request and run on its own (ctest label "large").
//
// It also reports the peak memory of the process: the library holds the
// values of a subcase once, so the peak must stay within 1.2 times their
// bytes (the remainder is the host's one append buffer and the program).
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kts_io/Reader.h"
#include "kts_io/Writer.h"
#include "support.h"

namespace {

using namespace kts_test;
using qsn::kts::Reader;
using qsn::kts::Writer;

constexpr int kChunk = 1 << 23;  // values per append: 64 MiB
constexpr int kAppends = 66;     // 553,648,128 values, 4,429,185,024 bytes
constexpr uint64_t kValues = uint64_t(kChunk) * kAppends;
constexpr uint64_t kFourGiB = uint64_t(1) << 32;

static_assert(kValues * 8 > kFourGiB, "the first subcase must pass 4 GiB");
static_assert(kValues < (uint64_t(1) << 31), "one series holds a 32-bit count");

// Peak resident memory of this process so far, in bytes (VmHWM).
uint64_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Removes the file however the test ends: it is gigabytes of disk.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() { std::remove(path.c_str()); }
};

uint64_t littleEndian64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

using LargeFileTest = LibraryTest;

TEST_F(LargeFileTest, SecondSubcaseStartsBeyondFourGiB) {
  const RemoveOnExit file{tempPath("large.kts")};
  const std::string& path = file.path;
  uint64_t peak = 0;
  {
    Writer w(path);
    ASSERT_TRUE(w.CreateSubcase("Long run"));
    ASSERT_TRUE(w.CreateSubcase("After"));
    // Value i of the series is i itself: exact in a double, and any value
    // lost, doubled or moved shows at its index.
    std::vector<double> chunk(kChunk);
    qsMatrix view = qsMatrix::view(kChunk, 1, chunk.data());
    for (int a = 0; a < kAppends; ++a) {
      const uint64_t first = uint64_t(a) * kChunk;
      for (int i = 0; i < kChunk; ++i) chunk[std::size_t(i)] = double(first + uint64_t(i));
      ASSERT_TRUE(w.Write("Displacement", "Node 1", "X", view)) << "append " << a;
    }
    ASSERT_TRUE(w.CloseSubcase());
    peak = peakResidentBytes();
    std::vector<double> times = {0.5, 1.5};
    qsMatrix after = qsMatrix::view(2, 1, times.data());
    ASSERT_TRUE(w.Write("Time", "Step", "t", after));
    ASSERT_TRUE(w.CloseSubcase());
  }
  const double held = double(kValues * 8);
  std::printf("large file: peak memory while writing %.0f MiB for %.0f MiB of values held "
              "(%.3f times)\n",
              double(peak) / 1048576.0, held / 1048576.0, double(peak) / held);
  std::fflush(stdout);
  ASSERT_GT(peak, 0u) << "no VmHWM in /proc/self/status";
  EXPECT_LE(double(peak), 1.2 * held);

  Reader reader;
  ASSERT_TRUE(reader.open(path)) << reader.error().describe();
  ASSERT_EQ(reader.subcases().size(), 2u);
  const qsn::kts::Subcase& first = reader.subcases()[0];
  const qsn::kts::Subcase& second = reader.subcases()[1];
  ASSERT_TRUE(second.written);
  EXPECT_GT(second.offset, kFourGiB);
  EXPECT_EQ(second.offset, first.end);
  // The slot itself, the table's last 8 bytes, read without the reader.
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char slot[8] = {};
    ASSERT_EQ(std::fseek(f, long(reader.headerSize() - 8), SEEK_SET), 0);
    ASSERT_EQ(std::fread(slot, 1, 8, f), 8u);
    std::fclose(f);
    EXPECT_EQ(littleEndian64(slot), second.offset);
  }

  const qsn::kts::Component* x = first.datatypes.at(0).requests.at(0).findComponent("X");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(uint64_t(x->count), kValues);
  uint64_t wrong = 0;
  uint64_t firstWrong = 0;
  for (uint64_t i = 0; i < kValues; ++i) {
    double v;
    const uint64_t bits = littleEndian64(x->bytes + 8 * i);
    std::memcpy(&v, &bits, sizeof v);
    if (v != double(i) && wrong++ == 0) firstWrong = i;
  }
  EXPECT_EQ(wrong, 0u) << "first wrong value at index " << firstWrong;
  const qsn::kts::Component* t = second.datatypes.at(0).requests.at(0).findComponent("t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->values(), (std::vector<double>{0.5, 1.5}));
  reader.close();
  // Reading maps the file, whose pages then count as resident too.
  std::printf("large file: peak memory of the whole test %.0f MiB, reading back included\n",
              double(peakResidentBytes()) / 1048576.0);

#ifdef KTS_TOOL
  const std::string command = std::string(KTS_TOOL) + " check '" + path + "'";
  FILE* check = popen(command.c_str(), "r");
  ASSERT_NE(check, nullptr);
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, check) != nullptr;
  const int status = pclose(check);
  EXPECT_TRUE(got);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
  EXPECT_EQ(std::string(line), "ok: 2 subcases, 2 series, " + std::to_string(kValues + 2) +
                                   " values\n");
#endif
}

}  // namespace
