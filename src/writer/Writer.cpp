#include "kts_io/Writer.h"
