// Unicode simple case folding, for names compared without regard to case.
#pragma once

#include <cstdint>

namespace kts_tool {

// The code point `c` folds to (itself when it has no case, or is small).
uint32_t foldCase(uint32_t c);

}  // namespace kts_tool
