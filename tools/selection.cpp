/*
 * Picks the tables of a reader that match a filter of subcase, datatype and request names, and
 * explains a filter that matches nothing. selectTables walks the three levels in the reader's
 * order, and unmatchedFilter reuses it for its last check.
 */
#include "selection.h"

#include "text_format.h"

namespace kts_tool {

namespace {

// An empty wanted name matches everything; otherwise the match is exact, including case.
bool keeps(const std::string& wanted, std::string_view name) {
  return wanted.empty() || wanted == name;
}

}  // namespace

std::vector<Table> selectTables(const qsn::kts::Reader& reader, const TableFilter& filter) {
  std::vector<Table> tables;
  const std::vector<qsn::kts::Subcase>& subcases = reader.subcases();
  for (std::size_t s = 0; s < subcases.size(); ++s) {
    if (!keeps(filter.subcase, subcases[s].name)) continue;
    for (const qsn::kts::Datatype& d : subcases[s].datatypes) {
      if (!keeps(filter.datatype, d.name)) continue;
      for (const qsn::kts::Request& r : d.requests) {
        // The table is given the addresses of the reader's own elements, so those must stay in
        // place while it is used.
        if (keeps(filter.request, r.name)) tables.push_back(Table{s, &subcases[s], &d, &r});
      }
    }
  }
  return tables;
}

std::string unmatchedFilter(const qsn::kts::Reader& reader, const TableFilter& filter) {
  // Each level is looked for under the levels above that matched, so the
  // message names the first name that narrows the selection to nothing.
  if (!filter.subcase.empty() && reader.findSubcase(filter.subcase) == nullptr) {
    return "no subcase " + quoted(filter.subcase);
  }
  // One selected subcase with the datatype is enough; the others may lack it.
  bool any = false;
  for (const qsn::kts::Subcase& s : reader.subcases()) {
    if (keeps(filter.subcase, s.name) && !filter.datatype.empty()) {
      any = any || s.findDatatype(filter.datatype) != nullptr;
    }
  }
  if (!filter.datatype.empty() && !any) {
    return "no datatype " + quoted(filter.datatype) +
           (filter.subcase.empty() ? std::string() : " in subcase " + quoted(filter.subcase));
  }
  if (!filter.request.empty() && selectTables(reader, filter).empty()) {
    return "no request " + quoted(filter.request) +
           (filter.datatype.empty() ? std::string() : " in datatype " + quoted(filter.datatype)) +
           (filter.subcase.empty() ? std::string() : " of subcase " + quoted(filter.subcase));
  }
  // Empty means no name is at fault, not that tables exist: an empty filter on a reader without
  // subcases also ends here.
  return std::string();
}

std::string quoted(std::string_view name) {
  std::string out;
  appendJsonString(out, name);
  return out;
}

}  // namespace kts_tool
