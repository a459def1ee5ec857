// The lifecycle of the output file and of the subcase: start, open and
// close of the file, reset and release of the per-subcase state, each part
// through its own reset.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/trace_switch.h"
#include "core/utf8_path.h"
#include "format/format.h"
#include "model/model.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qsn {
namespace kts {

namespace {

// The single-precision 10.01 widened to double: 10.0100002288818359375.
constexpr double kFormatVersion = static_cast<double>(10.01f);

void releaseTables() {
  ktsModel.catalogue.releaseTables();
  std::free(ktsFormat.valueRecords);
  ktsFormat.valueRecords = nullptr;
}

// The stream buffer of a named output file. A subcase goes out as many small
// records between its value blocks: a buffer much larger than the default
// turns them into few large writes. Without the memory the stream keeps its
// own buffer.
constexpr std::size_t kOutputBufferSize = std::size_t{1} << 20;

void enlargeBuffer(FILE* stream) {
  if (ktsFormat.outputBuffer) return;  // in use by a stream still open
  char* const buffer = static_cast<char*>(std::malloc(kOutputBufferSize));
  if (!buffer) return;
  if (std::setvbuf(stream, buffer, _IOFBF, kOutputBufferSize) != 0) {
    std::free(buffer);
    return;
  }
  ktsFormat.outputBuffer = buffer;
}

// Only once its stream is closed: a stream still open at process exit is
// flushed after the state record is gone, so its buffer is never freed.
void releaseBuffer() {
  std::free(ktsFormat.outputBuffer);
  ktsFormat.outputBuffer = nullptr;
}

// A file left open by a Writer that was never destroyed: close it and drop
// its subcase rather than leak the stream or carry its values into the next
// file.
void closeAbandonedFile() {
  ktsFormatState& f = ktsFormat;
  if (!f.outputFileName) return;
  if (f.outputStream && f.outputStream != stdout) std::fclose(f.outputStream);
  releaseBuffer();
  std::free(f.outputFileName);
  f.outputFileName = nullptr;
  releaseTables();
  ktsModel.store.clearSeries();
}

// Closes the stream of the named output file, then frees the buffer it
// wrote through; standard output takes its place.
void closeOutputStream() {
  if (FILE* const stream = ktsFormat.outputStream) {
    // A write that failed at an earlier flush leaves only the error
    // indicator behind; the close itself may then succeed.
    const bool failedBefore = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0 || failedBefore) ktsErrorLine("Could not write output file");
  }
  releaseBuffer();
  ktsFormat.outputStream = stdout;
}

// A file still open when the next one is opened is closed first, as
// ktsCloseFile closes it: left open, its stream would still write through
// the buffer that the next close frees. The subcase model stays as it is.
void closeOpenFile() {
  if (!ktsFormat.outputFileName) return;
  closeOutputStream();
  std::free(ktsFormat.outputFileName);
  ktsFormat.outputFileName = nullptr;
}

// A fatal error ends the process with the named output file closed: what
// was written before the error stays in the file.
void closeAtFatalError() {
  ktsFormatState& f = ktsFormat;
  if (!f.outputFileName) return;
  if (f.outputStream) std::fclose(f.outputStream);
  std::free(f.outputBuffer);
  f.outputBuffer = nullptr;
  std::free(f.outputFileName);
  f.outputFileName = nullptr;
  f.outputStream = stdout;
}

}  // namespace

int32_t ktsInit() {
  closeAbandonedFile();
  ktsFormat.outputFileName = nullptr;
  ktsFormat.outputStream = stdout;
  applyTraceSwitch();
  ktsModel.store.open();
  ktsTrace("ktsInit(enter)\n");
  ktsFormat.headerWritten = 0;
  ktsInitMemory();
  ktsTrace("ktsInit(exit)\n");
  return 0;
}

void ktsFormatState::resetFile() {
  headerWritten = 0;
  offsetTablePosition = 0;
  offsetSlotCount = 0;
  subcasesWritten = 0;
  positionFailed = 0;
  writeFailed = 0;
}

void ktsFormatState::resetSubcase() {
  valueRecordCount = 0;
  valueRecords = nullptr;
  constants.formatVersion = kFormatVersion;
  constants.compressionFlag = 0;
  constants.headerText.clear();
  constants.treeText.clear();
  constants.treeFactor = 1.0;
  constants.datatypeTagOne = -1;
  constants.datatypeTagTwo = -1;
}

// Resets the catalogue, the store's counters and the format's subcase
// fields and constants. Left alone on purpose: the output and the file's
// write progress, which ktsInit and ktsCreateFile own, and the subcase list
// (both outlive every subcase); the series, the arena and the value
// totals, which ktsFreeMemory empties before it calls this, so a first
// call finds them empty already. The tables are set to null, not freed:
// ktsFreeMemory frees them first, and ktsInit after closing a file left
// open.
void ktsInitMemory() {
  ktsModel.catalogue.reset();
  ktsModel.store.resetCounts();
  ktsFormat.resetSubcase();
  ktsTrace("ktsInitMemory(exit)\n");
}

void ktsFreeMemory() {
  ktsTrace("ktsFreeMemory(enter)\n");
  releaseTables();
  ktsModel.store.clearSeries();

  // The version, the compression flag and the header text belong to the
  // file, not to one subcase: they are put back afterwards.
  ktsFileConstants& f = ktsFormat.constants;
  const double version = f.formatVersion;
  const int32_t compression = f.compressionFlag;
  std::string headerText = std::move(f.headerText);
  ktsInitMemory();
  f.formatVersion = version;
  f.compressionFlag = compression;
  f.headerText = std::move(headerText);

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
  ktsCore.closeOutputFile = closeAtFatalError;
  ktsFormat.outputFileName = copy;
  ktsFormat.outputStream = stream;

  ktsFormat.resetFile();
  ktsModel.subcases.clear();

  ktsTrace("ktsCreateFile(exit)\n");
  return 0;
}

void ktsCloseFile() {
  ktsTrace("ktsCloseFile(enter)\n");
  if (ktsFormat.outputFileName) closeOutputStream();
  ktsFreeMemory();
  ktsModel.store.subcaseArena.trim(false);
  std::free(ktsFormat.outputFileName);
  ktsFormat.outputFileName = nullptr;
  ktsModel.subcases.clear();
  ktsTrace("ktsCloseFile(exit)\n");
}

FILE* ktsOutputStream() { return ktsFormat.outputStream; }

const char* ktsOutputFileName() { return ktsFormat.outputFileName; }

void ktsSetOutputStream(FILE* stream) { ktsFormat.outputStream = stream; }

void ktsSetBlockWrite(std::size_t (*write)(const void* data, std::size_t size, std::size_t count,
                                           FILE* stream)) {
  ktsFormat.blockWrite = write;
}

ktsFileProgress ktsFileProgressNow() {
  const ktsFormatState& f = ktsFormat;
  return {f.headerWritten,   f.offsetTablePosition, f.offsetSlotCount,
          f.subcasesWritten, f.positionFailed,      f.writeFailed};
}

const ktsFileConstants& ktsFileConstantsNow() { return ktsFormat.constants; }

void ktsSetFileConstants(const ktsFileConstants& constants) { ktsFormat.constants = constants; }

}  // namespace kts
}  // namespace qsn
