// The file header: magic line, fixed fields, subcase table, offset table
// (their layout in format/layout.h).
#include <cmath>
#include <cstdio>

#include "format/format.h"
#include "format/layout.h"

namespace qsn {
namespace kts {

namespace {

void writeMagicLine() {
  // "%1.2f" of the version, formatted by hand: the host's locale must not
  // turn the magic line's "10.01" into "10,01".
  const long long hundredths = std::llround(ktsState.formatVersion * 100.0);
  // lineBuffer is zero past the terminator, which gives the field its fill.
  std::snprintf(ktsState.lineBuffer, sizeof ktsState.lineBuffer,
                "%s%lld.%02lld", layout::kMagicPrefix, hundredths / 100, hundredths % 100);
  std::fwrite(ktsState.lineBuffer, 1, layout::kMagicWidth, ktsState.outputStream);
}

void writeTextList(const ktsTextList& texts) {
  ktsWriteInt32(static_cast<int32_t>(texts.size()));
  for (const std::string& text : texts) ktsWriteCountedString(text);
}

void writeSubcaseTable() {
  const ktsLibraryState& s = ktsState;
  static const ktsTextList kNoTexts;
  for (int32_t i = 0; i < s.subcaseCount; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    ktsWriteCountedString(at < s.subcaseNames.size() ? s.subcaseNames[at] : std::string());
    writeTextList(at < s.subcaseTextLists.size() ? s.subcaseTextLists[at] : kNoTexts);
  }
}

// The slots are filled in one by one as the subcases are written. Without a
// known table position no slot can be filled (the failure is on record).
void reserveOffsetTable() {
  const int64_t position = outputTell();
  for (int32_t i = 0; i < ktsState.subcaseCount; ++i) ktsWriteOffset(0);
  ktsState.offsetTablePosition = position < 0 ? 0 : position;
  ktsState.offsetSlotCount = position < 0 ? 0 : ktsState.subcaseCount;
}

}  // namespace

int32_t ktsWriteFileHeader(int32_t delayed) {
  ktsTrace("ktsWriteFileHeader(delayed == %d)\n", static_cast<int>(delayed));
  if (ktsState.headerWritten) return 0;

  writeMagicLine();
  ktsWriteInt32(ktsState.compressionFlag);
  ktsWriteInt16(layout::kHeaderMarker);
  std::fwrite(layout::kFormatTag, 1, layout::kFormatTagSize, ktsState.outputStream);
  ktsWriteInt32(ktsState.defaultElementSize);
  ktsWriteCountedString(ktsState.headerText);
  ktsWriteInt32(ktsState.subcaseCount);
  writeSubcaseTable();
  if (ktsState.outputFileName) reserveOffsetTable();
  ktsState.headerWritten = 1;

  ktsTrace("ktsWriteFileHeader(exit)\n");
  return 0;
}

}  // namespace kts
}  // namespace qsn
