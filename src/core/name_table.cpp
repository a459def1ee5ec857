// The names of a catalogue level: one block of names, one of their ends,
// one hash index.
#include "core/name_table.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/arena.h"
#include "core/bytes.h"
#include "core/core.h"

namespace qsn {
namespace kts {

namespace {

uint64_t load(const char* at, std::size_t n) {
  uint64_t word = 0;
  std::memcpy(&word, at, n);
  return word;
}

uint64_t mix(uint64_t h) {
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

// Eight bytes at a time: names are short, most of them one or two words.
uint64_t hashOf(std::string_view name) {
  const char* at = name.data();
  std::size_t n = name.size();
  uint64_t h = 0x9E3779B97F4A7C15ull * (n + 1);
  for (; n >= 8; at += 8, n -= 8) h = (h ^ load(at, 8)) * 0xFF51AFD7ED558CCDull;
  if (n != 0) h = (h ^ load(at, n)) * 0xC4CEB9FE1A85EC53ull;
  return mix(h);
}

// The index is rebuilt at 60 percent full to 40 percent full.
bool overfull(std::size_t names, std::size_t slots) { return 10 * names > 6 * slots; }

}  // namespace

ktsNameTable::ktsNameTable(ktsNameTable&& other) noexcept { *this = std::move(other); }

ktsNameTable& ktsNameTable::operator=(ktsNameTable&& other) noexcept {
  if (this == &other) return *this;
  clear();
  text_ = std::exchange(other.text_, nullptr);
  textBytes_ = std::exchange(other.textBytes_, 0);
  lastStart_ = std::exchange(other.lastStart_, 0);
  textRoom_ = std::exchange(other.textRoom_, 0);
  textCapacity_ = std::exchange(other.textCapacity_, 0);
  ends_ = std::exchange(other.ends_, nullptr);
  endsCapacity_ = std::exchange(other.endsCapacity_, 0);
  count_ = std::exchange(other.count_, 0);
  slots_ = std::exchange(other.slots_, nullptr);
  slotCount_ = std::exchange(other.slotCount_, 0);
  positionMask_ = std::exchange(other.positionMask_, 0);
  wraps_ = std::move(other.wraps_);
  other.wraps_.clear();
  plain_ = std::exchange(other.plain_, 0);
  ascending_ = std::exchange(other.ascending_, true);
  descending_ = std::exchange(other.descending_, true);
  searches_ = std::exchange(other.searches_, 0);
  indexing_ = std::exchange(other.indexing_, false);
  return *this;
}

uint64_t ktsNameTable::highPart(std::size_t i) const {
  const auto passed = std::upper_bound(wraps_.begin(), wraps_.end(), static_cast<uint32_t>(i));
  return static_cast<uint64_t>(passed - wraps_.begin()) << 32;
}

KTS_NOINLINE bool ktsNameTable::holdsPastWraps(std::size_t i, std::string_view name) const {
  return (*this)[i] == name;
}

KTS_NOINLINE int ktsNameTable::compareBytes(std::string_view a, std::string_view b) {
  return a.compare(b);
}

int32_t ktsNameTable::linearSearch(std::string_view name) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if ((*this)[i] == name) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t ktsNameTable::binarySearch(std::string_view name) const {
  std::size_t low = 0;
  std::size_t high = count_;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = compareNames((*this)[middle], name);
    if (order == 0) return static_cast<int32_t>(middle);
    if ((order < 0) == ascending_) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return -1;
}

int32_t ktsNameTable::find(std::string_view name) const {
  const int32_t placed = placeAgainstLast(name);
  if (placed != kUnknown) return placed == kPast ? -1 : placed;
  if (!slots_) {
    if (count_ <= kLinearNames || !(ascending_ || descending_)) return linearSearch(name);
    if (++searches_ > count_ / 4) indexing_ = true;
    return binarySearch(name);
  }
  const uint64_t hash = hashOf(name);
  const uint32_t tagged = tag(hash);
  for (std::size_t slot = home(hash);; slot = slot + 1 == slotCount_ ? 0 : slot + 1) {
    const uint32_t held = slots_[slot];
    if (held == 0) return -1;
    if ((held & ~positionMask_) != tagged) continue;
    const std::size_t i = (held & positionMask_) - 1;
    if ((*this)[i] == name) return static_cast<int32_t>(i);
  }
}

void ktsNameTable::index(std::size_t i, uint64_t hash) {
  std::size_t slot = home(hash);
  while (slots_[slot] != 0) slot = slot + 1 == slotCount_ ? 0 : slot + 1;
  slots_[slot] = static_cast<uint32_t>(i + 1) | tag(hash);
}

// The old index goes first: the new one is made from the names, and the two
// never take memory at once. Without the memory the list has no index and
// is searched in turn, which still finds every name.
void ktsNameTable::rebuildIndex(std::size_t slots) {
  releaseTableBlock(slots_, slotCount_ * sizeof(uint32_t));
  slots_ = nullptr;
  slotCount_ = 0;
  positionMask_ = 0;
  const std::size_t bytes = slots * sizeof(uint32_t);
  auto* const fresh = static_cast<uint32_t*>(growTableBlock(nullptr, 0, bytes, 0));
  if (!fresh) return;
  std::memset(fresh, 0, bytes);
  slots_ = fresh;
  slotCount_ = slots;
  // Positions + 1 up to the slot count, which the list does not reach
  // before the next rebuild; at least one bit is left for the hash.
  int bits = 1;
  while (bits < 31 && (std::size_t{1} << bits) <= slots) ++bits;
  positionMask_ = static_cast<uint32_t>((uint64_t{1} << bits) - 1);
  for (std::size_t i = 0; i < count_; ++i) index(i, hashOf((*this)[i]));
}

// Room for a name that ends at end, its terminator included: the text
// block and the ends grown by half again, the wrap of its end recorded, and
// textRoom_ set for the names after it. False when no memory can be had.
bool ktsNameTable::makeRoom(uint64_t end) {
  // A position is told in 31 bits (index + 1 in a slot, and the catalogue's
  // indexes are int32); the ends never hold room for more, so that a list
  // of that many names always comes here.
  if (count_ >= INT32_MAX) return false;
  if (end > textCapacity_) {
    const uint64_t wanted = std::max<uint64_t>({end, textCapacity_ + textCapacity_ / 2, 256});
    if (wanted > SIZE_MAX) return false;
    void* const grown = growTableBlock(text_, textCapacity_, static_cast<std::size_t>(wanted),
                                       static_cast<std::size_t>(textBytes_));
    if (!grown) return false;
    text_ = static_cast<char*>(grown);
    textCapacity_ = static_cast<std::size_t>(wanted);
  }
  if (count_ + 1 >= endsCapacity_) {
    const std::size_t wanted = std::min<std::size_t>(
        std::max<std::size_t>(endsCapacity_ + endsCapacity_ / 2, 16), std::size_t{INT32_MAX} + 1);
    if (wanted > SIZE_MAX / sizeof(uint32_t)) return false;
    const std::size_t kept = ends_ ? (count_ + 1) * sizeof(uint32_t) : 0;
    void* const grown =
        growTableBlock(ends_, endsCapacity_ * sizeof(uint32_t), wanted * sizeof(uint32_t), kept);
    if (!grown) return false;
    ends_ = static_cast<uint32_t*>(grown);
    endsCapacity_ = wanted;
    if (kept == 0) ends_[0] = 0;
  }
  if (end >> 32 != textBytes_ >> 32) {
    try {
      wraps_.push_back(static_cast<uint32_t>(count_));
    } catch (...) {
      return false;
    }
  }
  // The next names fit while they end in the block and below the next 4 GiB.
  textRoom_ = std::min<uint64_t>(textCapacity_, (((end >> 32) + 1) << 32) - 1);
  return true;
}

// The index takes name, the last one, or is made once the list has grown
// past kLinearNames names (indexing_ says it lost its order or searched too
// often). Without the memory for it, the next append tries again.
void ktsNameTable::indexLast(std::string_view name) {
  if (!slots_ && count_ <= kLinearNames) return;
  if (!slots_ || overfull(count_, slotCount_)) {
    searches_ = 0;
    rebuildIndex(count_ * 10 / 4);
  } else {
    index(count_ - 1, hashOf(name));
  }
}

void ktsNameTable::clear() {
  releaseTableBlock(text_, textCapacity_);
  releaseTableBlock(ends_, endsCapacity_ * sizeof(uint32_t));
  releaseTableBlock(slots_, slotCount_ * sizeof(uint32_t));
  text_ = nullptr;
  ends_ = nullptr;
  slots_ = nullptr;
  textBytes_ = lastStart_ = textRoom_ = 0;
  textCapacity_ = endsCapacity_ = count_ = slotCount_ = 0;
  positionMask_ = 0;
  wraps_.clear();
  wraps_.shrink_to_fit();
  plain_ = 0;
  ascending_ = descending_ = true;
  searches_ = 0;
  indexing_ = false;
}

}  // namespace kts
}  // namespace qsn
