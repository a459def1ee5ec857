// Internal header of the data store: its key, the short series kept as
// blocks of the subcase arena, and the tables that map keys to series. Not
// installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "model/data_vector.h"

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

// What a table entry holds: a vector, or a series block marked by the low
// bit, or a run of series marked by the next bit (blocks, runs and vectors
// are aligned to 8 bytes); 0 for none.
//
// A run is the series of consecutive requests under one component, each of
// the same count of values of one element type, which the store keeps in
// one block of the arena under the key of its last series: a series
// block's head (count: the series in the run; capacity: the values of
// each, which is also their room; the element type), then the values of
// each series in turn. Hosts writing a value or a few per node and
// component make millions of such series; a run holds them in their values'
// bytes alone, without an entry and a head each. A run is read in place
// (a view of a series, the tree's walk) but never handed out: a lookup that
// hands out a series' ref turns the table's runs back into blocks first.
using ktsSeriesRef = uintptr_t;

inline bool ktsIsBlock(ktsSeriesRef ref) { return (ref & 1u) != 0; }
inline bool ktsIsRun(ktsSeriesRef ref) { return (ref & 3u) == 2u; }
inline ktsSeriesBlock* ktsBlockOf(ktsSeriesRef ref) {
  return reinterpret_cast<ktsSeriesBlock*>(ref & ~uintptr_t{1});
}
inline ktsSeriesBlock* ktsRunOf(ktsSeriesRef ref) {
  return reinterpret_cast<ktsSeriesBlock*>(ref & ~uintptr_t{2});
}
inline ktsVector* ktsVectorOf(ktsSeriesRef ref) {
  return (ref & 3u) != 0 ? nullptr : reinterpret_cast<ktsVector*>(ref);
}
inline ktsSeriesRef ktsRefOf(ktsSeriesBlock* block) {
  return reinterpret_cast<ktsSeriesRef>(block) | 1u;
}
inline ktsSeriesRef ktsRunRefOf(ktsSeriesBlock* run) {
  return reinterpret_cast<ktsSeriesRef>(run) | 2u;
}
inline ktsSeriesRef ktsRefOf(ktsVector* vector) { return reinterpret_cast<ktsSeriesRef>(vector); }

// A series of the store as it is, without a vector made of it: present is
// false when the triple has none. data is where the values lie; for an
// empty series nothing reads it (null for a vector, past the header for a
// block: a test per series the tree writer does without).
struct ktsSeriesView {
  bool present = false;
  const void* data = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;  // room, in values
};
// Of a vector, or of none (0).
ktsSeriesView ktsViewVectorSeries(ktsSeriesRef series);
// Of a vector or a block, or of none (0); not of a run.
inline ktsSeriesView ktsViewSeries(ktsSeriesRef series) {
  if (!ktsIsBlock(series)) return ktsViewVectorSeries(series);
  const ktsSeriesBlock* const block = ktsBlockOf(series);
  return {true, block + 1, block->count, block->capacity};
}
// Series i of a run.
inline ktsSeriesView ktsViewRunSeries(const ktsSeriesBlock* run, std::size_t i) {
  const std::size_t each = run->capacity;
  const auto* const values = reinterpret_cast<const char*>(run + 1);
  return {true, values + i * each * run->elementSize, each, each};
}

// Destroys what ref holds: a block or a run goes back to the arena, a
// vector to its deleter.
void ktsDestroySeries(ktsSeriesRef ref);
// Whether ref lies wholly in the subcase arena (ktsVectorInArena for a
// vector; always so for a block or a run).
bool ktsSeriesInArena(ktsSeriesRef ref);

// One table of the data store: the series of each (datatype, request,
// component) triple of one datatype, one entry per triple (or per run of
// them) in the order the triples first got a series. Hosts write series in
// key order, so the entries are ascending: while they stay so, a key past
// the last entry is new without a search, a lookup elsewhere is a binary
// search, and the tree writer, which visits the keys in order, finds each
// one at the entry after the last. The first key that arrives out of order
// builds a hash index over the entries, kept from then on. No order is kept
// apart from that: key order is restored where it is needed (ordered(),
// restoreKeyOrder()).
//
// Per triple it takes 16 bytes (packed key, series), plus 4 to 8 bytes of
// hash slots once the index exists; the series of a run take one entry
// together.
class ktsDataTable {
 public:
  ktsDataTable() = default;
  ~ktsDataTable();
  ktsDataTable(const ktsDataTable&) = delete;
  ktsDataTable& operator=(const ktsDataTable&) = delete;

