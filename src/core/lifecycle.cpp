// The state record and its lifecycle: start, open and close of the output
// file, reset and release of the per-subcase model.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "core/trace_switch.h"
#include "core/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qsn {
namespace kts {

ktsLibraryState ktsState;

namespace {

// The single-precision 10.01 widened to double: 10.0100002288818359375.
constexpr double kFormatVersion = static_cast<double>(10.01f);

void releaseTables() {
  ktsLibraryState& s = ktsState;
  for (int32_t d = 0; d < s.datatypeCount; ++d) {
    if (s.datatypeLabels) std::free(s.datatypeLabels[d]);
    if (s.elementSizes) std::free(s.elementSizes[d]);
    if (s.floatFlags) std::free(s.floatFlags[d]);
  }
  std::free(s.datatypeLabels);
  std::free(s.elementSizes);
  std::free(s.floatFlags);
  std::free(s.valueRecords);
  s.datatypeLabels = nullptr;
  s.elementSizes = nullptr;
  s.floatFlags = nullptr;
  s.valueRecords = nullptr;
}

// Destroys the series and empties the store. Its series blocks, vector
// objects and small arrays are the only blocks of the subcase arena: those
// go back with the arena's chunks at once, rather than one by one (a
// subcase of many short series has hundreds of thousands); a vector with a
// block of its own is destroyed. The arena keeps one chunk for the next subcase.
void emptyDataStore() {
  ktsState.dataStore.clear(ktsSeriesInArena);
  ktsState.storedValueCount = 0;
  ktsState.reservedValueCount = 0;
  ktsState.subcaseArena.releaseAll(true);
}

// The stream buffer of a named output file. A subcase goes out as many small
// records between its value blocks: a buffer much larger than the default
// turns them into few large writes. Without the memory the stream keeps its
// own buffer.
constexpr std::size_t kOutputBufferSize = std::size_t{1} << 20;

void enlargeBuffer(FILE* stream) {
  if (ktsState.outputBuffer) return;  // in use by a stream still open
  char* const buffer = static_cast<char*>(std::malloc(kOutputBufferSize));
  if (!buffer) return;
  if (std::setvbuf(stream, buffer, _IOFBF, kOutputBufferSize) != 0) {
    std::free(buffer);
    return;
  }
  ktsState.outputBuffer = buffer;
}

// Only once its stream is closed: a stream still open at process exit is
// flushed after the state record is gone, so its buffer is never freed.
void releaseBuffer() {
  std::free(ktsState.outputBuffer);
  ktsState.outputBuffer = nullptr;
}

// A file left open by a Writer that was never destroyed: close it and drop
// its subcase rather than leak the stream or carry its values into the next
// file.
void closeAbandonedFile() {
  ktsLibraryState& s = ktsState;
  if (!s.outputFileName) return;
  if (s.outputStream && s.outputStream != stdout) std::fclose(s.outputStream);
  releaseBuffer();
  std::free(s.outputFileName);
  s.outputFileName = nullptr;
  releaseTables();
  emptyDataStore();
}

// Closes the stream of the named output file, then frees the buffer it
// wrote through; standard output takes its place.
void closeOutputStream() {
  if (FILE* const stream = ktsState.outputStream) {
    // A write that failed at an earlier flush leaves only the error
    // indicator behind; the close itself may then succeed.
    const bool failedBefore = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0 || failedBefore) ktsErrorLine("Could not write output file");
  }
  releaseBuffer();
  ktsState.outputStream = stdout;
}

// A file still open when the next one is opened is closed first, as
// ktsCloseFile closes it: left open, its stream would still write through
// the buffer that the next close frees. The subcase model stays as it is.
void closeOpenFile() {
  if (!ktsState.outputFileName) return;
  closeOutputStream();
  std::free(ktsState.outputFileName);
  ktsState.outputFileName = nullptr;
}

}  // namespace

int32_t ktsInit() {
  closeAbandonedFile();
  ktsState.outputFileName = nullptr;
  ktsState.outputStream = stdout;
  applyTraceSwitch();
  ktsState.subcaseArena.open();
  ktsTrace("ktsInit(enter)\n");
  ktsState.headerWritten = 0;
  ktsState.initialReserve = 32;
  ktsInitMemory();
  ktsTrace("ktsInit(exit)\n");
  return 0;
}

