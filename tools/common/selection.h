// The tables of a file that a command works on: every request of every
// datatype of every written subcase, narrowed by names given on the command
// line. Both to-csv and plot take one table (subcase, datatype, request)
// as their unit: a CSV file each, a panel each; dump shows what is selected.
#pragma once

#include <string>
#include <vector>

#include "kts_io/Reader.h"

namespace CLI {
class App;
}

namespace kts_tool {

// Names to keep at each level; an empty list keeps all. Each entry is a
// name or a glob pattern ('*', '?', "[a-z]"), compared byte for byte. A
// subcase entry equal to a subcase's name selects it by name; otherwise a
// whole number selects the subcase of that index in the header's table; an
// unlisted subcase answers to "unlisted subcase K".
struct TableFilter {
  std::vector<std::string> subcases;
  std::vector<std::string> datatypes;
  std::vector<std::string> requests;
  std::vector<std::string> components;
  bool unlisted = false;  // take the unlisted subcases too
};

// --subcase, --datatype, --request and --component, each repeatable: the
// same on every command that selects.
void addSelectionOptions(CLI::App* command, TableFilter& filter);

struct Table {
  const qsn::kts::Subcase* subcase = nullptr;
  const qsn::kts::Datatype* datatype = nullptr;
  const qsn::kts::Request* request = nullptr;
};

// The intact subcases the filter lets through: listed ones in table order,
// then (with filter.unlisted) unlisted ones.
std::vector<const qsn::kts::Subcase*> selectSubcases(const qsn::kts::Reader& reader,
                                                     const TableFilter& filter);
// Whether the --subcase entries select s (any subcase, written or not).
bool keepsSubcase(const qsn::kts::Reader& reader, const TableFilter& filter,
                  const qsn::kts::Subcase& s);
bool keepsDatatype(const TableFilter& filter, std::string_view name);
bool keepsRequest(const TableFilter& filter, std::string_view name);
bool keepsComponent(const TableFilter& filter, std::string_view name);

// Whether a component is named Time, in any case: the abscissa that plot
// and view take where no --x names one.
bool isTimeName(std::string_view name);

// The tables the filter lets through, in file order.
std::vector<Table> selectTables(const qsn::kts::Reader& reader, const TableFilter& filter);
// The request with only the components the filter keeps, in file order.
qsn::kts::Request keptComponents(const qsn::kts::Request& request, const TableFilter& filter);

// Why a filter selects nothing at some level, for the message "FILE: what":
// the first entry that matches nothing where it is looked for, the names
// there are and the closest one ("no subcase \"Lod 1\" (subcases: \"Load
// 1\", \"Load 2\"); did you mean \"Load 1\"?"). Empty when every entry
// matches something.
std::string unmatchedFilter(const qsn::kts::Reader& reader, const TableFilter& filter);

// `name` as a quoted, escaped string, safe on a terminal.
std::string quoted(std::string_view name);

// Glob match: '*' any run of bytes, '?' one byte, "[abc]", "[a-z]", "[!a]".
bool globMatch(std::string_view pattern, std::string_view name);

// The candidate closest to `name` by edit distance (ties: the first); empty
// when there are no candidates.
std::string closestName(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace kts_tool