  // The series stored under key, or 0.
  ktsSeriesRef find(const ktsDataKey& key);
  // The series stored under key, as ktsViewSeries gives it, runs' series
  // included, without turning a run back into blocks.
  ktsSeriesView view(const ktsDataKey& key) const;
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
  // Whether key is past the last entry while the entries ascend: a key
  // without a series, which appendPast stores without a search.
  bool isPast(const ktsDataKey& key) const {
    return ascending_ && count_ != 0 && pack(key) > entries_[count_ - 1].key;
  }
  // put for a key that isPast: the same table afterwards. Throws
  // std::bad_alloc as put does.
  void appendPast(const ktsDataKey& key, ktsSeriesRef series) {
    if (count_ == capacity_) {
      put(key, series);
      return;
    }
    appendPacked(pack(key), series);
  }
  // appendPast for a key placePast placed past, with room (hasRoom).
  void appendPacked(uint64_t packed, ktsSeriesRef series) {
    // memo_ is left as it is: locate tries the last entry before it.
    entries_[count_] = Entry{packed, series};
    noteVector(series);
    newest_ = count_;
    ++count_;
    if (series) ++live_;
  }
  // Whether appendPast stores without growing the entries.
  bool hasRoom() const { return count_ < capacity_; }
  // The series stored last, or 0 when it is gone: a run when the series
  // stored last is its last one.
  ktsSeriesRef newest() const {
    return newest_ < count_ ? entries_[newest_].series : 0;
  }
  // Where key falls against the table's last series while the entries
  // ascend: not past it (or the table keeps no order, or is empty), past
  // it, or, where the newest series is the last entry, a block or a run,
  // under the next request of its component (the next series a run of it
  // would hold). head and run tell the last entry's block or run then;
  // packed receives the key packed, for appendPacked.
  enum class Place { notPast, past, nextInRun };
  Place placePast(const ktsDataKey& key, uint64_t& packed, ktsSeriesBlock*& head,
                  bool& run) const {
    if (!ascending_ || count_ == 0) return Place::notPast;
    const Entry& last = entries_[count_ - 1];
    const ktsSeriesRef series = last.series;
    packed = pack(key);
    if (packed <= last.key) return Place::notPast;
    if (packed != last.key + (uint64_t{1} << 16) || newest_ + 1 != count_ || (series & 3u) == 0) {
      return Place::past;
    }
    run = ktsIsRun(series);
    head = reinterpret_cast<ktsSeriesBlock*>(series & ~uintptr_t{3});
    return Place::nextInRun;
  }
  // The newest series took one more series behind it, under the key
  // placePast placed nextInRun, packed (the caller has moved its values in
  // and counted it in the head): a block becomes a run. A run's entry
  // carries the key of its last series.
  void grewRun(bool run, uint64_t packed) {
    Entry& last = entries_[newest_];
    last.key = packed;
    if (!run) {
      last.series = ktsRunRefOf(ktsBlockOf(last.series));
      ++runs_;
    }
    ++live_;
  }
  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  // Bytes of the table itself (entries and hash index), series apart.
  std::size_t tableBytes() const {
    return capacity_ * sizeof(Entry) + (slots_ ? (slotMask_ + 1) * sizeof(uint32_t) : 0);
  }
  // Destroys every series and releases the table; a series for which
  // abandoned is true is dropped without a call, its memory left to whoever
  // owns it (the subcase arena, released as a whole). Given abandoned, every
  // block is dropped so without asking: blocks lie in the arena.
  void clear(bool (*abandoned)(ktsSeriesRef) = nullptr);
  // The live entries in key order; the table's runs become blocks first.
  std::vector<std::pair<ktsDataKey, ktsSeriesRef>> ordered();
  // Puts the entries back in key order, once, before they are visited in
  // that order: lookups then walk the table instead of hopping through the
  // hash index. Freed entries are dropped; the series stay where they are.
  void restoreKeyOrder();

 private:
  struct Entry {
    uint64_t key;         // pack(): compares as the key does
    ktsSeriesRef series;  // 0 once freed
  };

 public:
  // A walk over the entries in key order, after restoreKeyOrder and while
  // the table does not change: series(key) for keys asked in ascending
  // order, each once, answers as find does, by stepping forward from the
  // entry after the key before.
  class Walk {
   public:
    Walk() = default;
    ktsSeriesRef series(const ktsDataKey& key) { return seriesAt(pack(key)); }
    // series for component k, 0 to 32,767, of the walk's request: at
    // first that of the key it was made from, then the next one after
    // each nextRequest. Packed, the key of (d, r, k) for r >= 0 lies k
    // past that of (d, r, 0), and that one 1 << 16 past that of
    // (d, r - 1, 0): the request's key is kept, not packed per step.
    ktsSeriesRef seriesOf(int32_t component) {
      return seriesAt(request_ + static_cast<uint64_t>(component));
    }
    void nextRequest() { request_ += uint64_t{1} << 16; }

