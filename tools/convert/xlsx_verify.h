// A finished workbook read back independently of libxlsxwriter: the zip
// archive's directory, every member inflated with its size and CRC-32
// checked, and every XML member complete (its elements closed to the root).
#pragma once

#include <string>

namespace kts_tool {

// False with `failure` when the workbook at `path` does not read back.
bool verifyXlsx(const std::string& path, std::string& failure);

}  // namespace kts_tool

namespace kts_tool {

// Standard error sent to /dev/null while it lives, for a library that
// prints its own lines ("[ERROR] workbook_close(): ...") beside the results
// it returns, which the tool reports as its one line.
class LibraryLinesHidden {
 public:
  LibraryLinesHidden();
  ~LibraryLinesHidden();
  LibraryLinesHidden(const LibraryLinesHidden&) = delete;
  LibraryLinesHidden& operator=(const LibraryLinesHidden&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace kts_tool
