// Running the kts tool as a user does, for the tests of its export, merge
// and plot commands: arguments passed through the shell one by one, quoted,
// so that names with blanks and quotes reach the tool unchanged.
#pragma once

#include <string>
#include <vector>

#include "support.h"

namespace kts_test {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

ToolRun runKts(const std::vector<std::string>& args);
// The same with the arguments as one shell line, taken as it stands;
// `setup`, when given, runs in the tool's shell just before it (ulimit,
// trap).
ToolRun runKtsLine(const std::string& args, const std::string& setup = "");
// `kts ARGS` as one shell line: the arguments must need no quoting.
inline ToolRun kts(const std::string& args) { return runKtsLine(args); }

// Any command line run through the shell, its output caught the same way.
ToolRun runShellLine(const std::string& line);
// Another program, its arguments quoted one by one as for runKts.
ToolRun runProgram(const std::vector<std::string>& argv);

// The 64-bit pattern of `v` as 16 hex digits, as the read-back scripts
// print values.
std::string bitsHex(double v);

// The tool's temporary folders (".NAME.kts-tmp-PID-XXXXXX") left in the folder of
// `path`.
std::vector<std::string> leftovers(const std::string& path);

void writeText(const std::string& path, const std::string& text);
void writeBytes(const std::string& path, const Bytes& bytes);

// A fresh, empty folder in the test's temporary folder.
std::string tempDir(const std::string& name);
// Names of the entries of a folder, sorted.
std::vector<std::string> listDir(const std::string& dir);

// A file of one subcase "Typed", datatype "D", request "R" whose components
// hold the other element types the format knows (written as doubles and
// then relabelled, the bytes left in place):
//   "f32" float32 {1.5, -0.1f}     "i32" int32 {-100000, 7}
//   "i16" int16 {7, 300, -1, -32768}   "u8" uint8 {0, 1, 2, 255, 128, 7, 8, 9}
void writeTypedFile(const std::string& path);

// A file `name` in the test's temporary folder: "Load A" with Displacement /
// Node 1 / X = 1.0, 2.0; "Load B" never written. Two six-byte names put the
// first subcase at offset 124. Returns its path.
std::string writeSmallFile(const std::string& name);

}  // namespace kts_test
