// The dump as text: the header, then each selected subcase as a tree of
// datatypes, requests and components with their value counts and values.
#pragma once

#include <cstdio>
#include <string>

#include "kts_io/Reader.h"
#include "common/selection.h"

namespace kts_tool {

// Shows what `filter` selects (with unlisted subcases); the header lists
// every subcase all the same. `values`: every value rather than the first few.
void writeTextDump(const qsn::kts::Reader& reader, const std::string& path, bool values,
                   const TableFilter& filter, std::FILE* out);

}  // namespace kts_tool