   private:
    friend class ktsDataTable;
    Walk(const Entry* at, const Entry* end, uint64_t request)
        : at_(at), end_(end), request_(request) {}
    ktsSeriesRef seriesAt(uint64_t packed) {
      // Mostly the next entry is the key's.
      if (at_ != end_ && at_->key == packed) return (at_++)->series;
      while (at_ != end_ && at_->key < packed) ++at_;
      if (at_ == end_ || at_->key != packed) return 0;
      return (at_++)->series;
    }
    const Entry* at_ = nullptr;
    const Entry* end_ = nullptr;
    uint64_t request_ = 0;  // the packed key of component 0 of the request
  };
  // Walk for a table that holds runs (holdsRuns): series(key) answers as
  // view does, a run's series included; seriesOf and nextRequest step as
  // Walk's do.
  class RunWalk {
   public:
    RunWalk() = default;
    ktsSeriesView series(const ktsDataKey& key) { return seriesAt(pack(key)); }
    ktsSeriesView seriesOf(int32_t component) {
      return seriesAt(request_ + static_cast<uint64_t>(component));
    }
    void nextRequest() { request_ += uint64_t{1} << 16; }

   private:
    friend class ktsDataTable;
    RunWalk(const Entry* at, const Entry* end, uint64_t request, uint64_t runKey,
            const char* runValues)
        : at_(at), end_(end), request_(request), runKey_(runKey), runValues_(runValues) {}
    ktsSeriesView seriesAt(uint64_t packed) {
      // Mostly the next series is the key's: the next entry's, or the next
      // one of the run the walk is in (whose entry is at_ meanwhile, under
      // the key of the run's last series).
      if (at_ != end_ && at_->key == packed && !ktsIsRun(at_->series)) {
        return ktsViewSeries((at_++)->series);
      }
      if (runValues_ && runKey_ == packed) return nextOfRun();
      return seriesPast(packed);
    }
    ktsSeriesView seriesPast(uint64_t packed) {
      for (;;) {
        if (runValues_) {
          if (runKey_ > packed) return {};
          const ktsSeriesView next = nextOfRun();
          if (runKey_ - (uint64_t{1} << 16) == packed) return next;
          continue;
        }
        if (at_ == end_) return {};
        const ktsSeriesRef series = at_->series;
        if (ktsIsRun(series)) {
          // The walk enters the run at its first series (the entry carries
          // the key of the last).
          const uint64_t first = at_->key - (uint64_t{ktsRunOf(series)->count - 1} << 16);
          if (first > packed) return {};
          runKey_ = first;
          runValues_ = reinterpret_cast<const char*>(ktsRunOf(series) + 1);
          continue;
        }
        if (at_->key > packed) return {};
        if ((at_++)->key == packed) return ktsViewSeries(series);
      }
    }
    // The next series of the run at at_, the walk moved past it: out of the
    // run after its last one.
    ktsSeriesView nextOfRun() {
      const ktsSeriesBlock* const run = ktsRunOf(at_->series);
      const std::size_t each = run->capacity;
      const std::size_t bytes = each * run->elementSize;
      const ktsSeriesView next{true, runValues_, each, each};
      runValues_ += bytes;
      runKey_ += uint64_t{1} << 16;
      if (runValues_ == reinterpret_cast<const char*>(run + 1) + run->count * bytes) {
        runValues_ = nullptr;
        ++at_;
      }
      return next;
    }
    const Entry* at_ = nullptr;
    const Entry* end_ = nullptr;
    uint64_t request_ = 0;  // the packed key of component 0 of the request
    // Within the run at at_ (else null): the key of its next series and
    // where that one's values lie.
    uint64_t runKey_ = 0;
    const char* runValues_ = nullptr;
  };
  // A walk from the first entry at or after key.
  Walk walkFrom(const ktsDataKey& key) const;
  RunWalk runWalkFrom(const ktsDataKey& key) const;
  // Whether the table keeps series as runs: its walk is then a RunWalk.
  bool holdsRuns() const { return runs_ != 0; }

