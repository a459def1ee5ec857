// Internal header: the host's byte order, the copy of a few bytes that the
// Writer makes for every name and every short series, and the test of a new
// name for a NUL. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qsn {
namespace kts {

// Whether the host stores numbers least significant byte first, as the
// file does; value blocks then go out as they lie in memory.
inline bool hostIsLittleEndian() {
  const uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// memcpy, with the lengths of most names and short series (up to 16 bytes)
// copied in place, in two overlapping loads and stores from 4 bytes on,
// rather than by a call.
inline void ktsCopyBytes(void* to, const void* from, std::size_t n) {
  auto* const out = static_cast<unsigned char*>(to);
  const auto* const in = static_cast<const unsigned char*>(from);
  if (n >= 8 && n <= 16) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
  } else {
    std::memcpy(out, in, n);
  }
}

// Whether the n bytes at text hold a NUL. Names of 8 to 16 bytes are tested
// a word at a time, in two overlapping loads: a byte of a word is zero
// exactly when the word's (w - 0x01..01) & ~w & 0x80..80 has its high bit.
inline bool ktsHoldsNul(const char* text, std::size_t n) {
  if (n >= 8 && n <= 16) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    uint64_t first;
    uint64_t last;
    std::memcpy(&first, text, 8);
    std::memcpy(&last, text + n - 8, 8);
    return (((first - kOnes) & ~first) | ((last - kOnes) & ~last)) & kHighs;
  }
  return n != 0 && std::memchr(text, 0, n) != nullptr;
}

}  // namespace kts
}  // namespace qsn
