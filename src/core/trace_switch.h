// Internal to the library core: the trace switch run by every start.
#pragma once

namespace qsn {
namespace kts {

// Reads KTSLIB_DEBUG and sets the trace fields of ktsCore.
void applyTraceSwitch();

}  // namespace kts
}  // namespace qsn
