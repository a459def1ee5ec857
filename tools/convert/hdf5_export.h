// A KTS file as HDF5, written through HDF5's C library: a group per subcase,
// datatype and request, a 1-D float64 dataset per component (the layout is
// described in hdf5_export.cpp).
#pragma once

#include <string>

#include "kts_io/Reader.h"

namespace kts_tool {

struct Hdf5Settings {
  std::string input;      // the KTS file's path, whose name the root's source attribute holds
  bool compress = false;  // chunked, deflate-compressed datasets
  bool unlisted = false;  // also the subcases after the header's table
};

// Writes what `reader` holds into a new HDF5 file at `path`; on failure
// false, with `failure` saying what could not be written.
bool writeHdf5(const qsn::kts::Reader& reader, const std::string& path,
               const Hdf5Settings& settings, std::string& failure);

}  // namespace kts_tool
