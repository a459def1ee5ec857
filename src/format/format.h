// Internal header of the file writer: its part of the process-wide record,
// the lifecycle of the output file, output primitives, the file header, the
// subcase write sequence and the tree section. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/bytes.h"
#include "core/core.h"

namespace qsn {
namespace kts {

// Values that reach the file unchanged: the header's version, compression
// flag and text, the tree's text and factor, and the datatypes tagged 1
// and 2 in their records.
struct ktsFileConstants {
  double formatVersion = 0.0;
  int32_t compressionFlag = 0;
  std::string headerText;
  std::string treeText;
  double treeFactor = 0.0;
  int32_t datatypeTagOne = 0;
  int32_t datatypeTagTwo = 0;
};

// The format's member of the record (ktsState): the output stream and the
// write progress of its file, and the values that reach the file unchanged.
struct ktsFormatState {
  // --- the output, set by ktsInit and ktsCreateFile
  FILE* outputStream = nullptr;
  char* outputFileName = nullptr;  // present while a named output file is open
  char* outputBuffer = nullptr;    // stream buffer of the named output file, freed after its close
  char lineBuffer[256] = {};  // bytes past the magic line's terminator stay zero
  // The stream write under each chunk of kts_fwrite; null: the C library's.
  // A test puts a counting or failing one in its place.
  std::size_t (*blockWrite)(const void* data, std::size_t size, std::size_t count,
                            FILE* stream) = nullptr;

  // --- file scope, reset by ktsCreateFile
  int32_t headerWritten = 0;
  int64_t offsetTablePosition = 0;
  int32_t offsetSlotCount = 0;  // slots the header reserved
  int32_t subcasesWritten = 0;
  int32_t positionFailed = 0;  // a get- or set-position call failed since the open
  int32_t writeFailed = 0;     // a value block was written short since the open

  // --- subcase scope: the values section
  int32_t valueRecordCount = 0;
  void* valueRecords = nullptr;

  // --- constants, set by ktsInitMemory
  ktsFileConstants constants;

  // A new file's write progress: nothing written, no failure on record.
  void resetFile();
  // The values section and the constants of a new subcase. The value
  // records are set to null, not freed: ktsFreeMemory frees them first.
  void resetSubcase();
};

// Assembled into the record by the writer, like ktsCore and ktsModel.
extern ktsFormatState& ktsFormat;

// --- lifecycle
int32_t ktsInit();
int32_t ktsCreateFile(const char* name);
void ktsCloseFile();
void ktsInitMemory();
void ktsFreeMemory();

// --- the output and its progress, for the test seams and the checks
// The stream written to; the named output file, null for standard output.
FILE* ktsOutputStream();
const char* ktsOutputFileName();
// Puts stream in the place of the output stream, which is not closed: the
// next file's open or the close of a named file puts one back.
void ktsSetOutputStream(FILE* stream);
// Puts write under every chunk of kts_fwrite; null: the C library's.
void ktsSetBlockWrite(std::size_t (*write)(const void* data, std::size_t size, std::size_t count,
                                           FILE* stream));
struct ktsFileProgress {
  int32_t headerWritten;
  int64_t offsetTablePosition;
  int32_t offsetSlotCount;
  int32_t subcasesWritten;
  int32_t positionFailed;
  int32_t writeFailed;
};
ktsFileProgress ktsFileProgressNow();
const ktsFileConstants& ktsFileConstantsNow();
// Sets what ktsInitMemory set; no routine of the library changes them.
void ktsSetFileConstants(const ktsFileConstants& constants);

// --- byte order and the stream write under the primitives
// The output stream belongs to the library, and all calls come from one
// thread at a time: where the C library offers it, the write skips the
// stream's lock.
inline std::size_t streamWrite(const void* data, std::size_t size, std::size_t count,
                               FILE* stream) {
#if defined(__GLIBC__)
  return fwrite_unlocked(data, size, count, stream);
#else
  return std::fwrite(data, size, count, stream);
#endif
}

// Encodes value into width bytes, least significant first.
inline void putLittleEndian(unsigned char* out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// --- output primitives (all numbers little-endian, no padding)
// The block writer: counted strings' text bytes and value blocks pass
// through it. Its name breaks the kts + verb + object rule because it stands
// for the C library's fwrite and keeps fwrite's parameters and result, which
// the callers and the test seam (blockWrite) are written against.
// Writes count elements of size bytes in chunks of at most 64 MiB, each one
// checked; stops after the first short chunk. Returns the whole elements
// written.
std::size_t kts_fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream);
void ktsWriteCountedString(const char* text, std::size_t length);
void ktsWriteCountedString(const std::string& text);
void ktsWriteInt8(uint8_t value);
void ktsWriteInt16(uint16_t value);
void ktsWriteInt32(int32_t value);
void ktsWriteFloat64(double value);
// Low 32 bits first, then the high 32 bits.
void ktsWriteOffset(uint64_t offset);
// count elements of size bytes each, little-endian in the file whatever the
// host's byte order; on a little-endian host one kts_fwrite from data. A
// short write sets ktsFormat.writeFailed, which fails the subcase's write.
void writeValueBlock(const void* data, std::size_t size, std::size_t count);

// 64-bit positions of the output stream. A failure returns -1 (tell) or 1
// (seek) and is remembered in ktsFormat.positionFailed.
int64_t outputTell();
int32_t outputSeek(int64_t position);

// --- file header, subcase write sequence, tree section
int32_t ktsWriteFileHeader(int32_t delayed);
int32_t ktsWriteHeaderAndData();
int32_t ktsWriteSubcaseOffset();
int32_t ktsWriteValues();
// write_data is always 1 and changes nothing: the parameter is kept because
// the routine's trace line prints it ("ktsWriteTree(write_data == 1)"),
// and traces are compared verbatim.
int32_t ktsWriteTree(int32_t write_data);

}  // namespace kts
}  // namespace qsn

#include "format/record_buffer.h"
