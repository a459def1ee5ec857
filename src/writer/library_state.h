// Internal header of the writer: the process-wide state record, assembled
// here, where every layer is visible, from one member per layer. Each layer
// defines and resets its own member and reaches it through its reference
// (ktsCore, ktsModel, ktsFormat); only the writer names the record. Not
// installed.
#pragma once

#include "core/core.h"
#include "format/format.h"
#include "model/model.h"

namespace qsn {
namespace kts {

// All state of the library, one record per process. The members go in the
// order of the layers: at exit the core's, which the others use, is
// destroyed last.
struct ktsLibraryState {
  ktsCoreState core;
  ktsModelState model;
  ktsFormatState format;
  const void* activeWriter = nullptr;  // the one Writer alive, if any
};

extern ktsLibraryState ktsState;

}  // namespace kts
}  // namespace qsn
