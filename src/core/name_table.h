// Internal header: a list of names stored once, with its lookup. Not
// installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace qsn {
namespace kts {

// The names of one level of the catalogue, in the order they were added,
// each told by its position. The names lie end to end in one block, each
// with a terminator (the trace prints them as C strings); a second block
// holds where each one ends, 4 bytes a name after a first 0 (so that name i
// starts where entry i says and ends where entry i + 1 says), and an
// open-addressing hash index of 4-byte slots, from 40 to 60 percent full,
// finds a name without a copy of it. A slot holds the name's position + 1
// in its low bits and, in the bits the positions do not need, bits of the
// name's hash, so that a probe of another name seldom reads that name.
//
// Hosts mostly name their requests in an order (ascending or descending
// bytewise, as "R0000000", "R0000001", ...): while the list keeps one, a
// name past its last one is not in it, which answers without a search the
// lookups that precede every create, and other names are found by binary
// search. The hash index is built only once the order breaks or the binary
// searches grow many (more than a quarter of the names); a list of up to
// kLinearNames names is searched in turn. Per name that is its bytes, 1 terminator, 4 for its end
// and about 8 for its slots; no block of its own.
//
// Ends are kept in their low 32 bits: a list of more than 4 GiB of names
// records the positions where the high part steps up (wraps_), empty for
// every list of a real host.
class ktsNameTable {
 public:
  ktsNameTable() = default;
  ~ktsNameTable() { clear(); }
  ktsNameTable(ktsNameTable&& other) noexcept;
  ktsNameTable& operator=(ktsNameTable&& other) noexcept;
  ktsNameTable(const ktsNameTable&) = delete;
  ktsNameTable& operator=(const ktsNameTable&) = delete;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Name i (below size()), and the same as a C string.
  std::string_view operator[](std::size_t i) const {
    const uint64_t first = start(i);
    return std::string_view(text_ + first, static_cast<std::size_t>(end(i) - first - 1));
  }
  const char* c_str(std::size_t i) const { return text_ + start(i); }
  // The names in turn from the first, then empty names past the end, for
  // a list that does not change while the cursor reads it. The names below
  // the first 4 GiB wrap are read from their ends alone, each one starting
  // where the one before ends; the cursor keeps the blocks' addresses, so
  // that stores elsewhere do not make them reloaded.
  class Cursor {
   public:
    explicit Cursor(const ktsNameTable& names)
        : names_(names), ends_(names.ends_), text_(names.text_), plain_(names.plain_) {}
    std::string_view next() {
      const std::size_t i = i_++;
      if (i >= plain_) return i < names_.size() ? names_[i] : std::string_view();
      const uint32_t first = ends_[i];
      return std::string_view(text_ + first, ends_[i + 1] - first - 1);
    }

