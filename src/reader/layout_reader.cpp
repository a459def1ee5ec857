// Where the subcases lie: the offset slots lead to the listed subcases, and
// whatever follows the last of them, once every slot is taken, is read as
// unlisted subcases (a host that closed more subcases than it declared).
//
// Each subcase is read with a cursor of its own, so that a fault in one
// leaves the others readable. A fault costs the subcase that holds it; a
// slot that points nowhere sound costs its subcase; bytes that belong to no
// subcase cost nothing but are reported. The walk keeps `expected`, where
// the next subcase must begin (the end of the last intact one), until a
// damaged subcase hides it; the next sound slot gives it back.
#include <algorithm>

#include "reader_internal.h"

namespace qsn {
namespace kts {
namespace reader {

namespace {

std::string slotName(std::size_t k) { return "slot " + std::to_string(k); }

std::string moreBytes(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " more byte" : " more bytes");
}

std::string listedLabel(std::size_t k, const Subcase& s) {
  return "subcase " + std::to_string(k) + " " + quoted(s.name);
}

class Walk {
 public:
  Walk(const unsigned char* data, uint64_t size, Header& h, Layout& out)
      : data_(data), size_(size), h_(h), out_(out), expected_(h.end) {}

  void run() {
    listed();
    rest();
  }

 private:
  void problem(uint64_t offset, const Subcase* s, std::string message) {
    out_.problems.push_back(Problem{offset, s, std::move(message)});
  }

  // Skips listed subcase k for a problem whose message names it.
  void skip(std::size_t k, uint64_t offset, std::string message) {
    Subcase& s = h_.subcases[k];
    s.written = true;
    s.damaged = true;
    s.offset = h_.slotValues[k];
    s.datatypes.clear();
    problem(offset, &s, std::move(message));
    known_ = false;  // where the next subcase begins: its slot says
  }

  // Skips listed subcase k for a fault of its slot.
  void damaged(std::size_t k, uint64_t offset, const std::string& message) {
    skip(k, offset, message + " (in " + listedLabel(k, h_.subcases[k]) + ")");
  }

  // Reads the subcase at `at` into s; on a fault returns false with it.
  bool read(uint64_t at, const std::string& label, Subcase& s, ReadError& error) {
    Cursor in(data_, size_, error);
    in.seek(at);
    if (reader::readSubcase(in, label, s)) return true;
    const std::string where = in.context();
    if (!where.empty()) error.message += " (in " + where + ")";
    return false;
  }

  // Checks slot k against the end of the file and the walk so far; returns
  // false when the subcase cannot be placed and is skipped.
  bool placeSlot(std::size_t k, uint64_t slot) {
    const uint64_t at = h_.slotTable + 8 * k;
    const std::string value = std::to_string(slot);
    if (slot < h_.end) {
      damaged(k, at, slotName(k) + " points into the header (offset " + value +
                         ", the header ends at " + std::to_string(h_.end) + ")");
      return false;
    }
    if (slot >= size_) {
      damaged(k, at, slotName(k) + " points past the end of the file (offset " + value +
                         ", the file has " + std::to_string(size_) + " bytes)");
      return false;
    }
    if (!known_) {
      if (slot > lastStart_) return true;
      damaged(k, at, "expected " + slotName(k) + " to point past " + slotName(lastSlot_) +
                         " (offset " + std::to_string(lastStart_) + "), found " + value);
      return false;
    }
    if (slot == expected_) return true;
    const std::string message =
        "expected " + slotName(k) + " to hold " + std::to_string(expected_) +
        (lastIntact_ < 0 ? std::string(" (the end of the header)")
                         : " (the end of subcase " + std::to_string(lastIntact_) + ")") +
        ", found " + value;
    if (slot < expected_) {
      damaged(k, at, message);  // it would overlap the subcase before it
      return false;
    }
    // Bytes between two subcases: reported, and the subcase read all the same.
    problem(at, nullptr, message);
    return true;
  }

  void listed() {
    std::size_t firstZero = h_.subcases.size();
    for (std::size_t k = 0; k < h_.subcases.size(); ++k) {
      const uint64_t slot = h_.slotValues[k];
      if (slot == 0) {
        firstZero = std::min(firstZero, k);
        continue;
      }
      if (firstZero < k) {
        problem(h_.slotTable + 8 * k, nullptr,
                "expected " + slotName(k) + " to hold 0 like " + slotName(firstZero) +
                    " before it (slots are filled in write order), found " +
                    std::to_string(slot));
      }
      if (!placeSlot(k, slot)) continue;
      Subcase& s = h_.subcases[k];
      ReadError error;
      lastStart_ = slot;
      lastSlot_ = k;
      if (read(slot, listedLabel(k, s), s, error)) {
        expected_ = s.end;
        known_ = true;
        lastIntact_ = long(k);
        continue;
      }
      skip(k, error.offset, error.message);
    }
    allSlotsTaken_ = firstZero == h_.subcases.size();
  }

  // After the listed subcases: the end of the file, or unlisted subcases
  // when every slot is taken, or bytes that belong to no subcase.
  void rest() {
    if (!known_) return;  // the damaged subcase's problem covers the rest
    while (expected_ < size_) {
      const uint64_t left = size_ - expected_;
      if (!allSlotsTaken_) {
        problem(expected_, nullptr,
                std::string("expected end of file after ") +
                    (lastIntact_ < 0 ? "the header (no subcase is written)" : "the last subcase") +
                    ", found " + moreBytes(left));
        return;
      }
      Subcase s;
      s.listed = false;
      s.index = out_.unlisted.size();
      const std::string label = "unlisted subcase " + std::to_string(s.index) + " at offset " +
                                std::to_string(expected_);
      ReadError error;
      if (!read(expected_, label, s, error)) {
        problem(expected_, nullptr,
                std::string("expected end of file after ") +
                    (lastIntact_ < 0 && out_.unlisted.empty() ? "the header" : "the last subcase") +
                    ", found " + moreBytes(left) + ", not a complete subcase: at offset " +
                    std::to_string(error.offset) + ", " + error.message);
        return;
      }
      expected_ = s.end;
      out_.unlisted.push_back(std::move(s));
    }
  }

  const unsigned char* data_;
  uint64_t size_;
  Header& h_;
  Layout& out_;
  uint64_t expected_ = 0;
  bool known_ = true;
  long lastIntact_ = -1;  // index of the last intact listed subcase
  uint64_t lastStart_ = 0;
  std::size_t lastSlot_ = 0;
  bool allSlotsTaken_ = true;
};

}  // namespace

void readLayout(const unsigned char* data, uint64_t size, Header& header, Layout& out) {
  for (std::size_t k = 0; k < header.subcases.size(); ++k) header.subcases[k].index = k;
  Walk(data, size, header, out).run();
}

}  // namespace reader
}  // namespace kts
}  // namespace qsn
