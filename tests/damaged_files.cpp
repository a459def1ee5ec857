/*
 * Builds small result files with the Writer and derives damaged copies from their bytes in memory,
 * each paired with what a reader is expected to recover. The sound files are first opened in
 * strict mode, and the offsets the reader reports there decide where to cut or patch. Nothing is
 * damaged on disk: the temporary file behind each byte array is removed once it has been read.
 */
#include "damaged_files.h"

#include <fstream>

#include "format/layout.h"
#include "kts_io/Reader.h"
#include "kts_io/Writer.h"
#include "support/file_bytes.h"

namespace kts_test {

namespace {

namespace layout = qsn::kts::layout;

// The matrix is a view of the vector's own memory. Taking values by copy gives the function a
// buffer of its own that lasts until Write has returned.
void writeSeries(qsn::kts::Writer& w, const char* component, std::vector<double> values) {
  qsMatrix m = qsMatrix::view(int(values.size()), 1, values.data());
  EXPECT_TRUE(w.Write(qsString("D"), qsString("R"), qsString(component), m));
}

}  // namespace

// The Writer reports each close past the last slot on standard error,
// which is kept out of the log.
Bytes loadFile(const std::vector<std::string>& names, int closes, bool withY) {
  const std::string path = tempPath("salvage-source.kts");
  testing::internal::CaptureStderr();
  {
    qsn::kts::Writer w{qsString(path)};
    for (const std::string& name : names) EXPECT_TRUE(w.CreateSubcase(qsString(name)));
    // closes may exceed the number of names: three names and five closes leave two subcases
    // without a slot. Subcase k holds X = {k, k + 0.5} and, if asked for, Y = {-k}, so the third
    // has X = {3, 3.5} and Y = {-3}.
    for (int k = 1; k <= closes; ++k) {
      writeSeries(w, "X", {double(k), k + 0.5});
      if (withY) writeSeries(w, "Y", {-double(k)});
      w.CloseSubcase();
    }
  }
  // The capture ends after the writer's block, so messages from its destructor are swallowed too.
  testing::internal::GetCapturedStderr();
  const Bytes bytes = readBytes(path);
  std::remove(path.c_str());
  return bytes;
}

namespace {

// size must not exceed the length of b, or the end iterator would lie outside it.
Bytes cut(const Bytes& b, uint64_t size) {
  return Bytes(b.begin(), b.begin() + std::ptrdiff_t(size));
}

Bytes appended(Bytes b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
  return b;
}

// The end is excluded: range(0, 3) gives 0, 1, 2, and equal bounds give an empty list.
std::vector<std::size_t> range(std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t k = from; k < to; ++k) out.push_back(k);
  return out;
}

// Indices count from zero in a file of ten, so allBut(2) leaves out the third subcase.
std::vector<std::size_t> allBut(std::size_t skipped) {
  std::vector<std::size_t> out = range(0, 10);
  out.erase(out.begin() + std::ptrdiff_t(skipped));
  return out;
}

}  // namespace

Bytes tenSubcaseFile() {
  std::vector<std::string> names;
  for (int k = 1; k <= 10; ++k) names.push_back("Load " + std::to_string(k));
  return loadFile(names, 10, true);
}

Bytes unlistedFile() { return loadFile({"A", "B", "C"}, 5, false); }

