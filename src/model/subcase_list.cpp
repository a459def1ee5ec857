// The subcase list of the output file: names in declaration order, made
// unique with a numeric suffix.
#include <cstdint>
#include <string>
#include <string_view>

#include "model/model.h"
#include "kts_io/kts_io.h"

namespace qsn {
namespace kts {

namespace {

// A counted string holds at most 65,535 bytes whole; a longer name could
// not reach the file's subcase table intact.
constexpr std::size_t kMaxNameLength = KTS_MAX_NAME_BYTES;

// A failure of the index's containers counts as one of the list itself.
KTS_NORETURN void listOutOfMemory() {
  ktsOutOfMemory("ktsRealloc", ktsModel.subcases.subcaseCount + 1, 32);
}

// Adds the names stored since the index last looked. A list that is shorter
// than the part indexed was emptied behind the index's back: it starts over.
ktsSubcaseNameIndex& syncedIndex() {
  ktsSubcaseList& s = ktsModel.subcases;
  ktsSubcaseNameIndex& index = s.subcaseNameIndex;
  if (index.covered > s.subcaseNames.size()) index.clear();
  try {
    for (; index.covered < s.subcaseNames.size(); ++index.covered) {
      index.nextSuffix.emplace(s.subcaseNames[index.covered], 2);
    }
  } catch (...) {
    listOutOfMemory();
  }
  return index;
}

void append(std::string name, int32_t* index) {
  ktsSubcaseList& s = ktsModel.subcases;
  const int32_t count = ++s.subcaseCount;
  ktsStoreText(s.subcaseNames, static_cast<std::size_t>(count - 1), name.data(), name.size());
  try {
    s.subcaseNameIndex.nextSuffix.emplace(std::move(name), 2);
  } catch (...) {
    listOutOfMemory();
  }
  ++s.subcaseNameIndex.covered;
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
    listOutOfMemory();
  }
}

// The first free "<name> (k)" for a taken name, k counted from 2. A
// composed name grows with k: once one is too long, every later one is.
int32_t appendComposed(std::string_view plain, int32_t& nextSuffix, int32_t* index) {
  const auto& taken = ktsModel.subcases.subcaseNameIndex.nextSuffix;
  std::string composed;
  for (int32_t k = nextSuffix;; ++k) {
    compose(composed, plain, k);
    nextSuffix = k;
    if (composed.size() > kMaxNameLength) return 1;
    if (taken.find(composed) == taken.end()) {
      nextSuffix = k + 1;
      append(std::move(composed), index);
      return 0;
    }
  }
}

}  // namespace

int32_t ktsCreateSubcase(const char* name, int32_t* index) {
  ktsTrace("ktsCreateSubcase(name == %s)\n", name);
  ktsSubcaseNameIndex& names = syncedIndex();
  std::string plain;
  try {
    plain.assign(name);
  } catch (...) {
    listOutOfMemory();
  }
  const auto found = names.nextSuffix.find(plain);
  if (found == names.nextSuffix.end()) {
    if (plain.size() > kMaxNameLength) return 1;
    append(std::move(plain), index);
    ktsTrace("ktsCreateSubcase(exit)\n");
    return 0;
  }
  // Elements of the index keep their address when it grows.
  return appendComposed(plain, found->second, index);
}

int32_t ktsSubcaseCount() { return ktsModel.subcases.subcaseCount; }

const ktsTextList& ktsSubcaseNames() { return ktsModel.subcases.subcaseNames; }

}  // namespace kts
}  // namespace qsn
