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

// --- data vectors and store
ktsVector* ktsNewDataVector(int32_t datatype, int32_t request);
ktsVector* ktsGetDataVector(int32_t datatype, int32_t request, int32_t component,
                            unsigned char create);
int32_t ktsAddValues(const void* values, int32_t length);
void ktsFreeDataVector(int32_t datatype, int32_t request, int32_t component);

}  // namespace kts
}  // namespace qsn
