// The file header: magic line, fixed fields, subcase table, offset table
// (their layout in format/layout.h).
#include <cmath>
#include <cstdio>

#include "format/format.h"
#include "model/model.h"
#include "format/layout.h"

namespace qsn {
namespace kts {

namespace {

void writeMagicLine() {
  // "%1.2f" of the version, formatted by hand: the host's locale must not
  // turn the magic line's "10.01" into "10,01".
  const long long hundredths = std::llround(ktsFormat.constants.formatVersion * 100.0);
  // lineBuffer is zero past the terminator, which gives the field its fill.
  std::snprintf(ktsFormat.lineBuffer, sizeof ktsFormat.lineBuffer,
                "%s%lld.%02lld", layout::kMagicPrefix, hundredths / 100, hundredths % 100);
  std::fwrite(ktsFormat.lineBuffer, 1, layout::kMagicWidth, ktsFormat.outputStream);
}

void writeTextList(const ktsTextList& texts) {
  ktsWriteInt32(static_cast<int32_t>(texts.size()));
  for (const std::string& text : texts) ktsWriteCountedString(text);
}

void writeSubcaseTable() {
  const ktsSubcaseList& s = ktsModel.subcases;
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
  for (int32_t i = 0; i < ktsModel.subcases.subcaseCount; ++i) ktsWriteOffset(0);
  ktsFormat.offsetTablePosition = position < 0 ? 0 : position;
  ktsFormat.offsetSlotCount = position < 0 ? 0 : ktsModel.subcases.subcaseCount;
}

}  // namespace

int32_t ktsWriteFileHeader(int32_t delayed) {
  ktsTrace("ktsWriteFileHeader(delayed == %d)\n", static_cast<int>(delayed));
  if (ktsFormat.headerWritten) return 0;

  writeMagicLine();
  ktsWriteInt32(ktsFormat.constants.compressionFlag);
  ktsWriteInt16(layout::kHeaderMarker);
  std::fwrite(layout::kFormatTag, 1, layout::kFormatTagSize, ktsFormat.outputStream);
  ktsWriteInt32(ktsModel.catalogue.defaultElementSize);
  ktsWriteCountedString(ktsFormat.constants.headerText);
  ktsWriteInt32(ktsModel.subcases.subcaseCount);
  writeSubcaseTable();
  if (ktsFormat.outputFileName) reserveOffsetTable();
  ktsFormat.headerWritten = 1;

  ktsTrace("ktsWriteFileHeader(exit)\n");
  return 0;
}

}  // namespace kts
}  // namespace qsn
