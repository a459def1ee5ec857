// Internal header of the catalogue's name lookup: the memos of the lookups
// and the find routines that use them. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
// The indices of a datatype, request and component named by texts of known
// length, as the three find routines would give them for the same bytes:
// all, when the catalogue holds the three names; newRequest, when it holds
// the datatype and the component but not the request (triple.request is
// then -1), nextRequest when moreover the request name lies past the last
// one in the order the datatype's request names keep; none otherwise. Touches nothing but the lookup memos (a text
// holding a NUL byte is never found).
ktsTripleFound ktsFindTriple(const char* datatype, std::size_t datatypeLength, const char* request,
                             std::size_t requestLength, const char* component,
                             std::size_t componentLength, ktsDataKey32& triple);

}  // namespace kts
}  // namespace qsn