// One declared name and three closes leave two unlisted subcases. The temporary stream is closed
// at the end of its statement, so the file is complete on return; removing it is left to the
// caller.
std::string writeOneListedTwoUnlisted(const std::string& name) {
  const std::string path = tempPath(name);
  const Bytes bytes = loadFile({"Only"}, 3, false);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::vector<DamagedFile> damagedFiles() {
  const Bytes ten = tenSubcaseFile();
  const Bytes more = unlistedFile();
  // Offsets found by the reader in the sound files.
  qsn::kts::Reader r;
  EXPECT_TRUE(r.openMemory(ten.data(), ten.size(), qsn::kts::ReadMode::Strict));
  std::vector<qsn::kts::Subcase> s = r.subcases();
  const uint64_t header = r.headerSize();
  // The ten offset slots are the last part of the header, so their start is found by counting back
  // from its end.
  const uint64_t slots = header - layout::kOffsetSlotBytes * 10;
  const auto slot = [&](std::size_t k) { return slots + layout::kOffsetSlotBytes * k; };
  const auto middle = [&](std::size_t k) { return (s[k].offset + s[k].end) / 2; };
  const auto largestCount = [&](std::size_t k) {
    return prologueFieldsAt(s[k].offset).largestCount;
  };
  const uint64_t referenceTag =
      componentFieldsAt(s[3].datatypes[0].requests[0].components[0].valuesOffset).referenceTag;
  qsn::kts::Reader u;
  EXPECT_TRUE(u.openMemory(more.data(), more.size(), qsn::kts::ReadMode::Strict));
  // at() throws if the reader found fewer than two unlisted subcases, instead of reading past the
  // list.
  const qsn::kts::Subcase lastUnlisted = u.unlistedSubcases().at(1);
  const qsn::kts::Subcase firstUnlisted = u.unlistedSubcases().at(0);

  std::vector<DamagedFile> table;
  table.push_back({"ten subcases as written", ten, true, range(0, 10), 0, 0, 0, ""});
  table.push_back({"five closes of three declared subcases", more, true, range(0, 3), 2, 4, 0, ""});
  table.push_back({"zero bytes", {}, true, {}, 0, 0, 0, ""});
  // Three bytes short of the header's end, the last slot is incomplete, so this file is expected
  // not to open at all.
  table.push_back({"cut in the header", cut(ten, header - 3), false, {}, 0, 0, 0,
                   "expected offset table"});
  table.push_back({"cut in the middle of the tenth subcase", cut(ten, middle(9)), true,
                   range(0, 9), 0, 0, 1, ""});
  table.push_back({"cut after the ninth subcase", cut(ten, s[8].end), true, range(0, 9), 0, 0, 1,
                   "slot 9 points past the end of the file"});
  // The cut takes the fifth subcase and the five after it, hence the 6 in this row, while indices
  // 0 to 3 stay whole.
  table.push_back({"cut in the middle of the fifth subcase", cut(ten, middle(4)), true,
                   range(0, 4), 0, 0, 6, ""});
  table.push_back({"cut right after the header", cut(ten, header), true, {}, 0, 0, 10,
                   "slot 0 points past the end of the file"});
  table.push_back({"bytes after the last subcase", appended(ten, {0, 1, 2, 3, 4}), true,
                   range(0, 10), 0, 0, 1,
                   "expected end of file after the last subcase, found 5 more bytes"});
  table.push_back({"the last subcase appended again",
                   appended(ten, Bytes(ten.begin() + std::ptrdiff_t(s[9].offset), ten.end())),
                   true, range(0, 10), 1, 10, 0, ""});
  // Each patch starts again from the sound bytes, so one row's damage does not carry into the
  // next. The longest series here is X with 2 values, which makes 7 wrong.
  Bytes b = ten;
  set32(b, largestCount(2), 7);
  table.push_back({"a wrong largest count in the third subcase", b, true, allBut(2), 0, 0, 1,
                   "expected largest count 2 (the longest series), found 7"});
  b = ten;
  b[referenceTag] = 1;
  table.push_back({"a reference tag in the fourth subcase", b, true, allBut(3), 0, 0, 1,
                   "expected reference tag 0, found 1"});
  b = ten;
  set64(b, slot(6), uint64_t(1) << 40);
  table.push_back({"the seventh slot past the end", b, true, allBut(6), 0, 0, 1,
                   "slot 6 points past the end of the file"});
  b = ten;
  // The sixth subcase is itself intact and still found through its own slot, so only the seventh
  // is lost.
  set64(b, slot(6), s[5].offset);
  table.push_back({"the seventh slot on the sixth subcase", b, true, allBut(6), 0, 0, 1,
                   "expected slot 6 to hold "});
  table.push_back({"cut in the middle of the last unlisted subcase",
                   cut(more, (lastUnlisted.offset + lastUnlisted.end) / 2), true, range(0, 3),
                   1, 4, 1, "expected end of file after the last subcase, found "});
  // Cutting inside the first unlisted subcase also removes the second, so none is expected,
  // whereas the row before keeps one.
  table.push_back({"cut in the middle of the first unlisted subcase",
                   cut(more, (firstUnlisted.offset + firstUnlisted.end) / 2), true, range(0, 3),
                   0, 0, 1, "expected end of file after the last subcase, found "});
  return table;
}

}  // namespace kts_test
