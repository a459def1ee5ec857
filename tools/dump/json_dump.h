// The dump as JSON: the header and the subcases, with the unlisted ones
// under "unlisted_subcases".
#pragma once

#include <cstdio>

#include "kts_io/Reader.h"
#include "common/selection.h"

namespace kts_tool {

// Shows what `filter` selects (with unlisted subcases). `values`: every
// value rather than the first few.
void writeJsonDump(const qsn::kts::Reader& reader, bool values, const TableFilter& filter,
                   std::FILE* out);

}  // namespace kts_tool
