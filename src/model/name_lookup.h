// Internal header of the catalogue's name lookup: the memos of the lookups
// and the find routines that use them. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/name_table.h"

namespace qsn {
namespace kts {

// The name a catalogue level found last: its datatype and its index there.
// Hosts name the same request many times in a row, and the components of a
// request in their order, so the memo and its successor answer most lookups
// without a search of the names.
struct ktsNameMemo {
  int32_t datatype = -1;
  int32_t index = -1;
  int32_t stride = 0;  // 1 when the last name found followed the one before: tried first
  int32_t previous = -1;  // the name found before it: hosts alternate between two
};

// The request and component a datatype's series was found under last.
struct ktsSeriesMemo {
  int32_t request = -1;
  int32_t component = -1;
};

// The memos of the lookup, a member of the catalogue. Every memo is checked
// against the name lists on every use, so none can point into a cleared
// list.
struct ktsNameLookup {
  ktsNameMemo datatypeMemo;
  std::vector<ktsNameMemo> requestMemos;    // per datatype
  std::vector<ktsNameMemo> componentMemos;  // per datatype
  // What the facade's lookup found last: the datatype, the one before it
  // (hosts write two by turns), and per datatype its request and
  // component.
  int32_t lastDatatype = -1;
  int32_t previousDatatype = -1;
  std::vector<ktsSeriesMemo> lastSeries;  // per datatype

  // Forgets what the facade's lookup found; the name memos stay, since a
  // memo that no longer fits its list is passed over anyway.
  void reset() {
    lastDatatype = -1;
    previousDatatype = -1;
    lastSeries.clear();
  }
};

// The index, or -1 (also for a datatype index out of range).
int32_t ktsFindDatatype(const char* name);
int32_t ktsFindRequest(int32_t datatype, const char* name);
int32_t ktsFindComponent(int32_t datatype, const char* name);

struct ktsDataKey32 {
  int32_t datatype;
  int32_t request;
  int32_t component;
};
enum class ktsTripleFound { none, all, newRequest, nextRequest };

// The rest of the facade's lookup (ktsFindTriple), out of line: the
// datatype of the series before the last one, else one found by its memo or
// a search, made the last; a request or a component of a datatype the
// catalogue holds, found by its memo or a search. -1 for none.
int32_t ktsSearchDatatype(std::string_view name);
int32_t ktsSearchRequest(int32_t datatype, std::string_view name);
int32_t ktsSearchComponent(int32_t datatype, std::string_view name);

// The request of the series before, or one that comparison with the last
// name places: its index, kPast for a new one, kUnknown when a search must
// tell. Hosts name a request for several series in a row, and number new
// ones in an order, so that a new name lies past the last one: when the
// series before had the last request, one comparison answers both. A name
// equal to entry i of a list has index i, as the memos rely on.
inline int32_t ktsRecallRequest(const ktsNameTable& names, int32_t previous,
                                std::string_view name) {
  const auto at = static_cast<std::size_t>(previous);
  if (at + 1 == names.size() && names.keepsOrder()) return names.placeAgainstLast(name);
  if (names.holds(at, name.data(), name.size())) return previous;
  return names.lacks(name) ? ktsNameTable::kPast : ktsNameTable::kUnknown;
}

// The component after the one of the series before (the first after the
// last: hosts write the components of a request in turn), or that one
// again; -1 for neither.
inline int32_t ktsRecallComponent(const ktsNameTable& names, int32_t previous,
                                  std::string_view name) {
  const auto at = static_cast<std::size_t>(previous);
  const std::size_t next = at + 1 < names.size() ? at + 1 : 0;
  if (names.holds(next, name.data(), name.size())) return static_cast<int32_t>(next);
  if (names.holds(at, name.data(), name.size())) return previous;
  return -1;
}

}  // namespace kts
}  // namespace qsn
