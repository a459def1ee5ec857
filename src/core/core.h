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
#include "core/name_table.h"

#if defined(__GNUC__) || defined(__clang__)
#define KTS_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#define KTS_NORETURN [[noreturn]]
#define KTS_NOINLINE __attribute__((noinline))
#else
#define KTS_PRINTF_FORMAT(fmt, args)
#define KTS_NORETURN [[noreturn]]
#define KTS_NOINLINE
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

// Whether a vector of the data store lies wholly in the subcase arena,
// object and values: destroying it then does nothing but give its blocks
// back, which the arena's releaseAll does for all of them at once. False for
// a vector made with new and for one whose values have a block of their own.
bool ktsVectorInArena(const ktsVector* vector);

// A short series as the data store keeps it: this header, then its values,
// in one block of the subcase arena. No object per series: a ktsVector is
// made of it only when a routine hands one out (ktsGetDataVector), or when
// the series outgrows a block of the arena.
struct ktsSeriesBlock {
  uint32_t count;       // values held
  uint16_t capacity;    // room, in values: a block holds at most 64 KiB
  uint8_t elementSize;  // the element type the series was made with
  uint8_t floatFlag;
};

// What the data store holds for one series: a vector, or a series block
// marked by the low bit (blocks and vectors are aligned to 8 bytes); 0 for
// none.
using ktsSeriesRef = uintptr_t;

inline bool ktsIsBlock(ktsSeriesRef ref) { return (ref & 1u) != 0; }
inline ktsSeriesBlock* ktsBlockOf(ktsSeriesRef ref) {
  return reinterpret_cast<ktsSeriesBlock*>(ref & ~uintptr_t{1});
}
inline ktsVector* ktsVectorOf(ktsSeriesRef ref) {
  return ktsIsBlock(ref) ? nullptr : reinterpret_cast<ktsVector*>(ref);
}
inline ktsSeriesRef ktsRefOf(ktsSeriesBlock* block) {
  return reinterpret_cast<ktsSeriesRef>(block) | 1u;
}
inline ktsSeriesRef ktsRefOf(ktsVector* vector) { return reinterpret_cast<ktsSeriesRef>(vector); }

// Destroys what ref holds: a block goes back to the arena, a vector to its
// deleter.
void ktsDestroySeries(ktsSeriesRef ref);
// Whether ref lies wholly in the subcase arena (ktsVectorInArena for a
// vector; always so for a block).
bool ktsSeriesInArena(ktsSeriesRef ref);

// One table of the data store: the series of each (datatype, request,
// component) triple of one datatype, one entry per triple in the order the
// triples first got a series. Hosts write series in key order, so the entries are
// ascending: while they stay so, a key past the last entry is new without a
// search, a lookup elsewhere is a binary search, and the tree writer, which
// visits the keys in order, finds each one at the entry after the last. The
// first key that arrives out of order builds a hash index over the entries,
// kept from then on. No order is kept apart from that: key order is restored
// where it is needed (ordered(), restoreKeyOrder()).
//
// Per triple it takes 16 bytes (packed key, series), plus 4 to 8 bytes of
// hash slots once the index exists.
class ktsDataTable {
 public:
  ktsDataTable() = default;
  ~ktsDataTable();
  ktsDataTable(const ktsDataTable&) = delete;
  ktsDataTable& operator=(const ktsDataTable&) = delete;

  // The series stored under key, or 0.
  ktsSeriesRef find(const ktsDataKey& key);
  // Stores series under key, replacing and destroying the one there, if
  // any. Throws std::bad_alloc, the series then left to the caller.
  void put(const ktsDataKey& key, ktsSeriesRef series);
  // The same for a vector, which the table owns once stored.
  void put(const ktsDataKey& key, ktsVectorPtr& vector);
  // Puts series in the place of the live one under key, which is not
  // destroyed: for a series that moved. Nothing when key has none.
  void reseat(const ktsDataKey& key, ktsSeriesRef series);
  // Destroys the series under key, if any, and removes the entry.
  void erase(const ktsDataKey& key);
  // Removes the entry of key and hands its series to the caller (0 when
  // there is none).
  ktsSeriesRef take(const ktsDataKey& key);
  // The series stored last by put, or 0 when it is gone.
  ktsSeriesRef newest() const;
  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  // Bytes of the table itself (entries and hash index), series apart.
  std::size_t tableBytes() const {
    return capacity_ * sizeof(Entry) + (slots_ ? (slotMask_ + 1) * sizeof(uint32_t) : 0);
  }
  // Destroys every series and releases the table; a series for which
  // abandoned is true is dropped without a call, its memory left to whoever
  // owns it (the subcase arena, released as a whole).
  void clear(bool (*abandoned)(ktsSeriesRef) = nullptr);
  // The live entries in key order.
  std::vector<std::pair<ktsDataKey, ktsSeriesRef>> ordered() const;
  // Puts the entries back in key order, once, before they are visited in
  // that order: lookups then walk the table instead of hopping through the
  // hash index. Freed entries are dropped; the series stay where they are.
  void restoreKeyOrder();

 private:
  struct Entry {
    uint64_t key;         // pack(): compares as the key does
    ktsSeriesRef series;  // 0 once freed
  };
  static uint64_t pack(const ktsDataKey& key);
  static ktsDataKey unpack(uint64_t key);
  // The index of key's entry, live or freed, or kNone.
  std::size_t locate(uint64_t key) const;
  std::size_t search(uint64_t key) const;
  std::size_t probe(uint64_t key) const;
  void append(uint64_t key, ktsSeriesRef series);
  void buildIndex(std::size_t slots);
  void indexEntry(std::size_t i);
  void destroy(std::size_t i);

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  Entry* entries_ = nullptr;  // growTableBlock
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  std::size_t live_ = 0;
  std::size_t head_ = 0;     // every entry before it is freed
  mutable std::size_t memo_ = 0;  // the entry found last
  std::size_t newest_ = kNone;
  bool ascending_ = true;    // entries in strictly ascending key order
  uint32_t* slots_ = nullptr;  // hash index: entry index + 1, 0 for empty
  std::size_t slotMask_ = 0;
};

