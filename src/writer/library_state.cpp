// The process-wide state record and the layers' references to their members.
#include "writer/library_state.h"

namespace qsn {
namespace kts {

ktsLibraryState ktsState;

// Bound at compile time: the record has static storage.
ktsCoreState& ktsCore = ktsState.core;
ktsModelState& ktsModel = ktsState.model;
ktsFormatState& ktsFormat = ktsState.format;

}  // namespace kts
}  // namespace qsn
