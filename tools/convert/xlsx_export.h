// A KTS file as an Excel workbook, written with libxlsxwriter: a contents
// sheet, then a sheet per subcase and datatype with a column per series (the
// layout is described in xlsx_export.cpp).
#pragma once

#include <string>
#include <vector>

#include "kts_io/Reader.h"
#include "common/selection.h"

namespace kts_tool {

// Which of Excel's limits (rows, columns) the sheets of `tables`, with the
// components `filter` keeps, would pass, or "" when none: checked before
// anything is written, since the workbook is refused, never cut.
std::string xlsxOverLimits(const std::vector<Table>& tables, const TableFilter& filter);
// Writes the sheets into a new workbook at `path`; on failure false, with
// `failure` saying what could not be written. `leftEmpty`: some value Excel
// cannot hold (NaN, infinite, beyond +-9.99999999999999E+307) became an
// empty cell.
bool writeXlsx(const std::vector<Table>& tables, const TableFilter& filter,
               const std::string& path, std::string& failure, bool& leftEmpty);

}  // namespace kts_tool
