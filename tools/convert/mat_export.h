// A KTS file as a MAT file (MAT 5 or 7.3), written with matio: a struct per
// subcase with a struct per datatype and request and a column per component
// (the layout is described in mat_export.cpp).
#pragma once

#include <string>
#include <vector>

#include "kts_io/Reader.h"
#include "common/selection.h"

namespace kts_tool {

struct MatSettings {
  std::string input;      // the KTS file's path, whose name kts_source holds
  bool v73 = false;       // MAT 7.3 (HDF5 based) rather than MAT 5
  bool compress = false;  // zlib-compressed variables
};

// Why the components of `tables` that `filter` keeps cannot be written in
// the chosen version (a subcase beyond what a MAT 5 variable holds), or ""
// when they can: checked before anything is written.
std::string matTooLarge(const std::vector<Table>& tables, const MatSettings& settings,
                        const TableFilter& filter);
// Writes `tables` (of `reader`, as `filter` keeps their components) into a
// new MAT file at `path`; on failure false, with `failure` saying what could
// not be written.
bool writeMat(const qsn::kts::Reader& reader, const std::vector<Table>& tables,
              const MatSettings& settings, const TableFilter& filter, const std::string& path,
              std::string& failure);

}  // namespace kts_tool
