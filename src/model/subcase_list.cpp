// The subcase list of the output file: names in declaration order, made
// unique with a numeric suffix.
#include <cstdint>
#include <string>
#include <string_view>

#include "model/model.h"

namespace qsn {
namespace kts {

namespace {

// A counted string holds at most 65,535 bytes whole; a longer name could
// not reach the file's subcase table intact.
constexpr std::size_t kMaxNameLength = 65535;

// The list is scanned linearly, each suffix tried from index 0 again.
bool isTaken(std::string_view name) {
  for (const std::string& stored : ktsState.subcaseNames) {
    if (stored == name) return true;
  }
  return false;
}

void append(std::string_view name, int32_t* index) {
  ktsLibraryState& s = ktsState;
  const int32_t count = ++s.subcaseCount;
  ktsStoreText(s.subcaseNames, static_cast<std::size_t>(count - 1), name.data(), name.size());
  if (index) *index = count - 1;
}

// "<name> (<k>)", formed at full length: a truncated form could equal a
// stored name for every k.
void compose(std::string& composed, std::string_view name, int32_t k) {
  try {
    composed.assign(name);
    composed += " (";
    composed += std::to_string(k);
    composed += ')';
  } catch (...) {
    ktsOutOfMemory("ktsRealloc", ktsState.subcaseCount + 1, 32);
  }
}

}  // namespace

int32_t ktsCreateSubcase(const char* name, int32_t* index) {
  ktsTrace("ktsCreateSubcase(name == %s)\n", name);
  const std::string_view plain(name);
  if (!isTaken(plain)) {
    if (plain.size() > kMaxNameLength) return 1;
    append(plain, index);
    ktsTrace("ktsCreateSubcase(exit)\n");
    return 0;
  }
  // At most subcaseCount names are taken, so some k up to subcaseCount + 2
  // is free.
  std::string composed;
  for (int32_t k = 2;; ++k) {
    compose(composed, plain, k);
    if (composed.size() > kMaxNameLength) return 1;
    if (!isTaken(composed)) {
      append(composed, index);
      return 0;
    }
  }
}

}  // namespace kts
}  // namespace qsn