   private:
    const ktsNameTable& names_;
    const uint32_t* ends_;
    const char* text_;
    std::size_t plain_;
    std::size_t i_ = 0;
  };
  // Whether there is a name i and it is the length bytes at text.
  bool holds(std::size_t i, const char* text, std::size_t length) const {
    if (i >= plain_) return i < count_ && holdsPastWraps(i, std::string_view(text, length));
    const uint32_t first = ends_[i];
    if (ends_[i + 1] - first - 1 != length) return false;
    return sameBytes(text_ + first, text, length);
  }
  // Whether the length bytes at a and at b are the same. Names are short:
  // most are compared in two loads each way, overlapping, not through
  // memcmp.
  static bool sameBytes(const char* a, const char* b, std::size_t length) {
    if (length > 16) return std::memcmp(a, b, length) == 0;
    if (length >= 8) {
      return load<uint64_t>(a) == load<uint64_t>(b) &&
             load<uint64_t>(a + length - 8) == load<uint64_t>(b + length - 8);
    }
    if (length >= 4) {
      return load<uint32_t>(a) == load<uint32_t>(b) &&
             load<uint32_t>(a + length - 4) == load<uint32_t>(b + length - 4);
    }
    if (length >= 2) {
      return load<uint16_t>(a) == load<uint16_t>(b) &&
             load<uint16_t>(a + length - 2) == load<uint16_t>(b + length - 2);
    }
    return length == 0 || a[0] == b[0];
  }
  // The bytewise order of a and b, as the sign of a.compare(b). Names of
  // one length from 4 to 16 bytes, as hosts number them, are compared as
  // two big-endian words, overlapping: where the second pair starts, the
  // first pair was equal.
  static int compareNames(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size() || n < 4 || n > 16) return compareBytes(a, b);
    if (n < 8) return compareWords<uint32_t>(a.data(), b.data(), n);
    return compareWords<uint64_t>(a.data(), b.data(), n);
  }
  // The position of name, or -1.
  int32_t find(std::string_view name) const;
  // What one comparison with the last name tells of name while the list
  // keeps an order: the last name's position when it is name; kPast when
  // name, past the last name, would extend the order (or the list is
  // empty), so that the list lacks it; kUnknown otherwise, also for a list
  // without an order.
  static constexpr int32_t kPast = -1;
  static constexpr int32_t kUnknown = -2;
  int32_t placeAgainstLast(std::string_view name) const {
    if (count_ == 0) return kPast;
    if (!keepsOrder()) return kUnknown;
    const int order = compareNames(name, last());
    if (order == 0) return static_cast<int32_t>(count_ - 1);
    return (ascending_ && order > 0) || (descending_ && order < 0) ? kPast : kUnknown;
  }
  // Whether each name is bytewise after the one before, or each before.
  bool keepsOrder() const { return ascending_ || descending_; }
  // Whether name is known to be absent without a search (placeAgainstLast).
  // False says nothing.
  bool lacks(std::string_view name) const { return placeAgainstLast(name) == kPast; }
  // Appends name, which the list does not hold; false, the list unchanged,
  // when no memory can be had.
  bool append(std::string_view name);
  // append for a name that placeAgainstLast has just placed kPast, without
  // comparing it again.
  bool appendPast(std::string_view name);
  // Empties the list and gives its blocks back.
  void clear();
  // The bytes of its blocks.
  std::size_t bytes() const {
    return textCapacity_ + endsCapacity_ * sizeof(uint32_t) + slotCount_ * sizeof(uint32_t);
  }

  static constexpr std::size_t kLinearNames = 8;

 private:
  // Out of line, the rare cases of holds and compareNames leave their
  // callers' registers to the common ones.
  bool holdsPastWraps(std::size_t i, std::string_view name) const;
  static int compareBytes(std::string_view a, std::string_view b);
  // The first and the last word of n bytes at a and at b, in the bytewise
  // order: the sign of the first difference.
  template <class Word>
  static int compareWords(const char* a, const char* b, std::size_t n) {
    Word x = bigEndian<Word>(a);
    Word y = bigEndian<Word>(b);
    if (x == y) {
      x = bigEndian<Word>(a + n - sizeof(Word));
      y = bigEndian<Word>(b + n - sizeof(Word));
    }
    return x == y ? 0 : x < y ? -1 : 1;
  }
  // Written out byte by byte, the compilers make one load and one swap of each.
  template <class Word>
  static Word bigEndian(const char* at);
  // The last name (the list is not empty).
  std::string_view last() const {
    return std::string_view(text_ + lastStart_, static_cast<std::size_t>(textBytes_ - lastStart_ - 1));
  }
  template <class Word>
  static Word load(const char* at) {
    Word w;
    std::memcpy(&w, at, sizeof w);
    return w;
  }
  uint64_t end(std::size_t i) const {
    uint64_t high = 0;
    if (i >= plain_) high = highPart(i);
    return high | ends_[i + 1];
  }
  uint64_t start(std::size_t i) const {
    if (i < plain_) return ends_[i];
    return i == 0 ? 0 : end(i - 1);
  }
  uint64_t highPart(std::size_t i) const;
  std::size_t home(uint64_t hash) const {
    if (slotCount_ > (uint64_t{1} << 32)) return static_cast<std::size_t>(hash % slotCount_);
    return static_cast<std::size_t>((hash >> 32) * slotCount_ >> 32);
  }
  bool makeRoom(uint64_t end);
  bool appendInOrder(std::string_view name, bool breaksAscending, bool breaksDescending);
  void indexLast(std::string_view name);
  void rebuildIndex(std::size_t slots);
  int32_t binarySearch(std::string_view name) const;
  int32_t linearSearch(std::string_view name) const;
  void index(std::size_t i, uint64_t hash);
  uint32_t tag(uint64_t hash) const { return static_cast<uint32_t>(hash) & ~positionMask_; }

