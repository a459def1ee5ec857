// The file header:
//   0   64  magic line: "QUILLSCOPE EXTERNAL XY READER 10.01", zero bytes
//   64   4  compression flag, 0
//   68   2  header marker 0x7C53
//   70   4  format tag "BNRY"
//   74   4  default element size, 8
//   78   2+ header text, counted string
//   ..   4  subcase count N
//   ..      N entries: name (counted string), text count, texts
//   T   8N  offset table: one 64-bit slot per subcase
#include <cstring>

#include "reader_internal.h"

namespace qsn {
namespace kts {
namespace reader {

namespace {

constexpr char magicPrefix[] = "QUILLSCOPE EXTERNAL XY READER ";
constexpr std::size_t magicPrefixSize = sizeof(magicPrefix) - 1;  // 30
constexpr std::size_t magicSize = 64;
constexpr uint16_t headerMarker = 0x7C53;
constexpr int32_t defaultElementSize = 8;
// A subcase takes at least its table entry (2 + 4 bytes) and its slot.
constexpr uint64_t minSubcaseBytes = 6 + 8;

bool readMagic(Cursor& in, Header& header) {
  if (!in.need(magicSize, "magic line")) return false;
  const char* line = reinterpret_cast<const char*>(in.at(0));
  if (std::memcmp(line, magicPrefix, magicPrefixSize) != 0) {
    return in.fail(0, "expected the magic line \"QUILLSCOPE EXTERNAL XY READER 10.01\": "
                      "not a KTS file");
  }
  const void* zero = std::memchr(line, 0, magicSize);
  const std::size_t textEnd =
      zero ? std::size_t(static_cast<const char*>(zero) - line) : magicSize;
  header.version = std::string_view(line + magicPrefixSize, textEnd - magicPrefixSize);
  if (header.version != "10.01") {
    return in.fail(magicPrefixSize, "expected version 10.01, found " + quoted(header.version));
  }
  for (std::size_t i = textEnd; i < magicSize; ++i) {
    if (line[i] != 0) return in.fail(i, "expected zero bytes after the magic line's text");
  }
  in.seek(magicSize);
  return true;
}

bool readFixedFields(Cursor& in) {
  int32_t compression = 0;
  if (!in.i32("compression flag", compression)) return false;
  if (compression != 0) {
    return in.fail(in.pos() - 4, "expected compression flag 0, found " +
                                     std::to_string(compression) +
                                     " (compressed files are not supported)");
  }
  uint16_t marker = 0;
  if (!in.u16("header marker", marker)) return false;
  if (marker != headerMarker) {
    return in.fail(in.pos() - 2, "expected header marker 31827 (0x7C53), found " +
                                     std::to_string(marker));
  }
  if (!in.need(4, "format tag")) return false;
  if (std::memcmp(in.at(in.pos()), "BNRY", 4) != 0) {
    return in.fail(in.pos(), "expected format tag \"BNRY\", found " +
                                 quoted(std::string_view(
                                     reinterpret_cast<const char*>(in.at(in.pos())), 4)));
  }
  in.skip(4, "format tag");
  int32_t elementSize = 0;
  if (!in.i32("default element size", elementSize)) return false;
  if (elementSize != defaultElementSize) {
    return in.fail(in.pos() - 4,
                   "expected default element size 8, found " + std::to_string(elementSize));
  }
  std::string_view headerText;
  return in.counted("header text", headerText);
}

bool readSubcaseTable(Cursor& in, Header& header) {
  int32_t n = 0;
  if (!in.count("subcase count", minSubcaseBytes, n)) return false;
  header.subcases.resize(std::size_t(n));
  for (Subcase& subcase : header.subcases) {
    if (!in.counted("subcase name", subcase.name)) return false;
    if (!in.textList("subcase text count")) return false;
  }
  return true;
}

bool readSlots(Cursor& in, Header& header) {
  const uint64_t n = header.subcases.size();
  header.slotTable = in.pos();
  if (!in.need(8 * n, "offset table")) return false;
  header.slotValues.resize(n);
  for (uint64_t& slot : header.slotValues) in.u64("offset slot", slot);
  header.end = in.pos();
  return true;
}

}  // namespace

bool readHeader(Cursor& in, Header& header) {
  return readMagic(in, header) && readFixedFields(in) && readSubcaseTable(in, header) &&
         readSlots(in, header);
}

}  // namespace reader
}  // namespace kts
}  // namespace qsn
