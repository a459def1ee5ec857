// The data store's tables, one per datatype: entries in first-use order,
// binary search while they ascend, a hash index once they do not.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "model/model.h"

namespace qsn {
namespace kts {

namespace {

// Lookups that miss are as common as hits (every new series), so the index
// stays at most half full: a miss then probes about two slots.
constexpr std::size_t kFirstSlots = 1024;

std::size_t hashOf(uint64_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

void ktsDestroySeries(ktsSeriesRef series) {
  if (ktsIsBlock(series)) {
    ktsStoreRelease(ktsBlockOf(series));
  } else if (ktsIsRun(series)) {
    ktsStoreRelease(ktsRunOf(series));
  } else {
    ktsVectorDeleter()(ktsVectorOf(series));
  }
}

ktsDataTable::~ktsDataTable() { clear(); }

ktsDataKey ktsDataTable::unpack(uint64_t key) {
  return ktsDataKey{static_cast<int16_t>(static_cast<uint16_t>((key >> 48) ^ 0x8000u)),
                    static_cast<int32_t>(static_cast<uint32_t>(key >> 16) ^ 0x80000000u),
                    static_cast<int16_t>(static_cast<uint16_t>(key ^ 0x8000u))};
}

// Binary search of the ascending entries.
std::size_t ktsDataTable::search(uint64_t key) const {
  const Entry* const first = entries_;
  const Entry* const end = first + count_;
  const Entry* const at =
      std::lower_bound(first, end, key, [](const Entry& e, uint64_t k) { return e.key < k; });
  return at != end && at->key == key ? static_cast<std::size_t>(at - entries_) : kNone;
}

std::size_t ktsDataTable::probe(uint64_t key) const {
  for (std::size_t slot = hashOf(key, slotMask_);; slot = (slot + 1) & slotMask_) {
    const uint32_t held = slots_[slot];
    if (held == 0) return kNone;
    if (entries_[held - 1].key == key) return held - 1;
  }
}

std::size_t ktsDataTable::locate(uint64_t key) const {
  if (count_ == 0) return kNone;
  if (entries_[count_ - 1].key == key) return count_ - 1;
  if (memo_ < count_ && entries_[memo_].key == key) return memo_;
  // The tree writer visits the keys in order: the one after the memo.
  if (memo_ + 1 < count_ && entries_[memo_ + 1].key == key) return memo_ + 1;
  if (!ascending_) return probe(key);
  if (key > entries_[count_ - 1].key) return kNone;
  if (head_ < count_ && entries_[head_].key == key) return head_;
  return search(key);
}

// Runs lie only in a table whose entries ascend, each under the key of its
// last series: the run holding key is the first entry at or above it, and
// holds it when it lies a whole number of requests before the run's key,
// within its series.
std::size_t ktsDataTable::runHolding(uint64_t key, std::size_t& member) const {
  if (runs_ == 0 || count_ == 0) return kNone;
  // Whether entry i is a run that holds key, at member.
  auto holds = [&](std::size_t i) {
    const ktsSeriesRef series = entries_[i].series;
    if (!ktsIsRun(series) || entries_[i].key < key) return false;
    const uint64_t before = entries_[i].key - key;
    const uint32_t count = ktsRunOf(series)->count;
    if ((before & 0xFFFFu) != 0 || (before >> 16) >= count) return false;
    member = count - 1 - static_cast<std::size_t>(before >> 16);
    return true;
  };
  // The tree writer's lookups go through a run in order: the memo first.
  if (memo_ < count_ && holds(memo_)) return memo_;
  const Entry* const first = entries_;
  const Entry* const end = first + count_;
  const Entry* const at =
      std::lower_bound(first, end, key, [](const Entry& e, uint64_t k) { return e.key < k; });
  if (at == end) return kNone;
  const std::size_t i = static_cast<std::size_t>(at - first);
  return holds(i) ? i : kNone;
}

// Out of line: only a table that holds runs comes here.
KTS_NOINLINE void ktsDataTable::splitRunHolding(uint64_t key) {
  std::size_t member = 0;
  if (runHolding(key, member) != kNone) splitRuns();
}

ktsSeriesRef ktsDataTable::find(const ktsDataKey& key) {
  const uint64_t packed = pack(key);
  if (runs_ != 0) splitRunHolding(packed);
  // Every entry before head_ is freed: a key below the first live entry
  // has no series, whatever entry it may have.
  if (ascending_ && head_ < count_ && packed < entries_[head_].key) return 0;
  const std::size_t i = locate(packed);
  if (i == kNone) return 0;
  memo_ = i;
  return entries_[i].series;
}

ktsSeriesView ktsDataTable::view(const ktsDataKey& key) const {
  const uint64_t packed = pack(key);
  std::size_t member = 0;
  const std::size_t run = runHolding(packed, member);
  if (run != kNone) {
    memo_ = run;
    return ktsViewRunSeries(ktsRunOf(entries_[run].series), member);
  }
  if (ascending_ && head_ < count_ && packed < entries_[head_].key) return {};
  const std::size_t i = locate(packed);
  if (i == kNone) return {};
  memo_ = i;
  return ktsViewSeries(entries_[i].series);
}

// From the last entry to the first, each in its place once the runs before
// it have made room: a run's series take its place and the places after
// it, each in a block of its own cut from the arena, the run's values
// copied; a run goes back once all of it has moved. Without the memory the
// process ends, as it does where a new series cannot be had.
void ktsDataTable::splitRuns() {
  if (runs_ == 0) return;
  std::size_t total = count_;
  for (std::size_t i = 0; i < count_; ++i) {
    if (ktsIsRun(entries_[i].series)) total += ktsRunOf(entries_[i].series)->count - 1;
  }
  if (total > capacity_) {
    void* const grown =
        total > SIZE_MAX / sizeof(Entry)
            ? nullptr
            : growTableBlock(entries_, capacity_ * sizeof(Entry), total * sizeof(Entry),
                             count_ * sizeof(Entry));
    if (!grown) ktsOutOfMemory("ktsGetDataVector", 0, 0);
    entries_ = static_cast<Entry*>(grown);
    capacity_ = total;
  }
  ktsArena& arena = ktsModel.store.subcaseArena;
  std::size_t place = total;
  for (std::size_t i = count_; i-- > 0;) {
    const Entry entry = entries_[i];
    if (!ktsIsRun(entry.series)) {
      entries_[--place] = entry;
      continue;
    }
    ktsSeriesBlock* const run = ktsRunOf(entry.series);
    const std::size_t each = run->capacity;
    const std::size_t bytes = each * run->elementSize;
    for (std::size_t j = run->count; j-- > 0;) {
      void* const memory = arena.allocate(sizeof(ktsSeriesBlock) + bytes);
      if (!memory) ktsOutOfMemory("ktsGetDataVector", 0, 0);
      auto* const block = new (memory) ktsSeriesBlock{static_cast<uint32_t>(each), run->capacity,
                                                      run->elementSize, run->floatFlag};
      std::memcpy(block + 1, reinterpret_cast<const char*>(run + 1) + j * bytes, bytes);
      const uint64_t before = uint64_t{run->count - 1 - static_cast<uint32_t>(j)} << 16;
      entries_[--place] = Entry{entry.key - before, ktsRefOf(block)};
    }
    arena.release(run);
  }
  count_ = total;
  runs_ = 0;
  newest_ = kNone;
  memo_ = 0;
  head_ = 0;
  while (head_ < count_ && !entries_[head_].series) ++head_;
}

void ktsDataTable::indexEntry(std::size_t i) {
  std::size_t slot = hashOf(entries_[i].key, slotMask_);
  while (slots_[slot] != 0) slot = (slot + 1) & slotMask_;
  slots_[slot] = static_cast<uint32_t>(i + 1);
}

// A fresh index of slots slots (a power of two) over all entries; throws
// std::bad_alloc, the old index then kept.
void ktsDataTable::buildIndex(std::size_t slots) {
  if (count_ >= UINT32_MAX) throw std::bad_alloc();
  auto* const fresh = static_cast<uint32_t*>(std::calloc(slots, sizeof(uint32_t)));
  if (!fresh) throw std::bad_alloc();
  std::free(slots_);
  slots_ = fresh;
  slotMask_ = slots - 1;
  for (std::size_t i = 0; i < count_; ++i) indexEntry(i);
}

void ktsDataTable::append(uint64_t key, ktsSeriesRef series) {
  const bool inOrder = count_ == 0 || key > entries_[count_ - 1].key;
  // The first key out of order ends the order that runs need.
  if (!inOrder && runs_ != 0) splitRuns();
  if (count_ == capacity_) {
    const std::size_t wanted = capacity_ < 64 ? 64 : capacity_ + capacity_ / 2;
    if (wanted > SIZE_MAX / sizeof(Entry)) throw std::bad_alloc();
    auto* const grown = static_cast<Entry*>(growTableBlock(
        entries_, capacity_ * sizeof(Entry), wanted * sizeof(Entry), count_ * sizeof(Entry)));
    if (!grown) throw std::bad_alloc();
    entries_ = grown;
    capacity_ = wanted;
  }
  const bool indexed = !ascending_ || !inOrder;
  if (indexed) {
    // Room in the index for this entry, at most half full; the first key
    // out of order builds it.
    const std::size_t slots = slots_ ? slotMask_ + 1 : 0;
    if (2 * (count_ + 1) > slots) {
      std::size_t wanted = slots ? 2 * slots : kFirstSlots;
      while (2 * (count_ + 1) > wanted) wanted *= 2;
      buildIndex(wanted);
    }
  }
  entries_[count_] = Entry{key, series};
  noteVector(series);
  if (indexed) indexEntry(count_);
  ascending_ = ascending_ && inOrder;
  newest_ = count_;
  ++count_;
}

void ktsDataTable::put(const ktsDataKey& key, ktsSeriesRef series) {
  const uint64_t packed = pack(key);
  // The common case first: a new key past the last entry.
  const bool past = count_ == 0 || (ascending_ && packed > entries_[count_ - 1].key);
  if (!past && runs_ != 0) splitRunHolding(packed);
  const std::size_t i = past ? kNone : locate(packed);
  if (i == kNone) {
    append(packed, series);
  } else {
    destroy(i);
    entries_[i].series = series;
    noteVector(series);
    newest_ = i;
    if (i < head_) head_ = i;
  }
  if (series) ++live_;
  memo_ = newest_;
}

void ktsDataTable::put(const ktsDataKey& key, ktsVectorPtr& vector) {
  put(key, ktsRefOf(vector.get()));
  vector.release();
}

void ktsDataTable::reseat(const ktsDataKey& key, ktsSeriesRef series) {
  const uint64_t packed = pack(key);
  if (runs_ != 0) splitRunHolding(packed);
  const std::size_t i = locate(packed);
  if (i == kNone || !entries_[i].series) return;
  entries_[i].series = series;
  noteVector(series);
}

void ktsDataTable::destroy(std::size_t i) {
  const ktsSeriesRef series = entries_[i].series;
  if (!series) return;
  entries_[i].series = 0;
  --live_;
  ktsDestroySeries(series);
}

void ktsDataTable::erase(const ktsDataKey& key) {
  if (const ktsSeriesRef series = take(key)) ktsDestroySeries(series);
}

ktsSeriesRef ktsDataTable::take(const ktsDataKey& key) {
  const uint64_t packed = pack(key);
  if (runs_ != 0) splitRunHolding(packed);
  const std::size_t i = locate(packed);
  if (i == kNone) return 0;
  const ktsSeriesRef series = entries_[i].series;
  if (!series) return 0;
  entries_[i].series = 0;
  --live_;
  while (head_ < count_ && !entries_[head_].series) ++head_;
  return series;
}

void ktsDataTable::clear(bool (*abandoned)(ktsSeriesRef)) {
  // The table and its counts go as a whole below: a series is destroyed
  // without clearing its entry, and an abandoned one only passed over. A
  // block always is, when abandoned is given: it lies in the subcase arena,
  // so a table of blocks alone (a subcase of short series) is not walked.
  if (!abandoned || holdsVectors_) {
    const Entry* const end = entries_ + count_;
    for (const Entry* e = entries_; e != end; ++e) {
      const ktsSeriesRef series = e->series;
      if (!series || (abandoned && ((series & 3u) != 0 || abandoned(series)))) continue;
      ktsDestroySeries(series);
    }
  }
  releaseTableBlock(entries_, capacity_ * sizeof(Entry));
  std::free(slots_);
  entries_ = nullptr;
  slots_ = nullptr;
  count_ = capacity_ = live_ = head_ = memo_ = slotMask_ = 0;
  newest_ = kNone;
  ascending_ = true;
  holdsVectors_ = false;
  runs_ = 0;
}

// Freed entries are dropped on the way; only the entries' order changes,
// so the series keep their addresses.
void ktsDataTable::restoreKeyOrder() {
  if (ascending_) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (entries_[i].series) entries_[kept++] = entries_[i];
  }
  count_ = kept;
  std::sort(entries_, entries_ + count_,
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::free(slots_);
  slots_ = nullptr;
  slotMask_ = 0;
  ascending_ = true;
  head_ = memo_ = 0;
  newest_ = kNone;
}

ktsDataTable::Walk ktsDataTable::walkFrom(const ktsDataKey& key) const {
  const uint64_t packed = pack(key);
  const Entry* const first = entries_;
  const Entry* const end = first + count_;
  const Entry* const at =
      std::lower_bound(first, end, packed, [](const Entry& e, uint64_t k) { return e.key < k; });
  return Walk(at, end, pack(ktsDataKey{key.datatype, key.request, 0}));
}

ktsDataTable::RunWalk ktsDataTable::runWalkFrom(const ktsDataKey& key) const {
  const uint64_t packed = pack(key);
  const Entry* const first = entries_;
  const Entry* const end = first + count_;
  const uint64_t request = pack(ktsDataKey{key.datatype, key.request, 0});
  // Within a run that holds key, the walk starts at its series.
  std::size_t member = 0;
  const std::size_t run = runHolding(packed, member);
  if (run != kNone) {
    const ktsSeriesBlock* const head = ktsRunOf(entries_[run].series);
    const auto* const values = reinterpret_cast<const char*>(head + 1);
    return RunWalk(first + run, end, request, packed,
                   values + member * head->capacity * head->elementSize);
  }
  const Entry* const at =
      std::lower_bound(first, end, packed, [](const Entry& e, uint64_t k) { return e.key < k; });
  return RunWalk(at, end, request, 0, nullptr);
}

std::vector<std::pair<ktsDataKey, ktsSeriesRef>> ktsDataTable::ordered() {
  splitRuns();
  std::vector<Entry> live;
  for (std::size_t i = 0; i < count_; ++i) {
    if (entries_[i].series) live.push_back(entries_[i]);
  }
  std::sort(live.begin(), live.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<std::pair<ktsDataKey, ktsSeriesRef>> result;
  for (const Entry& e : live) result.emplace_back(unpack(e.key), e.series);
  return result;
}

void ktsDataStore::put(const ktsDataKey& key, ktsVectorPtr& vector) {
  put(key, ktsRefOf(vector.get()));
  vector.release();
}

void ktsDataStore::put(const ktsDataKey& key, ktsSeriesRef series) {
  ktsDataTable* table = newest_ && newestDatatype_ == key.datatype ? newest_ : tableOf(key.datatype);
  if (!table) {
    std::unique_ptr<ktsDataTable>* slot = &negative_;
    if (key.datatype >= 0) {
      const auto d = static_cast<std::size_t>(key.datatype);
      if (tables_.size() <= d) tables_.resize(d + 1);
      slot = &tables_[d];
    }
    slot->reset(new ktsDataTable());
    table = slot->get();
  }
  table->put(key, series);
  newest_ = table;
  newestDatatype_ = key.datatype;
}

void ktsDataStore::erase(const ktsDataKey& key) {
  ktsDataTable* const table = tableOf(key.datatype);
  if (table) table->erase(key);
}

std::size_t ktsDataStore::size() const {
  std::size_t live = negative_ ? negative_->size() : 0;
  for (const auto& table : tables_) {
    if (table) live += table->size();
  }
  return live;
}

std::size_t ktsDataStore::tableBytes() const {
  std::size_t bytes = tables_.capacity() * sizeof(tables_[0]);
  if (negative_) bytes += negative_->tableBytes();
  for (const auto& table : tables_) {
    if (table) bytes += table->tableBytes();
  }
  return bytes;
}

void ktsDataStore::clear(bool (*abandoned)(ktsSeriesRef)) {
  if (negative_) negative_->clear(abandoned);
  for (const auto& table : tables_) {
    if (table) table->clear(abandoned);
  }
  tables_.clear();
  tables_.shrink_to_fit();
  negative_.reset();
  newest_ = nullptr;
}

// Datatype by datatype: the negative ones sort first.
std::vector<std::pair<ktsDataKey, ktsSeriesRef>> ktsDataStore::ordered() {
  std::vector<std::pair<ktsDataKey, ktsSeriesRef>> all;
  if (negative_) all = negative_->ordered();
  for (const auto& table : tables_) {
    if (!table) continue;
    const auto part = table->ordered();
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

void ktsDataStore::restoreKeyOrder() {
  if (negative_) negative_->restoreKeyOrder();
  for (const auto& table : tables_) {
    if (table) table->restoreKeyOrder();
  }
  newest_ = nullptr;
}

}  // namespace kts
}  // namespace qsn
