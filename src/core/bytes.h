// Internal header: the host's byte order, and the copy of a few bytes that
// the Writer makes for every name and every short series. Not installed.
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

}  // namespace kts
}  // namespace qsn
