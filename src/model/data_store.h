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
    entries_[count_] = Entry{pack(key), series};
    noteVector(series);
    // memo_ is left as it is: locate tries the last entry before it.
    newest_ = count_;
    ++count_;
    if (series) ++live_;
  }
  // Whether appendPast stores without growing the entries.
  bool hasRoom() const { return count_ < capacity_; }
  // The series stored last by put, or 0 when it is gone.
  ktsSeriesRef newest() const {
    return newest_ < count_ ? entries_[newest_].series : 0;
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
  // A walk from the first entry at or after key.
  Walk walkFrom(const ktsDataKey& key) const;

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
  // The index of key's entry, live or freed, or kNone.
  std::size_t locate(uint64_t key) const;
  std::size_t search(uint64_t key) const;
  std::size_t probe(uint64_t key) const;
  void append(uint64_t key, ktsSeriesRef series);
  void buildIndex(std::size_t slots);
  void indexEntry(std::size_t i);
  void destroy(std::size_t i);
  // Every series the table takes passes here: clear need not visit the
  // entries of a table that never held a vector (blocks go with the arena).
  void noteVector(ktsSeriesRef series) {
    if (series && !ktsIsBlock(series)) holdsVectors_ = true;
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
    return table ? table->take(key) : 0;
  }
  ktsSeriesRef newest() const { return newest_ ? newest_->newest() : 0; }
  // Whether key is past the last entry of the table that took the last
  // series (ktsDataTable::isPast): hosts write series in key order, so a
  // new series mostly is, and is stored by appendPast without a search.
  bool isPastNewest(const ktsDataKey& key) const {
    return newest_ && newestDatatype_ == key.datatype && newest_->isPast(key);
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
  std::vector<std::pair<ktsDataKey, ktsSeriesRef>> ordered() const;
  void restoreKeyOrder();
  // A walk over the table of key's datatype from key on (an empty walk
  // when it has no table), after restoreKeyOrder.
  ktsDataTable::Walk walkFrom(const ktsDataKey& key) const {
    const ktsDataTable* const table = tableOf(key.datatype);
    return table ? table->walkFrom(key) : ktsDataTable::Walk();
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
