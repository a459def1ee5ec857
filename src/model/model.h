// Internal header of the result model: the subcase list, the catalogue of
// datatypes, requests and components, and the data vectors with their store.
// Not installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/core.h"

namespace qsn {
namespace kts {

// --- subcase list
// 0: stored (a taken name gets the suffix " (k)"); 1: the name to store
// would be longer than 65,535 bytes.
int32_t ktsCreateSubcase(const char* name, int32_t* index = nullptr);

// --- catalogue
// Create routines: 0 created (index, if given, receives the new index); 1
// the name is taken, no datatype is open (requests, components), or the
// subcase holds 65,536 datatypes / the datatype 65,536 components. Open
// routines: 0 opened; 1 not found (or, for datatypes, one is already open).
// Find routines: the index, or -1 (also for a datatype index out of range).
int32_t ktsCreateDatatype(const char* name, int32_t* index = nullptr);
int32_t ktsOpenDatatype(const char* name);
void ktsCloseDatatype();
int32_t ktsCreateRequest(const char* name, int32_t* index = nullptr);
int32_t ktsOpenRequest(const char* name);
void ktsCloseRequest();
int32_t ktsCreateComponent(const char* name, int32_t* index = nullptr);
int32_t ktsOpenComponent(const char* name);
void ktsCloseComponent();
int32_t ktsFindDatatype(const char* name);
int32_t ktsFindRequest(int32_t datatype, const char* name);
int32_t ktsFindComponent(int32_t datatype, const char* name);
// The indices of a datatype, request and component named by texts of known
// length, as the three find routines would give them for the same bytes:
// all, when the catalogue holds the three names; newRequest, when it holds
// the datatype and the component but not the request (triple.request is
// then -1); none otherwise. Touches nothing but the lookup memos (a text
// holding a NUL byte is never found).
struct ktsDataKey32 {
  int32_t datatype;
  int32_t request;
  int32_t component;
};
enum class ktsTripleFound { none, all, newRequest };
ktsTripleFound ktsFindTriple(const char* datatype, std::size_t datatypeLength, const char* request,
                             std::size_t requestLength, const char* component,
                             std::size_t componentLength, ktsDataKey32& triple);
// ktsCreateRequest for a name known to be new in the open datatype, of
// known length and without a NUL byte, while the trace log is off: the same
// catalogue afterwards, without the lookup; its index.
int32_t ktsAppendRequest(const char* name, std::size_t length);

// --- data vectors and store
// A series of the store as it is, without a vector made of it: present is
// false when the triple has none. data is null for an empty series.
struct ktsSeriesView {
  bool present = false;
  const void* data = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;  // room, in values
};
ktsSeriesView ktsViewSeries(ktsSeriesRef series);
ktsSeriesView ktsFindSeries(int32_t datatype, int32_t request, int32_t component);
// A new, empty vector of the request's element type; null when its element
// size and float flag name none. The caller owns it.
ktsVector* ktsNewDataVector(int32_t datatype, int32_t request);
// The triple's vector, made and stored when create is non-zero; null when
// there is none (or none can be made). The store keeps ownership.
ktsVector* ktsGetDataVector(int32_t datatype, int32_t request, int32_t component,
                            unsigned char create);
// Appends length values to the open triple's vector. 1, storing nothing,
// when length is negative, no component is open, no vector can be made, or
// the vector would hold more than 2,147,483,647 values.
int32_t ktsAddValues(const void* values, int32_t length);
// Destroys the triple's vector, if any, and removes its entry.
void ktsFreeDataVector(int32_t datatype, int32_t request, int32_t component);

}  // namespace kts
}  // namespace qsn
