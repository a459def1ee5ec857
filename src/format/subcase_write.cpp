// The subcase write sequence: header on the first subcase of a file, the
// subcase's offset slot, its values section and its tree section.
#include <cstdio>

#include "format/format.h"

namespace qsn {
namespace kts {

namespace {

// Slot k of the offset table belongs to the k-th subcase written. Only a
// named output file has a table; past its last slot lies subcase data.
bool subcaseHasSlot() {
  return ktsFormat.subcasesWritten >= 0 && ktsFormat.subcasesWritten < ktsFormat.offsetSlotCount;
}

}  // namespace

int32_t ktsWriteHeaderAndData() {
  ktsTrace("ktsWriteHeaderAndData(enter)\n");
  if (!ktsFormat.outputStream) return 1;
  if (ktsWriteFileHeader(0) != 0) return 1;
  const bool slotMissing = ktsFormat.outputFileName && !subcaseHasSlot();
  if (ktsWriteSubcaseOffset() != 0) return 1;
  if (ktsWriteValues() != 0) return 1;
  if (ktsWriteTree(1) != 0) return 1;

  // Buffered write errors surface only once the buffer is flushed.
  std::fflush(ktsFormat.outputStream);
  if (std::ferror(ktsFormat.outputStream) || ktsFormat.positionFailed || ktsFormat.writeFailed) {
    ktsErrorLine("Could not write output file");
    return 1;
  }
  if (slotMissing) {
    ktsErrorLine("Subcase has no slot in the offset table");
    return 1;
  }
  ktsTrace("ktsWriteHeaderAndData(exit)\n");
  return 0;
}

int32_t ktsWriteSubcaseOffset() {
  ktsTrace("ktsWriteSubcaseOffset(enter)\n");
  if (ktsFormat.outputFileName && subcaseHasSlot()) {
    // The subcase begins at the current end of the file; the position is
    // back there when this returns.
    const int64_t start = outputTell();
    const int64_t slot = ktsFormat.offsetTablePosition + 8 * int64_t{ktsFormat.subcasesWritten};
    if (start >= 0 && outputSeek(slot) == 0) {
      ktsWriteOffset(static_cast<uint64_t>(start));
      outputSeek(start);
    }
  }
  ktsTrace("ktsWriteSubcaseOffset(exit)\n");
  return 0;
}

// Values section: an int32 record count, always 0, and no records.
int32_t ktsWriteValues() {
  ktsTrace("ktsWriteValues(enter)\n");
  ktsWriteInt32(ktsFormat.valueRecordCount);
  ktsTrace("ktsWriteValues(exit)\n");
  return 0;
}

}  // namespace kts
}  // namespace qsn
