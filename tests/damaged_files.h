// Damaged files for the tests of salvage reading: small files written by
// the Writer, then cut short or extended the way files get damaged (a host
// that crashed while writing, bytes appended by a copy, a flipped field).
// Each case says what a salvaging reader must keep.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support.h"

namespace kts_test {

struct DamagedFile {
  std::string what;
  Bytes bytes;
  bool opens = true;  // false: the header is damaged, nothing can be read
  // Listed subcases that stay intact, by index; the others that the sound
  // file had written are skipped.
  std::vector<std::size_t> intact;
  std::size_t unlisted = 0;  // intact unlisted subcases
  double firstUnlisted = 0;  // the first value of the first one's "X"
  std::size_t problems = 0;  // lines of warnings: one per problem
  std::string firstProblem;  // the start of the first problem's message
};

// Declares `names`, then closes `closes` subcases (more than declared are
// unlisted), subcase k (k = 1, 2, ...) holding "D" / "R" / "X" = {k, k +
// 0.5} and, with `withY`, "Y" = {-k}.
Bytes loadFile(const std::vector<std::string>& names, int closes, bool withY);

// Ten subcases "Load 1" ... "Load 10", each with datatype "D", request "R"
// and components "X" = {k, k + 0.5} and "Y" = {-k} (k = 1 ... 10).
Bytes tenSubcaseFile();
// Three subcases declared ("A", "B", "C") and five closed: the last two
// are unlisted. Each has "D" / "R" / "X" = {k, k + 0.5} (k = 1 ... 5).
Bytes unlistedFile();
// The file `name` in the test's folder, of one subcase declared ("Only") and
// three closed: the last two are unlisted. Returns its path.
std::string writeOneListedTwoUnlisted(const std::string& name);

// The table: the two files above as written, and damaged in each way.
std::vector<DamagedFile> damagedFiles();

}  // namespace kts_test
