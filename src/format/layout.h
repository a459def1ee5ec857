// The byte layout of a KTS 10.01 file: each field's place and width, named
// once for the writer's format layer and for the reader. All integers are
// little-endian; a counted string is an int16 byte count, then the bytes.
//
// The file header (offsets for an empty header text):
//    0  64  magic line: "QUILLSCOPE EXTERNAL XY READER 10.01", zero-filled
//   64   4  compression flag, 0
//   68   2  header marker 0x7C53
//   70   4  format tag "BNRY"
//   74   4  default element size, 8
//   78  2+  header text, counted string
//   80   4  subcase count N
//   84      N entries: name (counted string), int32 text count, texts
//    T  8N  offset table: one 64-bit slot per subcase (named files only),
//           the k-th holding where the k-th subcase written begins, 0 while
//           it is not written
#pragma once

#include <cstddef>
#include <cstdint>

#include "kts_io/kts_io.h"

namespace qsn {
namespace kts {
namespace layout {

// The magic line: this prefix, the version, zero bytes to kMagicWidth.
constexpr char kMagicPrefix[] = "QUILLSCOPE EXTERNAL XY READER ";
constexpr std::size_t kMagicPrefixSize = sizeof(kMagicPrefix) - 1;  // 30
constexpr char kVersion[] = KTS_FORMAT_VERSION;
constexpr std::size_t kMagicWidth = 64;

constexpr uint16_t kHeaderMarker = 0x7C53;  // bytes 68-69
constexpr char kFormatTag[] = "BNRY";       // bytes 70-73
constexpr std::size_t kFormatTagSize = 4;
constexpr int32_t kDefaultElementSize = 8;  // bytes 74-77
constexpr std::size_t kOffsetSlotBytes = 8;

// Where the fixed fields begin; the subcase count and table follow an empty
// header text, the only one the Writer writes.
constexpr std::size_t kCompressionFlagOffset = kMagicWidth;                           // 64
constexpr std::size_t kHeaderMarkerOffset = kCompressionFlagOffset + 4;               // 68
constexpr std::size_t kFormatTagOffset = kHeaderMarkerOffset + 2;                     // 70
constexpr std::size_t kDefaultElementSizeOffset = kFormatTagOffset + kFormatTagSize;  // 74
constexpr std::size_t kHeaderTextOffset = kDefaultElementSizeOffset + 4;              // 78
constexpr std::size_t kSubcaseCountOffset = kHeaderTextOffset + 2;                    // 80
constexpr std::size_t kSubcaseTableOffset = kSubcaseCountOffset + 4;                  // 84

// Smallest records of a subcase's tree, which bound a count read from a file
// by the bytes left: a subcase takes at least its table entry (an empty name
// and a text count: 2 + 4 bytes) and its slot; a datatype record with empty
// texts 38 bytes, a request record 10, a component record 23; a key record
// of the tree's epilogue is always 12.
constexpr uint64_t kMinSubcaseBytes = 2 + 4 + kOffsetSlotBytes;
constexpr uint64_t kMinDatatypeBytes = 38;
constexpr uint64_t kMinRequestBytes = 10;
constexpr uint64_t kMinComponentBytes = 23;
constexpr uint64_t kKeyRecordBytes = 12;

}  // namespace layout
}  // namespace kts
}  // namespace qsn
