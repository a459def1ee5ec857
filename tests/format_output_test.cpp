// Output primitives: counted strings, fixed-width fields, the block writer
// and the 64-bit positions of the output stream.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "format/format.h"
#include "support.h"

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
    full = kts_fwrite(data, 2, 3, ktsState.outputStream);
    none = kts_fwrite(data, 2, 0, ktsState.outputStream);
  });
  EXPECT_EQ(3u, full);
  EXPECT_EQ(0u, none);
  EXPECT_BYTES_EQ((Bytes{1, 2, 3, 4, 5, 6}), bytes);
}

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
    EXPECT_EQ(0, ktsState.positionFailed);
  });
  EXPECT_BYTES_EQ((Bytes{7, 0, 0xEE, 0}), bytes);
}

TEST_F(OutputTest, FailedPositionCallIsRecorded) {
  written([] {
    EXPECT_EQ(1, outputSeek(-1));
    EXPECT_EQ(1, ktsState.positionFailed);
  });
  const std::string path = kts_test::tempPath("again.kts");
  ktsCreateFile(path.c_str());
  EXPECT_EQ(0, ktsState.positionFailed) << "a new file starts with a clean record";
}

}  // namespace
