// Includes both headers that define qsn::kts::Writer, in the order
// OVER_C_FIRST picks: the compiler must stop with the message of the second.
#if defined(OVER_C_FIRST)
#include "kts_io/WriterOverC.h"
#include "kts_io/Writer.h"
#else
#include "kts_io/Writer.h"
#include "kts_io/WriterOverC.h"
#endif

int main() { return 0; }
