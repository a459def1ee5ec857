// A KTS file as an Excel workbook, written with libxlsxwriter: a contents
// sheet, then a sheet per subcase and datatype with a column per series (the
// layout is described in xlsx_export.cpp).
#pragma once

#include <string>

#include "convert/export.h"

namespace kts_tool {

// Which of Excel's limits (rows, columns) the sheets of the selection would
// pass, or "" when none: the workbook is refused, never cut.
std::string xlsxOverLimits(const ExportRequest<NoSettings>& request);
// Writes the sheets into a new workbook at the output's path. Its note,
// once the workbook is in place: some value Excel cannot hold (NaN,
// infinite, beyond +-9.99999999999999E+307) became an empty cell.
ExportResult writeXlsx(const ExportRequest<NoSettings>& request);

extern const ExportFormat<NoSettings> kXlsxFormat;

}  // namespace kts_tool
