// Internal header of the library core: the process-wide state record, the
// types shared by all subsystems, the lifecycle routines, the trace log,
// fatal errors and checked allocation. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/arena.h"

#if defined(__GNUC__) || defined(__clang__)
#define KTS_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#define KTS_NORETURN [[noreturn]]
#else
#define KTS_PRINTF_FORMAT(fmt, args)
#define KTS_NORETURN [[noreturn]]
#endif

namespace qsn {
namespace kts {

// Key of the data store. The widths are those of the file's key records:
// datatype and component indices are narrowed to 16 bits, so a subcase can
// tell apart at most 65,536 datatypes and a datatype 65,536 components.
struct ktsDataKey {
  int16_t datatype;
  int32_t request;
  int16_t component;
};

inline bool operator<(const ktsDataKey& a, const ktsDataKey& b) {
  if (a.datatype != b.datatype) return a.datatype < b.datatype;
  if (a.request != b.request) return a.request < b.request;
  return a.component < b.component;
}

inline bool operator==(const ktsDataKey& a, const ktsDataKey& b) {
  return a.datatype == b.datatype && a.request == b.request && a.component == b.component;
}

// Abstract value vector. The slot order is part of the design: hosts of the
// same family call vectors through these slots, so keep it as it is.
class ktsVector {
 public:
  virtual ~ktsVector() {}                                   // slot 0
  virtual void* Data() = 0;                                 // slot 1
  virtual void Reserve(std::size_t count) = 0;              // slot 2
  virtual void Resize(std::size_t count) = 0;               // slot 3
  virtual std::size_t ByteSize() = 0;                       // slot 4
  virtual std::size_t Count() = 0;                          // slot 5
  virtual void PushBackInteger(int32_t value) = 0;          // slot 6
  virtual void PushBackDouble(double value) = 0;            // slot 7
  virtual int32_t PopBackInteger() = 0;                     // slot 8
  virtual double PopBackDouble() = 0;                       // slot 9
  virtual void Insert(const void* first, const void* last) = 0;  // slot 10
  virtual void CopyTo(void* destination) = 0;               // slot 11
  virtual int32_t FindInteger(int32_t value) = 0;           // slot 12
  virtual int32_t FindDouble(double value) = 0;             // slot 13
};

// Destroys a vector of the data store: one that the store cut from the
// subcase arena is destroyed in place and its memory given back to the
// arena; any other one (a vector made with new) is deleted.
struct ktsVectorDeleter {
  ktsVectorDeleter() = default;
  template <class T>
  ktsVectorDeleter(const std::default_delete<T>&) noexcept {}
  void operator()(ktsVector* vector) const;
};

using ktsVectorPtr = std::unique_ptr<ktsVector, ktsVectorDeleter>;
using ktsDataStore = std::map<ktsDataKey, ktsVectorPtr, std::less<ktsDataKey>,
                              ktsStoreAllocator<std::pair<const ktsDataKey, ktsVectorPtr>>>;

// Name index of the catalogue: name -> index, searched without building a
// std::string for the key (std::less<>).
using ktsNameIndex = std::map<std::string, int32_t, std::less<>>;
using ktsTextList = std::vector<std::string>;

// The name a catalogue level found last: its datatype and its index there.
// Hosts name the same request many times in a row, and the components of a
// request in their order, so the memo and its successor answer most lookups
// without a map search. Only names that the index holds are answered.
struct ktsNameMemo {
  int32_t datatype = -1;
  int32_t index = -1;
  int32_t stride = 0;  // 1 when the last name found followed the one before: tried first
};

// Name index of the subcase list: every stored name, with the suffix that a
// repeat of it tries first. Between two clears the list only grows, so once
// "<name> (k)" is taken it stays taken: the search for a free suffix goes on
// from where the last one for the same name ended.
struct ktsSubcaseNameIndex {
  std::unordered_map<std::string, int32_t> nextSuffix;
  std::size_t covered = 0;  // entries of subcaseNames held, from the first

  void clear() {
    nextSuffix.clear();
    covered = 0;
  }
};

// All state of the library, one record per process. Field names and scopes:
// process (streams), file (subcase list, write progress), subcase (catalogue,
// data store, counters), and constants that reach the file unchanged.
struct ktsLibraryState {
  // --- process scope, set by ktsInit
  FILE* outputStream = nullptr;
  char* outputFileName = nullptr;  // present while a named output file is open
  char* outputBuffer = nullptr;    // stream buffer of the named output file, freed after its close
  int32_t traceEnabled = 0;
  FILE* traceStream = nullptr;
  FILE* traceFile = nullptr;  // opened for KTSLIB_DEBUG; closed at the next start
  char lineBuffer[256] = {};  // bytes past the magic line's terminator stay zero
  int32_t initialReserve = 0;
  const void* activeWriter = nullptr;  // the one Writer alive, if any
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
  int32_t subcaseCount = 0;
  ktsTextList subcaseNames;
  ktsSubcaseNameIndex subcaseNameIndex;
  std::vector<ktsTextList> subcaseTextLists;

