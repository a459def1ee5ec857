// A KTS file as HDF5, written through HDF5's C library: a group per subcase,
// datatype and request, a 1-D float64 dataset per component (the layout is
// described in hdf5_export.cpp).
#pragma once

#include "convert/export.h"

namespace kts_tool {

struct Hdf5Settings {
  bool compress = false;  // chunked, deflate-compressed datasets
};

// Writes the selection into a new HDF5 file at the output's path; a group
// for every subcase the selection names, written or not.
ExportResult writeHdf5(const ExportRequest<Hdf5Settings>& request);

extern const ExportFormat<Hdf5Settings> kHdf5Format;

}  // namespace kts_tool
