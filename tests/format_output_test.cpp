// Output primitives: counted strings, fixed-width fields, the block writer
// and the 64-bit positions of the output stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format/format.h"
#include "support.h"
#include "support/file_bytes.h"

namespace {

using namespace qsn::kts;
using kts_test::Bytes;

class OutputTest : public kts_test::LibraryTest {
 protected:
  // Opens a fresh file, runs write, closes the file and returns its bytes.
  Bytes written(const std::function<void()>& write) {
    const std::string path = kts_test::tempPath("out.kts");
    ktsCreateFile(path.c_str());
    write();
    ktsCloseFile();
    return kts_test::readBytes(path);
  }
};

std::string patternText(std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(i % 251);
  return text;
}

TEST_F(OutputTest, CountedStringCarriesLengthModulo65536) {
  struct Case {
    std::size_t length;
    uint8_t low, high;      // the 16-bit length as written
    std::size_t textBytes;  // bytes of text that follow it
  };
  const Case cases[] = {
      {0, 0x00, 0x00, 0},         {1, 0x01, 0x00, 1},     {300, 0x2C, 0x01, 300},
      {65535, 0xFF, 0xFF, 65535}, {65536, 0x00, 0x00, 0}, {70000, 0x70, 0x11, 4464},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text = patternText(c.length);
    Bytes expected(2 + c.textBytes);
    expected[0] = c.low;
    expected[1] = c.high;
    std::copy(text.begin(), text.begin() + c.textBytes, expected.begin() + 2);
    EXPECT_BYTES_EQ(expected, written([&] { ktsWriteCountedString(text); }));
  }
}

TEST_F(OutputTest, CountedStringFromCharactersStopsAtTheGivenLength) {
  EXPECT_BYTES_EQ((Bytes{0x03, 0x00, 'a', 'b', 'c'}),
                  written([] { ktsWriteCountedString("abcdef", 3); }));
}

TEST_F(OutputTest, FixedWidthFieldsAreLittleEndian) {
  struct Case {
    const char* what;
    std::function<void()> write;
    Bytes expected;
  };
  const Case cases[] = {
      {"int8", [] { ktsWriteInt8(0xAB); }, {0xAB}},
      {"int16 marker", [] { ktsWriteInt16(0x7C53); }, {0x53, 0x7C}},
      {"int16 max", [] { ktsWriteInt16(0xFFFF); }, {0xFF, 0xFF}},
      {"int32", [] { ktsWriteInt32(0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
      {"int32 negative", [] { ktsWriteInt32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"float64 1.0", [] { ktsWriteFloat64(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"float64 -2.5", [] { ktsWriteFloat64(-2.5); }, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
      {"offset 124", [] { ktsWriteOffset(124); }, {0x7C, 0, 0, 0, 0, 0, 0, 0}},
      {"offset 2^32 + 2", [] { ktsWriteOffset(4294967298ull); }, {2, 0, 0, 0, 1, 0, 0, 0}},
      {"offset max", [] { ktsWriteOffset(~0ull); }, Bytes(8, 0xFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_BYTES_EQ(c.expected, written(c.write));
  }
}

TEST_F(OutputTest, ValueBlockIsLittleEndianDoubles) {
  const double values[] = {1.0, -2.5};
  Bytes expected;
  kts_test::putDouble(expected, 1.0);
  kts_test::putDouble(expected, -2.5);
  EXPECT_BYTES_EQ(expected, written([&] { writeValueBlock(values, 8, 2); }));
  EXPECT_BYTES_EQ(Bytes{}, written([&] { writeValueBlock(values, 8, 0); }));
}

TEST_F(OutputTest, BlockWriterWritesElementsAsTheyLieInMemory) {
  const unsigned char data[] = {1, 2, 3, 4, 5, 6};
  std::size_t full = 99;
  std::size_t none = 99;
  const Bytes bytes = written([&] {
    full = kts_fwrite(data, 2, 3, ktsOutputStream());
    none = kts_fwrite(data, 2, 0, ktsOutputStream());
  });
  EXPECT_EQ(3u, full);
  EXPECT_EQ(0u, none);
  EXPECT_BYTES_EQ((Bytes{1, 2, 3, 4, 5, 6}), bytes);
}

// The calls kts_fwrite makes of the stream write, seen through the seam: the
// chunk's byte offset in the block, element size and count. A call whose
// number is failAt writes shortBy elements fewer; forward passes every call
// on to the stream.
struct ChunkLog {
  const unsigned char* block = nullptr;
  struct Call {
    std::size_t offset, size, count;
    bool operator==(const Call& o) const {
      return offset == o.offset && size == o.size && count == o.count;
    }
  };
  std::vector<Call> calls;
  std::size_t failAt = 0;  // 1-based; 0: none fails
  std::size_t shortBy = 0;
  bool forward = false;
};
ChunkLog chunkLog;

std::size_t loggedWrite(const void* data, std::size_t size, std::size_t count, FILE* stream) {
  ChunkLog& log = chunkLog;
  log.calls.push_back({std::size_t(static_cast<const unsigned char*>(data) - log.block), size, count});
  if (log.forward) return std::fwrite(data, size, count, stream);
  return log.calls.size() == log.failAt ? count - log.shortBy : count;
}

void PrintTo(const ChunkLog::Call& c, std::ostream* os) {
  *os << "{" << c.offset << ", " << c.size << ", " << c.count << "}";
}

class BlockWriterTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    chunkLog = ChunkLog{};
    ktsSetBlockWrite(loggedWrite);
  }
  void TearDown() override {
    ktsSetBlockWrite(nullptr);
    OutputTest::TearDown();
  }
};

// No single call asks the C library for more than 64 MiB; a short chunk
// ends the block, and the result counts the whole elements written.
TEST_F(BlockWriterTest, WritesInChecked64MiBChunks) {
  constexpr std::size_t kChunk = std::size_t{64} << 20;
  constexpr std::size_t k8 = kChunk / 8;
  constexpr std::size_t k3 = kChunk / 3;  // 22,369,621 elements, 1 byte short of 64 MiB
  using Call = ChunkLog::Call;
  struct Case {
    const char* what;
    std::size_t size, count, failAt, shortBy;
    std::vector<Call> calls;
    std::size_t result;
  } cases[] = {
      {"one small block", 8, 5, 0, 0, {{0, 8, 5}}, 5},
      {"exactly one chunk", 8, k8, 0, 0, {{0, 8, k8}}, k8},
      {"two chunks and a rest", 8, 2 * k8 + 3, 0, 0,
       {{0, 8, k8}, {kChunk, 8, k8}, {2 * kChunk, 8, 3}}, 2 * k8 + 3},
      {"elements never split", 3, k3 + 1, 0, 0, {{0, 3, k3}, {3 * k3, 3, 1}}, k3 + 1},
      {"short second chunk ends the block", 8, 2 * k8 + 3, 2, 5,
       {{0, 8, k8}, {kChunk, 8, k8}}, 2 * k8 - 5},
      {"first chunk writes nothing", 8, 2 * k8, 1, k8, {{0, 8, k8}}, 0},
      {"nothing to write", 8, 0, 0, 0, {}, 0},
  };
  // Never read: the seam only records where each chunk starts.
  const std::unique_ptr<unsigned char, decltype(&std::free)> block(
      static_cast<unsigned char*>(std::malloc(2 * kChunk + 24)), &std::free);
  ASSERT_NE(block, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chunkLog = ChunkLog{block.get(), {}, c.failAt, c.shortBy, false};
    EXPECT_EQ(kts_fwrite(block.get(), c.size, c.count, stdout), c.result);
    EXPECT_EQ(chunkLog.calls, c.calls);
  }
}

#ifndef _WIN32
// A full device fails the first chunk that gets past the stream's buffer:
// the rest of the block is not asked for.
TEST_F(BlockWriterTest, ShortWriteOnAFullDeviceEndsTheBlock) {
  if (!kts_test::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  constexpr std::size_t kChunk = std::size_t{64} << 20;
  const std::vector<double> values(2 * kChunk / 8, 0.5);
  FILE* const full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  chunkLog = ChunkLog{reinterpret_cast<const unsigned char*>(values.data()), {}, 0, 0, true};
  EXPECT_LT(kts_fwrite(values.data(), 8, values.size(), full), kChunk / 8);
  EXPECT_EQ(chunkLog.calls, (std::vector<ChunkLog::Call>{{0, 8, kChunk / 8}}));
  std::fclose(full);
}
#endif

// Positions past 4 GiB are set and read back without writing that far.
TEST_F(OutputTest, PositionsAre64Bit) {
  const int64_t far = 4294967298ll;
  const Bytes bytes = written([&] {
    ktsWriteInt32(7);
    EXPECT_EQ(4, outputTell());
    EXPECT_EQ(0, outputSeek(far));
    EXPECT_EQ(far, outputTell());
    EXPECT_EQ(0, outputSeek(2));
    ktsWriteInt8(0xEE);
    EXPECT_EQ(0, ktsFileProgressNow().positionFailed);
  });
  EXPECT_BYTES_EQ((Bytes{7, 0, 0xEE, 0}), bytes);
}

TEST_F(OutputTest, FailedPositionCallIsRecorded) {
  written([] {
    EXPECT_EQ(1, outputSeek(-1));
    EXPECT_EQ(1, ktsFileProgressNow().positionFailed);
  });
  const std::string path = kts_test::tempPath("again.kts");
  ktsCreateFile(path.c_str());
  EXPECT_EQ(0, ktsFileProgressNow().positionFailed) << "a new file starts with a clean record";
}

}  // namespace
