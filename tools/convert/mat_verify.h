// A finished MAT file read back to its end, independently of matio's
// writing: MAT 5 element by element, MAT 7.3 through HDF5.
#pragma once

#include <cstddef>
#include <string>

namespace kts_tool {

// MAT 5: the 128-byte header, then `variables` top-level elements, each
// walked to its end: the tag and size of every element inside, compressed
// ones inflated, arrays' data the size their dimensions say, and the
// elements ending exactly at the end of the file. False with `failure`.
bool verifyMat5(const std::string& path, std::size_t variables, std::string& failure);

// MAT 7.3: the header before the HDF5 part, and every dataset read whole
// through HDF5 (where the tool is built with it; else the file is opened
// with matio).
bool verifyMat73(const std::string& path, std::string& failure);

}  // namespace kts_tool