  char* text_ = nullptr;
  uint64_t textBytes_ = 0;
  uint64_t textRoom_ = 0;   // a name may end up to here without makeRoom
  // Not next to textBytes_: an append stores both, and the two would be
  // packed into one vector store, which costs more than two.
  uint64_t lastStart_ = 0;  // where the last name starts
  std::size_t textCapacity_ = 0;
  uint32_t* ends_ = nullptr;  // 0, then the end of each name: name i lies from entry i to i + 1
  std::size_t endsCapacity_ = 0;
  std::size_t count_ = 0;
  uint32_t* slots_ = nullptr;  // position + 1 | hash bits above positionMask_, 0 for empty
  std::size_t slotCount_ = 0;
  uint32_t positionMask_ = 0;
  std::vector<uint32_t> wraps_;  // positions whose end passed another 4 GiB
  std::size_t plain_ = 0;        // the names before it end below 4 GiB: all, before a wrap
  bool ascending_ = true;   // each name bytewise after the one before
  bool descending_ = true;  // each name bytewise before the one before
  mutable std::size_t searches_ = 0;  // binary searches since the last index
  // Each append goes through indexLast: the list has its index, or calls
  // for one (its order is lost, or its binary searches grew many). Once
  // set, only clear resets it.
  mutable bool indexing_ = false;
};

// The orders name breaks are given: it follows the last name in neither, or
// not in the ascending one, or not in the descending one. Inline: the
// catalogue appends a name for every new request; the rare cases are
// makeRoom and indexLast.
inline bool ktsNameTable::appendInOrder(std::string_view name, bool breaksAscending,
                                        bool breaksDescending) {
  const uint64_t start = textBytes_;
  const uint64_t end = start + name.size() + 1;
  const std::size_t i = count_;
  if ((end > textRoom_ || i + 1 >= endsCapacity_) && !makeRoom(end)) return false;
  if (breaksAscending) ascending_ = false;
  if (breaksDescending) descending_ = false;
  if ((breaksAscending || breaksDescending) && !keepsOrder()) indexing_ = true;
  // The members are set, and the index's turn read, before the bytes are
  // copied: a store of a byte could be one of theirs, for all the compiler
  // knows.
  char* const at = text_ + start;
  lastStart_ = start;
  textBytes_ = end;
  ends_[i + 1] = static_cast<uint32_t>(end);
  count_ = i + 1;
  // The first name to end past 4 GiB is the first wrap.
  if (end >> 32 == 0) plain_ = i + 1;
  const bool indexes = indexing_;
  ktsCopyBytes(at, name.data(), name.size());
  at[name.size()] = '\0';
  if (indexes) indexLast(name);
  return true;
}

inline bool ktsNameTable::append(std::string_view name) {
  if (count_ == 0 || !keepsOrder()) return appendInOrder(name, false, false);
  const int order = compareNames(name, last());
  return appendInOrder(name, order <= 0, order >= 0);
}

// A name past the last one keeps the one order the list keeps: only a list
// of one name, which keeps both, learns from it which. Two names or more,
// all different, keep one order at most.
inline bool ktsNameTable::appendPast(std::string_view name) {
  if (count_ < 2) return append(name);
  return appendInOrder(name, false, false);
}

template <>
inline uint32_t ktsNameTable::bigEndian<uint32_t>(const char* at) {
  const auto* const b = reinterpret_cast<const unsigned char*>(at);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

template <>
inline uint64_t ktsNameTable::bigEndian<uint64_t>(const char* at) {
  const auto* const b = reinterpret_cast<const unsigned char*>(at);
  return uint64_t{b[0]} << 56 | uint64_t{b[1]} << 48 | uint64_t{b[2]} << 40 |
         uint64_t{b[3]} << 32 | uint64_t{b[4]} << 24 | uint64_t{b[5]} << 16 |
         uint64_t{b[6]} << 8 | uint64_t{b[7]};
}

}  // namespace kts
}  // namespace qsn
