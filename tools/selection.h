// The tables of a file that a command works on: every request of every
// datatype of every written subcase, narrowed by names given on the command
// line. Both to-csv and plot take one table (subcase, datatype, request)
// as their unit: a CSV file each, a panel each.
#pragma once

#include <string>
#include <vector>

#include "kts_io/Reader.h"

namespace kts_tool {

// Names to keep; an empty name keeps all. Names are compared byte for byte.
struct TableFilter {
  std::string subcase;
  std::string datatype;
  std::string request;
};

struct Table {
  std::size_t subcaseIndex = 0;  // in the header's subcase table
  const qsn::kts::Subcase* subcase = nullptr;
  const qsn::kts::Datatype* datatype = nullptr;
  const qsn::kts::Request* request = nullptr;
};

// The tables the filter lets through, in file order.
std::vector<Table> selectTables(const qsn::kts::Reader& reader, const TableFilter& filter);

// Why a filter selected nothing, for the message "FILE: what": the first
// name given that matches nothing at its level ("no subcase \"Load 3\"").
// Empty when every name given matches something (or none was given).
std::string unmatchedFilter(const qsn::kts::Reader& reader, const TableFilter& filter);

// `name` as a quoted, escaped string, safe on a terminal.
std::string quoted(std::string_view name);

}  // namespace kts_tool
