// The catalogue's name lookup: names compared in place, the memos that
// answer most lookups without a search, and the facade's lookup of a whole
// triple.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "model/model.h"

namespace qsn {
namespace kts {

namespace {

// A name as the host gave it: zero-terminated (the routines' callers), or
// with its length known (the facade). Stored names hold no NUL byte (they
// were copied from zero-terminated texts), so either kind equals a stored
// name exactly when the routines' comparison says so, and a name with a NUL
// inside equals none.
struct TerminatedName {
  const char* text;

  // Compared in place, without measuring the name first: a shorter name
  // stops the loop at its terminator.
  bool matches(std::string_view stored) const {
    const std::size_t n = stored.size();
    const char* const data = stored.data();
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] != text[i]) return false;
    }
    return text[n] == '\0';
  }
  std::string_view view() const { return std::string_view(text); }
};

struct SizedName {
  const char* text;
  std::size_t length;

  bool matches(std::string_view stored) const {
    return stored.size() == length && ktsNameTable::sameBytes(stored.data(), text, length);
  }
  std::string_view view() const { return std::string_view(text, length); }
};

// The memo's name, the one created after it or the one before: a name
// equal to list entry i has index i, names being unique in their list.
template <class Name>
int32_t recall(ktsNameMemo& memo, int32_t d, const ktsNameTable& names, const Name& name) {
  if (memo.datatype != d || memo.index < 0) return -1;
  const std::size_t limit = names.size();
  const int32_t candidates[] = {memo.index + memo.stride, memo.index + 1 - memo.stride,
                                memo.previous};
  for (const int32_t i : candidates) {
    const auto at = static_cast<std::size_t>(i);
    if (at < limit && name.matches(names[at])) {
      if (i != memo.index) memo.previous = memo.index;
      memo.stride = i - memo.index == 1 ? 1 : 0;
      memo.index = i;
      return i;
    }
  }
  return -1;
}

int32_t remember(ktsNameMemo& memo, int32_t d, int32_t found) {
  if (found >= 0) {
    const bool same = memo.datatype == d;
    const int32_t stride = same && found == memo.index + 1 ? 1 : 0;
    memo = ktsNameMemo{d, found, stride, same && found != memo.index ? memo.index : memo.previous};
  }
  return found;
}

// The request and component halves of the catalogue have one shape: per
// datatype a list of names and the memo of its lookup.
struct Level {
  std::vector<ktsNameTable>& names;
  std::vector<ktsNameMemo>& memos;  // per datatype
};

Level requests() {
  ktsCatalogue& s = ktsModel.catalogue;
  return {s.requestNames, s.lookup.requestMemos};
}

Level components() {
  ktsCatalogue& s = ktsModel.catalogue;
  return {s.componentNames, s.lookup.componentMemos};
}

bool isDatatype(int32_t d) { return d >= 0 && d < ktsModel.catalogue.datatypeCount; }

template <class Name>
int32_t find(const Level& level, int32_t d, const Name& name) {
  if (!isDatatype(d)) return -1;
  const auto slot = static_cast<std::size_t>(d);
  if (slot >= level.memos.size()) ktsGrowList(level.memos, slot + 1);
  if (slot >= level.names.size()) return -1;
  ktsNameMemo& memo = level.memos[slot];
  const ktsNameTable& names = level.names[slot];
  const int32_t known = recall(memo, d, names, name);
  if (known >= 0) return known;
  return remember(memo, d, names.find(name.view()));
}

template <class Name>
int32_t findDatatype(const Name& name) {
  ktsCatalogue& s = ktsModel.catalogue;
  const int32_t known = recall(s.lookup.datatypeMemo, 0, s.datatypeNames, name);
  if (known >= 0) return known;
  return remember(s.lookup.datatypeMemo, 0, s.datatypeNames.find(name.view()));
}

}  // namespace

int32_t ktsFindDatatype(const char* name) { return findDatatype(TerminatedName{name}); }

int32_t ktsFindRequest(int32_t datatype, const char* name) {
  return find(requests(), datatype, TerminatedName{name});
}

int32_t ktsFindComponent(int32_t datatype, const char* name) {
  return find(components(), datatype, TerminatedName{name});
}

namespace {

// The first name recall tries, alone: hosts name the same datatype and
// request many times in a row, and components in turn, so this one answers
// most of the facade's lookups. The memo moves as recall moves it.
int32_t firstGuess(ktsNameMemo& memo, int32_t d, const ktsNameTable& names,
                   const SizedName& name) {
  if (memo.datatype != d || memo.index < 0) return -1;
  const int32_t i = memo.index + memo.stride;
  const auto at = static_cast<std::size_t>(i);
  if (at >= names.size() || !name.matches(names[at])) return -1;
  if (memo.stride == 1) memo.previous = memo.index;
  memo.index = i;
  return i;
}

// The whole search, kept out of line: inlined, its bookkeeping would weigh
// on every call of findAt, which mostly needs only the first guess.
KTS_NOINLINE int32_t findSized(const Level& level, int32_t d, const SizedName& name) {
  return find(level, d, name);
}

// Whether entry i of names is name.
bool isListed(const ktsNameTable& names, int32_t i, const SizedName& name) {
  return names.holds(static_cast<std::size_t>(i), name.text, name.length);
}

// The memo of datatype d at one level, tried before find.
int32_t findAt(const Level& level, int32_t d, const SizedName& name) {
  const auto slot = static_cast<std::size_t>(d);
  if (slot < level.memos.size() && slot < level.names.size()) {
    const int32_t known = firstGuess(level.memos[slot], d, level.names[slot], name);
    if (known >= 0) return known;
  }
  return findSized(level, d, name);
}

}  // namespace

int32_t ktsSearchDatatype(std::string_view name) {
  ktsNameLookup& memos = ktsModel.catalogue.lookup;
  const SizedName sized{name.data(), name.size()};
  int32_t d = memos.previousDatatype;
  if (!isListed(ktsModel.catalogue.datatypeNames, d, sized)) d = findDatatype(sized);
  if (d >= 0) {
    memos.previousDatatype = memos.lastDatatype;
    memos.lastDatatype = d;
  }
  return d;
}

int32_t ktsSearchRequest(int32_t datatype, std::string_view name) {
  return findAt(requests(), datatype, SizedName{name.data(), name.size()});
}

int32_t ktsSearchComponent(int32_t datatype, std::string_view name) {
  return findAt(components(), datatype, SizedName{name.data(), name.size()});
}

}  // namespace kts
}  // namespace qsn
