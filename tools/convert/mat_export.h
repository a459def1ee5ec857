// A KTS file as a MAT file (MAT 5 or 7.3), written with matio: a struct per
// subcase with a struct per datatype and request and a column per component
// (the layout is described in mat_export.cpp).
#pragma once

#include <string>

#include "convert/export.h"

namespace kts_tool {

struct MatSettings {
  bool v73 = false;       // MAT 7.3 (HDF5 based) rather than MAT 5
  bool compress = false;  // zlib-compressed variables
};

// Why the selected components cannot be written in the chosen version (a
// subcase beyond what a MAT 5 variable holds), or "" when they can.
std::string matTooLarge(const ExportRequest<MatSettings>& request);
// Writes the selected tables, with the components the selection keeps,
// into a new MAT file at the output's path.
ExportResult writeMat(const ExportRequest<MatSettings>& request);

extern const ExportFormat<MatSettings> kMatFormat;

}  // namespace kts_tool
