// The data store's tables, one per datatype: entries in first-use order,
// binary search while they ascend, a hash index once they do not.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/core.h"

namespace qsn {
namespace kts {

namespace {

// Lookups that miss are as common as hits (every new series), so the index
// stays at most half full: a miss then probes about two slots.
constexpr std::size_t kFirstSlots = 1024;

std::size_t hashOf(uint64_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// Below this the entries are a heap block; from this on a large block of
// their own. Small enough that the one copy into the large block costs
// little memory, large enough that only a datatype of thousands of series
// takes a mapping.
constexpr std::size_t kLargeTableBytes = std::size_t{128} << 10;

bool isLargeTable(std::size_t bytes) { return bytes >= kLargeTableBytes; }

// The entries' block grown from oldBytes to newBytes, the first keepBytes
// kept; null when it cannot be had (the block unchanged). A heap block grown
// with realloc while small; from kLargeTableBytes on a large block, copied
// there once and then grown by remapping: a table of millions of series
// never exists twice, where the heap, once its threshold for mappings has
// risen, would copy it at every growth and keep the freed copy resident.
void* growEntries(void* block, std::size_t oldBytes, std::size_t newBytes,
                  std::size_t keepBytes) {
  if (!isLargeTable(newBytes)) return std::realloc(block, newBytes);
  if (block && isLargeTable(oldBytes)) return resizeLargeBlock(block, oldBytes, newBytes);
  void* const moved = allocateLargeBlock(newBytes, false);
  if (!moved) return nullptr;
  if (keepBytes != 0) std::memcpy(moved, block, keepBytes);
  std::free(block);
  return moved;
}

void releaseEntries(void* block, std::size_t bytes) {
  if (isLargeTable(bytes)) {
    releaseLargeBlock(block, bytes);
  } else {
    std::free(block);
  }
}

}  // namespace

ktsDataTable::~ktsDataTable() { clear(); }

// Each field biased by its sign bit: the packed number orders as the key,
// datatype first, then request, then component.
uint64_t ktsDataTable::pack(const ktsDataKey& key) {
  const uint64_t d = static_cast<uint16_t>(key.datatype) ^ 0x8000u;
  const uint64_t r = static_cast<uint32_t>(key.request) ^ 0x80000000u;
  const uint64_t k = static_cast<uint16_t>(key.component) ^ 0x8000u;
  return d << 48 | r << 16 | k;
}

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

ktsVector* ktsDataTable::find(const ktsDataKey& key) {
  const uint64_t packed = pack(key);
  // Every entry before head_ is freed: a key below the first live entry
  // has no vector, whatever entry it may have.
  if (ascending_ && head_ < count_ && packed < entries_[head_].key) return nullptr;
  const std::size_t i = locate(packed);
  if (i == kNone) return nullptr;
  memo_ = i;
  return entries_[i].vector;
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

void ktsDataTable::append(uint64_t key, ktsVector* vector) {
  const bool inOrder = count_ == 0 || key > entries_[count_ - 1].key;
  if (count_ == capacity_) {
    const std::size_t wanted = capacity_ < 64 ? 64 : capacity_ + capacity_ / 2;
    if (wanted > SIZE_MAX / sizeof(Entry)) throw std::bad_alloc();
    auto* const grown = static_cast<Entry*>(growEntries(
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
  entries_[count_] = Entry{key, vector};
  if (indexed) indexEntry(count_);
  ascending_ = ascending_ && inOrder;
  newest_ = count_;
  ++count_;
}

void ktsDataTable::put(const ktsDataKey& key, ktsVectorPtr& vector) {
  const uint64_t packed = pack(key);
  // The common case first: a new key past the last entry.
  const bool past = count_ == 0 || (ascending_ && packed > entries_[count_ - 1].key);
  const std::size_t i = past ? kNone : locate(packed);
  if (i == kNone) {
    append(packed, vector.get());
  } else {
    destroy(i);
    entries_[i].vector = vector.get();
    newest_ = i;
    if (i < head_) head_ = i;
  }
  if (vector) ++live_;
  memo_ = newest_;
  vector.release();
}

void ktsDataTable::destroy(std::size_t i) {
  ktsVector* const vector = entries_[i].vector;
  if (!vector) return;
  entries_[i].vector = nullptr;
  --live_;
  ktsVectorDeleter()(vector);
}

void ktsDataTable::erase(const ktsDataKey& key) { ktsVectorDeleter()(take(key)); }

ktsVector* ktsDataTable::take(const ktsDataKey& key) {
  const std::size_t i = locate(pack(key));
  if (i == kNone) return nullptr;
  ktsVector* const vector = entries_[i].vector;
  if (!vector) return nullptr;
  entries_[i].vector = nullptr;
  --live_;
  while (head_ < count_ && !entries_[head_].vector) ++head_;
  return vector;
}

ktsVector* ktsDataTable::newest() const {
  return newest_ < count_ ? entries_[newest_].vector : nullptr;
}

void ktsDataTable::clear(bool (*abandoned)(const ktsVector*)) {
  for (std::size_t i = 0; i < count_; ++i) {
    // The table and its counts go as a whole below: an abandoned entry is
    // only passed over.
    if (abandoned && entries_[i].vector && abandoned(entries_[i].vector)) continue;
    destroy(i);
  }
  releaseEntries(entries_, capacity_ * sizeof(Entry));
  std::free(slots_);
  entries_ = nullptr;
  slots_ = nullptr;
  count_ = capacity_ = live_ = head_ = memo_ = slotMask_ = 0;
  newest_ = kNone;
  ascending_ = true;
}

// Freed entries are dropped on the way; the entries stay where they are,
// only their order changes, so the vectors keep their addresses.
void ktsDataTable::restoreKeyOrder() {
  if (ascending_) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (entries_[i].vector) entries_[kept++] = entries_[i];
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

std::vector<std::pair<ktsDataKey, ktsVector*>> ktsDataTable::ordered() const {
  std::vector<Entry> live;
  for (std::size_t i = 0; i < count_; ++i) {
    if (entries_[i].vector) live.push_back(entries_[i]);
  }
  std::sort(live.begin(), live.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<std::pair<ktsDataKey, ktsVector*>> result;
  for (const Entry& e : live) result.emplace_back(unpack(e.key), e.vector);
  return result;
}

void ktsDataStore::put(const ktsDataKey& key, ktsVectorPtr& vector) {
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
  const std::size_t before = table->size();
  table->put(key, vector);
  live_ = live_ + table->size() - before;
  newest_ = table;
  newestDatatype_ = key.datatype;
}

void ktsDataStore::erase(const ktsDataKey& key) {
  ktsDataTable* const table = tableOf(key.datatype);
  if (!table) return;
  const std::size_t before = table->size();
  table->erase(key);
  live_ -= before - table->size();
}

std::size_t ktsDataStore::tableBytes() const {
  std::size_t bytes = tables_.capacity() * sizeof(tables_[0]);
  if (negative_) bytes += negative_->tableBytes();
  for (const auto& table : tables_) {
    if (table) bytes += table->tableBytes();
  }
  return bytes;
}

void ktsDataStore::clear(bool (*abandoned)(const ktsVector*)) {
  if (negative_) negative_->clear(abandoned);
  for (const auto& table : tables_) {
    if (table) table->clear(abandoned);
  }
  tables_.clear();
  tables_.shrink_to_fit();
  negative_.reset();
  newest_ = nullptr;
  live_ = 0;
}

// Datatype by datatype: the negative ones sort first.
std::vector<std::pair<ktsDataKey, ktsVector*>> ktsDataStore::ordered() const {
  std::vector<std::pair<ktsDataKey, ktsVector*>> all;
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
