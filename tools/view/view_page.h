// The page of `kts view`: the selected tables of one or more files as JSON
// data, and the HTML page that holds those data with the chart library and
// the viewer's script, styles and markup.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kts_io/Reader.h"
#include "common/selection.h"

namespace kts_tool {

// The selected tables of one file, which its reader holds.
struct ViewedFile {
  std::unique_ptr<qsn::kts::Reader> reader;
  std::string name;  // for the tree and the legend
  std::vector<Table> tables;
  // Requests narrowed to the components chosen, where the tables point.
  std::vector<std::unique_ptr<qsn::kts::Request>> narrowed;
};

// The page's data: {"files":[..],"decimated":N,"leftOut":N}, each request
// on the x axis of component `x` (empty: a time channel), within `maxMb`
// MiB of data.
std::string pageData(const std::vector<ViewedFile>& files, const std::string& x, double maxMb);
// The whole page around `data`, titled `title`.
std::string page(const std::string& data, const std::string& title);

}  // namespace kts_tool