// The data store: one table per datatype, so that series written by turns
// across datatypes still arrive in key order within each table, and a
// table for negative datatype indices, which only direct calls make.
class ktsDataStore {
 public:
  ktsDataStore() = default;
  ~ktsDataStore() { clear(); }
  ktsDataStore(const ktsDataStore&) = delete;
  ktsDataStore& operator=(const ktsDataStore&) = delete;

  // As ktsDataTable's, over all tables.
  ktsSeriesRef find(const ktsDataKey& key) {
    ktsDataTable* const table = tableOf(key.datatype);
    return table ? table->find(key) : 0;
  }
  void put(const ktsDataKey& key, ktsSeriesRef series);
  void put(const ktsDataKey& key, ktsVectorPtr& vector);
  void reseat(const ktsDataKey& key, ktsSeriesRef series) {
    if (ktsDataTable* const table = tableOf(key.datatype)) table->reseat(key, series);
  }
  void erase(const ktsDataKey& key);
  ktsSeriesRef take(const ktsDataKey& key) {
    ktsDataTable* const table = tableOf(key.datatype);
    const ktsSeriesRef series = table ? table->take(key) : 0;
    if (series) --live_;
    return series;
  }
  ktsSeriesRef newest() const { return newest_ ? newest_->newest() : 0; }
  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  std::size_t tableBytes() const;
  void clear(bool (*abandoned)(ktsSeriesRef) = nullptr);
  std::vector<std::pair<ktsDataKey, ktsSeriesRef>> ordered() const;
  void restoreKeyOrder();

 private:
  // The table of datatype, or null when it has none.
  ktsDataTable* tableOf(int16_t datatype) const {
    if (datatype < 0) return negative_.get();
    const auto slot = static_cast<std::size_t>(datatype);
    return slot < tables_.size() ? tables_[slot].get() : nullptr;
  }

  std::vector<std::unique_ptr<ktsDataTable>> tables_;  // by datatype index
  std::unique_ptr<ktsDataTable> negative_;
  ktsDataTable* newest_ = nullptr;  // the table of the series stored last
  int16_t newestDatatype_ = 0;      // its datatype
  std::size_t live_ = 0;
};

using ktsTextList = std::vector<std::string>;

// The name a catalogue level found last: its datatype and its index there.
// Hosts name the same request many times in a row, and the components of a
// request in their order, so the memo and its successor answer most lookups
// without a search of the names.
struct ktsNameMemo {
  int32_t datatype = -1;
  int32_t index = -1;
  int32_t stride = 0;  // 1 when the last name found followed the one before: tried first
  int32_t previous = -1;  // the name found before it: hosts alternate between two
};

// The request and component a datatype's series was found under last.
struct ktsSeriesMemo {
  int32_t request = -1;
  int32_t component = -1;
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
  ktsNameTable datatypeNames;
  std::vector<int32_t> requestCounts;
  std::vector<int32_t> componentCounts;
  std::vector<ktsNameTable> requestNames;    // per datatype
  std::vector<ktsNameTable> componentNames;  // per datatype
  int32_t** elementSizes = nullptr;  // table via ktsRealloc: per datatype, per request
  int32_t** floatFlags = nullptr;    // table via ktsRealloc: per datatype, per request
  char** datatypeLabels = nullptr;   // table via ktsRealloc: per datatype, absent labels
  // Capacities in entries of the blocks above, kept with them: the three
  // tables, and per datatype its two per-request arrays.
  int32_t elementSizesCapacity = 0;
  int32_t floatFlagsCapacity = 0;
  int32_t datatypeLabelsCapacity = 0;
  std::vector<int32_t> elementSizeCapacities;
  std::vector<int32_t> floatFlagCapacities;
  int32_t currentDatatype = 0;
  int32_t currentRequest = 0;
  int32_t currentComponent = 0;
  ktsNameMemo datatypeMemo;
  std::vector<ktsNameMemo> requestMemos;    // per datatype
  std::vector<ktsNameMemo> componentMemos;  // per datatype
  // What the facade's lookup found last: the datatype, the one before it
  // (hosts write two by turns), and per datatype its request and
  // component. Checked against the lists on every use, like the memos above.
  int32_t lastDatatype = -1;
  int32_t previousDatatype = -1;
  std::vector<ktsSeriesMemo> lastSeries;  // per datatype

  // --- subcase scope: other fields
  int32_t defaultElementSize = 0;
  ktsArena subcaseArena;  // before dataStore: its vectors live in it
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
  // The format has a slot for each of these (texts A, B and C of a datatype,
  // its two numbers, the texts of requests and components), and the tree
  // section writes them empty or with their default numbers. They keep
  // their letters because no meaning is known for them; a field here is the
  // one place a future writer of such texts would fill.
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
// ktsRealloc for a table whose capacity, in entries of size bytes, the
// caller keeps (0 for a new table): the same trace lines and failure, and
// the same block while num fits the capacity; growth takes half the
// capacity again, and capacity receives what the block now holds.
void* ktsReallocWithin(void* mem, int32_t num, int32_t size, int32_t& capacity);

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