 private:
  // Each field biased by its sign bit: the packed number orders as the key,
  // datatype first, then request, then component.
  static uint64_t pack(const ktsDataKey& key) {
    const uint64_t d = static_cast<uint16_t>(key.datatype) ^ 0x8000u;
    const uint64_t r = static_cast<uint32_t>(key.request) ^ 0x80000000u;
    const uint64_t k = static_cast<uint16_t>(key.component) ^ 0x8000u;
    return d << 48 | r << 16 | k;
  }
  static ktsDataKey unpack(uint64_t key);
  // The run entry that holds the series of key, with its place in the run
  // in member; kNone for none.
  std::size_t runHolding(uint64_t key, std::size_t& member) const;
  // Before a lookup that hands out the series' ref: a run that holds key
  // makes the table's runs blocks, so that locate never finds a run's.
  void splitRunHolding(uint64_t key);
  // Makes every run of the table blocks again, one entry each.
  void splitRuns();
  // The index of key's entry, live or freed, or kNone.
  std::size_t locate(uint64_t key) const;
  std::size_t search(uint64_t key) const;
  std::size_t probe(uint64_t key) const;
  void append(uint64_t key, ktsSeriesRef series);
  void buildIndex(std::size_t slots);
  void indexEntry(std::size_t i);
  void destroy(std::size_t i);
  // Every series the table takes passes here: clear need not visit the
  // entries of a table that never held a vector (blocks and runs go with the
  // arena).
  void noteVector(ktsSeriesRef series) {
    if (series && (series & 3u) == 0) holdsVectors_ = true;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  Entry* entries_ = nullptr;  // growTableBlock
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  std::size_t live_ = 0;
  std::size_t head_ = 0;     // every entry before it is freed
  mutable std::size_t memo_ = 0;  // the entry found last
  std::size_t newest_ = kNone;
  bool ascending_ = true;    // entries in strictly ascending key order
  bool holdsVectors_ = false;  // a vector was stored since the last clear
  std::size_t runs_ = 0;       // entries that are runs: only while the entries ascend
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
  ktsSeriesView view(const ktsDataKey& key) const {
    const ktsDataTable* const table = tableOf(key.datatype);
    return table ? table->view(key) : ktsSeriesView();
  }
  // The table of the series stored last, when that is key's datatype's.
  ktsDataTable* newestTableOf(const ktsDataKey& key) const {
    return newest_ && newestDatatype_ == key.datatype ? newest_ : nullptr;
  }
  void put(const ktsDataKey& key, ktsSeriesRef series);
  void put(const ktsDataKey& key, ktsVectorPtr& vector);
  void reseat(const ktsDataKey& key, ktsSeriesRef series) {
    if (ktsDataTable* const table = tableOf(key.datatype)) table->reseat(key, series);
  }
  void erase(const ktsDataKey& key);
  ktsSeriesRef take(const ktsDataKey& key) {
    ktsDataTable* const table = tableOf(key.datatype);
    return table ? table->take(key) : 0;
  }
  ktsSeriesRef newest() const { return newest_ ? newest_->newest() : 0; }
  // Whether key is past the last entry of the table that took the last
  // series (ktsDataTable::isPast): hosts write series in key order, so a
  // new series mostly is, and is stored by appendPast without a search.
  bool isPastNewest(const ktsDataKey& key) const {
    const ktsDataTable* const table = newestTableOf(key);
    return table && table->isPast(key);
  }
  // isPastNewest, with room in the table: appendPast then allocates nothing.
  bool fitsPastNewest(const ktsDataKey& key) const {
    return isPastNewest(key) && newest_->hasRoom();
  }
  // put for a key that isPastNewest: an entry added, none replaced.
  void appendPast(const ktsDataKey& key, ktsSeriesRef series) { newest_->appendPast(key, series); }
  // The live series of all tables, summed from their own counts (only the
  // store's accounting asks; no second count is kept per series).
  std::size_t size() const;
  std::size_t tableBytes() const;
  void clear(bool (*abandoned)(ktsSeriesRef) = nullptr);
  std::vector<std::pair<ktsDataKey, ktsSeriesRef>> ordered();
  void restoreKeyOrder();
  // A walk over the table of key's datatype from key on (an empty walk
  // when it has no table), after restoreKeyOrder.
  ktsDataTable::Walk walkFrom(const ktsDataKey& key) const {
    const ktsDataTable* const table = tableOf(key.datatype);
    return table ? table->walkFrom(key) : ktsDataTable::Walk();
  }
  ktsDataTable::RunWalk runWalkFrom(const ktsDataKey& key) const {
    const ktsDataTable* const table = tableOf(key.datatype);
    return table ? table->runWalkFrom(key) : ktsDataTable::RunWalk();
  }
  bool holdsRuns(int16_t datatype) const {
    const ktsDataTable* const table = tableOf(datatype);
    return table && table->holdsRuns();
  }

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
};

}  // namespace kts
}  // namespace qsn
