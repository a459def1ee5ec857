// The file header: magic line, fixed fields, subcase table, offset table
// (their layout in format/layout.h).
#include <cstring>

#include "format/layout.h"
#include "reader_internal.h"

namespace qsn {
namespace kts {
namespace reader {

namespace {

using layout::kDefaultElementSize;
using layout::kFormatTag;
using layout::kFormatTagSize;
using layout::kHeaderMarker;
using layout::kMagicPrefix;
using layout::kMagicPrefixSize;
using layout::kMagicWidth;
using layout::kMinSubcaseBytes;
using layout::kOffsetSlotBytes;

// Reads the header front to back in four steps, each starting where the one before left the
// cursor, which has to begin at 0; the first fault stops the chain. The subcase table fixes how
// many offset slots follow, so it must be read before them. The version and the names are kept as
// views into the file's bytes, while the fixed fields are checked and dropped.
bool readMagic(Cursor& in, Header& header) {
  if (!in.need(kMagicWidth, "magic line")) return false;
  const char* line = reinterpret_cast<const char*>(in.at(0));
  if (std::memcmp(line, kMagicPrefix, kMagicPrefixSize) != 0) {
    return in.fail(0, "expected the magic line \"QUILLSCOPE EXTERNAL XY READER 10.01\": "
                      "not a KTS file");
  }
  const void* zero = std::memchr(line, 0, kMagicWidth);
  // With no zero byte the text fills the whole width. Since the prefix matched, textEnd is not
  // below its size, as long as the prefix holds no zero byte, and the subtraction below cannot
  // wrap.
  const std::size_t textEnd =
      zero ? std::size_t(static_cast<const char*>(zero) - line) : kMagicWidth;
  header.version = std::string_view(line + kMagicPrefixSize, textEnd - kMagicPrefixSize);
  if (header.version != layout::kVersion) {
    return in.fail(kMagicPrefixSize, "expected version 10.01, found " + quoted(header.version));
  }
  for (std::size_t i = textEnd; i < kMagicWidth; ++i) {
    if (line[i] != 0) return in.fail(i, "expected zero bytes after the magic line's text");
  }
  // at() does not move the cursor, so it has to be set past the line here.
  in.seek(kMagicWidth);
  return true;
}

bool readFixedFields(Cursor& in) {
  int32_t compression = 0;
  if (!in.i32("compression flag", compression)) return false;
  if (compression != 0) {
    // The read has moved past the field, so its start lies 4 back: a flag at offset 100 leaves
    // pos() at 104.
    return in.fail(in.pos() - 4, "expected compression flag 0, found " +
                                     std::to_string(compression) +
                                     " (compressed files are not supported)");
  }
  uint16_t marker = 0;
  if (!in.u16("header marker", marker)) return false;
  // The field is little-endian: bytes 53 7C load as 0x7C53, which is 31827.
  if (marker != kHeaderMarker) {
    return in.fail(in.pos() - 2, "expected header marker 31827 (0x7C53), found " +
                                     std::to_string(marker));
  }
  // The comparison reads through at(), which checks nothing, so the bytes are claimed first. For
  // the same reason the skip() further down cannot fail.
  if (!in.need(kFormatTagSize, "format tag")) return false;
  if (std::memcmp(in.at(in.pos()), kFormatTag, kFormatTagSize) != 0) {
    return in.fail(in.pos(), "expected format tag \"BNRY\", found " +
                                 quoted(std::string_view(
                                     reinterpret_cast<const char*>(in.at(in.pos())),
                                     kFormatTagSize)));
  }
  in.skip(kFormatTagSize, "format tag");
  int32_t elementSize = 0;
  if (!in.i32("default element size", elementSize)) return false;
  if (elementSize != kDefaultElementSize) {
    return in.fail(in.pos() - 4,
                   "expected default element size 8, found " + std::to_string(elementSize));
  }
  // Read to move past it; the text is not kept.
  std::string_view headerText;
  return in.counted("header text", headerText);
}

bool readSubcaseTable(Cursor& in, Header& header) {
  int32_t n = 0;
  // The count is refused when the rest of the file cannot hold that many entries, which bounds the
  // resize() below.
  if (!in.count("subcase count", kMinSubcaseBytes, n)) return false;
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
  // One check covers the whole table, so the u64() results below need no test. n came from an
  // int32 count, which keeps the product far from overflow.
  if (!in.need(kOffsetSlotBytes * n, "offset table")) return false;
  header.slotValues.resize(n);
  for (uint64_t& slot : header.slotValues) in.u64("offset slot", slot);
  // The walk over the subcases expects the first one to begin here.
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