// Resets the subcase's catalogue, its other fields and the constants; the
// groups follow the record's sections (core.h). Left alone on purpose: the
// process and file scopes, which ktsInit and ktsCreateFile own (the subcase
// list and the write progress outlive every subcase); the data store, the
// arena and the value totals, which ktsFreeMemory empties before it calls
// this, so a first call finds them empty already; and the name memos, which
// are checked against the lists on every use and so cannot point into a
// cleared one. The three tables and the value records are set to null, not
// freed: ktsFreeMemory frees them first, and ktsInit after closing a file
// left open.
void ktsInitMemory() {
  ktsLibraryState& s = ktsState;

  // Subcase scope: the catalogue.
  s.datatypeCount = 0;
  s.datatypeNames.clear();
  s.requestCounts.clear();
  s.componentCounts.clear();
  s.requestNames.clear();
  s.componentNames.clear();
  s.elementSizes = nullptr;
  s.floatFlags = nullptr;
  s.datatypeLabels = nullptr;
  s.elementSizesCapacity = 0;
  s.floatFlagsCapacity = 0;
  s.datatypeLabelsCapacity = 0;
  s.elementSizeCapacities.clear();
  s.floatFlagCapacities.clear();
  s.currentDatatype = -1;
  s.currentRequest = -1;
  s.currentComponent = -1;
  s.lastDatatype = -1;
  s.previousDatatype = -1;
  s.lastSeries.clear();

  // Subcase scope: other fields.
  s.defaultElementSize = 8;
  s.largestDataCount = 0;
  s.valueRecordCount = 0;
  s.valueRecords = nullptr;

  // Constants that reach the file unchanged. ktsFreeMemory puts the version,
  // the compression flag and the header text back afterwards: they belong
  // to the file, not to one subcase.
  s.formatVersion = kFormatVersion;
  s.compressionFlag = 0;
  s.headerText.clear();
  s.treeText.clear();
  s.treeFactor = 1.0;
  s.datatypeTagOne = -1;
  s.datatypeTagTwo = -1;

  // Per-entity fields nothing in the library fills; the tree section writes
  // them empty. The text lists of datatypes, requests and components and
  // componentTextsB are never filled, so they stay empty without a reset.
  s.datatypeTextsA.clear();
  s.datatypeTextsB.clear();
  s.datatypeTextsC.clear();
  s.datatypeNumbersA.clear();
  s.datatypeNumbersB.clear();
  s.requestIds.clear();
  s.requestTextsA.clear();
  s.requestTextsB.clear();
  s.componentTextsA.clear();
  s.componentReferences.clear();
  s.treeKeyList.clear();

  ktsTrace("ktsInitMemory(exit)\n");
}

void ktsFreeMemory() {
  ktsTrace("ktsFreeMemory(enter)\n");
  releaseTables();
  emptyDataStore();

  const double version = ktsState.formatVersion;
  const int32_t compression = ktsState.compressionFlag;
  std::string headerText = std::move(ktsState.headerText);
  ktsInitMemory();
  ktsState.formatVersion = version;
  ktsState.compressionFlag = compression;
  ktsState.headerText = std::move(headerText);

  ktsTrace("ktsFreeMemory(exit)\n");
}

namespace {

// Opens the output for writing: a name marked as UTF-8 (Windows only)
// through the wide call, every other name as the C runtime takes it.
FILE* openOutput(const char* name, bool utf8) {
#ifdef _WIN32
  if (utf8) return _wfopen(widenUtf8Path(name).c_str(), L"wb");
#else
  (void)utf8;
#endif
  return std::fopen(name, "wb");
}

}  // namespace

int32_t ktsCreateFile(const char* name) {
  bool utf8 = false;
#ifdef _WIN32
  utf8 = name[0] == kUtf8PathMark;
  if (utf8) ++name;
#endif
  ktsTrace("ktsCreateFile(name == %s)\n", name);
  const std::size_t length = std::strlen(name);
  char* const copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) ktsOutOfMemory("ktsCreateFile", 0, 0);
  std::memcpy(copy, name, length + 1);
  closeOpenFile();

  FILE* const stream = openOutput(copy, utf8);
  if (!stream) {
    std::free(copy);
    ktsFatalError("Could not open output file");
  }
  enlargeBuffer(stream);
  ktsState.outputFileName = copy;
  ktsState.outputStream = stream;

  ktsState.headerWritten = 0;
  ktsState.offsetTablePosition = 0;
  ktsState.offsetSlotCount = 0;
  ktsState.subcasesWritten = 0;
  ktsState.positionFailed = 0;
  ktsState.writeFailed = 0;
  ktsState.subcaseCount = 0;
  ktsState.subcaseNames.clear();
  ktsState.subcaseNameIndex.clear();
  ktsState.subcaseTextLists.clear();

  ktsTrace("ktsCreateFile(exit)\n");
  return 0;
}

void ktsCloseFile() {
  ktsTrace("ktsCloseFile(enter)\n");
  if (ktsState.outputFileName) closeOutputStream();
  ktsFreeMemory();
  ktsState.subcaseArena.trim(false);
  std::free(ktsState.outputFileName);
  ktsState.outputFileName = nullptr;
  ktsState.subcaseNames.clear();
  ktsState.subcaseNameIndex.clear();
  ktsState.subcaseTextLists.clear();
  ktsState.subcaseCount = 0;
  ktsTrace("ktsCloseFile(exit)\n");
}

}  // namespace kts
}  // namespace qsn