  // --- subcase scope: the catalogue
  int32_t datatypeCount = 0;
  ktsTextList datatypeNames;
  ktsNameIndex datatypeIndex;
  std::vector<int32_t> requestCounts;
  std::vector<int32_t> componentCounts;
  std::vector<ktsTextList> requestNames;
  std::vector<ktsTextList> componentNames;
  std::vector<ktsNameIndex> requestIndex;
  std::vector<ktsNameIndex> componentIndex;
  int32_t** elementSizes = nullptr;  // table via ktsRealloc: per datatype, per request
  int32_t** floatFlags = nullptr;    // table via ktsRealloc: per datatype, per request
  char** datatypeLabels = nullptr;   // table via ktsRealloc: per datatype, absent labels
  int32_t currentDatatype = 0;
  int32_t currentRequest = 0;
  int32_t currentComponent = 0;
  ktsNameMemo datatypeMemo;
  ktsNameMemo requestMemo;
  ktsNameMemo componentMemo;

  // --- subcase scope: other fields
  int32_t defaultElementSize = 0;
  ktsArena subcaseArena;  // before dataStore: its entries live in it
  ktsDataStore dataStore;
  int32_t largestDataCount = 0;
  int64_t storedValueCount = 0;    // values held by all vectors of the subcase
  int64_t reservedValueCount = 0;  // capacity of all vectors of the subcase, in values
  int32_t valueRecordCount = 0;
  void* valueRecords = nullptr;

  // --- constants, set by ktsInitMemory
  double formatVersion = 0.0;
  int32_t compressionFlag = 0;
  std::string headerText;
  std::string treeText;
  double treeFactor = 0.0;
  int32_t datatypeTagOne = 0;
  int32_t datatypeTagTwo = 0;

  // --- per-entity fields nothing in the library fills
  ktsTextList datatypeTextsA;
  ktsTextList datatypeTextsB;
  ktsTextList datatypeTextsC;
  std::vector<int32_t> datatypeNumbersA;
  std::vector<int32_t> datatypeNumbersB;
  std::vector<ktsTextList> datatypeTextLists;
  std::vector<std::vector<int32_t>> requestIds;
  std::vector<ktsTextList> requestTextsA;
  std::vector<ktsTextList> requestTextsB;
  std::vector<std::vector<ktsTextList>> requestTextLists;
  std::vector<ktsTextList> componentTextsA;
  std::vector<ktsTextList> componentTextsB;
  std::vector<std::vector<ktsTextList>> componentTextLists;
  std::map<ktsDataKey, ktsDataKey> componentReferences;
  std::vector<ktsDataKey> treeKeyList;
};

extern ktsLibraryState ktsState;

inline void* ktsStoreAllocate(std::size_t bytes) {
  ktsArena& arena = ktsState.subcaseArena;
  if (arena.isOpen() && bytes <= ktsArena::kLargestBlock) {
    if (void* const block = arena.allocate(bytes)) return block;
  }
  return ::operator new(bytes);
}

inline void ktsStoreRelease(void* block) noexcept {
  ktsArena& arena = ktsState.subcaseArena;
  if (arena.contains(block)) {
    arena.release(block);
  } else {
    ::operator delete(block);
  }
}

// --- lifecycle
int32_t ktsInit();
int32_t ktsCreateFile(const char* name);
void ktsCloseFile();
void ktsInitMemory();
void ktsFreeMemory();

// --- trace log and errors
// Writes one formatted trace line while the trace log is on.
void ktsTrace(const char* format, ...) KTS_PRINTF_FORMAT(1, 2);
// The switch is tested where the line is traced: a Write passes some twenty
// trace points, and with the log off a call to each would cost more than
// the name lookups. The routine itself tests it again.
#define ktsTrace(...) \
  (::qsn::kts::ktsState.traceEnabled ? ::qsn::kts::ktsTrace(__VA_ARGS__) : static_cast<void>(0))
// Writes "error:  <message>\n" to the trace stream, whether tracing is on or off.
void ktsErrorLine(const char* message);
KTS_NORETURN void ktsFatalError(const char* message);
KTS_NORETURN void ktsOutOfMemory(const char* routine, int32_t a, int32_t b);

// --- checked allocation
// A block of num x size bytes; never null (out of memory ends the process).
void* ktsRealloc(void* mem, int32_t num, int32_t size);

// Grows a table of the subcase list or the catalogue to n entries; a failure
// of the container is the out-of-memory error ("ktsRealloc", n, 32).
template <class List>
void ktsGrowList(List& list, std::size_t n) {
  try {
    if (list.size() < n) list.resize(n);
  } catch (...) {
  }
  if (list.size() < n) ktsOutOfMemory("ktsRealloc", static_cast<int32_t>(n), 32);
}

// Stores a copy of text as entry i of list, growing the list to at least
// i + 1 entries; failures as for ktsGrowList with n = i + 1.
void ktsStoreText(ktsTextList& list, std::size_t i, const char* text, std::size_t length);

}  // namespace kts
}  // namespace qsn
