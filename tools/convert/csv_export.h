// The tables of a KTS file as CSV, in the dialect that `kts from-csv` reads
// (the layout is described in csv_export.cpp): one file per table in a
// folder, or every table on one stream.
#pragma once

#include "convert/export.h"

namespace kts_tool {

// The delimiter and decimal mark of the CSV written.
struct CsvSettings {
  char delimiter = ',';
  char decimal = '.';
};

// Each table into the folder as SUBCASE.DATATYPE.REQUEST.csv, the paths
// listed on standard output.
extern const ExportFormat<CsvSettings> kCsvFolderFormat;
// The tables one after another into one stream: a single one as it is,
// several each after a row of its names.
extern const ExportFormat<CsvSettings> kCsvStreamFormat;

}  // namespace kts_tool
