// `kts to-hdf5`: the output read back with h5py (tests/h5_values.py) holds
// the layout, attributes and escaped names of the file, and every value the
// reader reads, bit for bit; plain and with --compress.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "damaged_files.h"
#include "kts_io/Reader.h"
#include "kts_io/Writer.h"
#include "roundtrip_model.h"
#include "tool_run.h"

namespace {

using kts_test::bitsHex;
using kts_test::runKts;
using kts_test::tempPath;
using kts_test::ToolRun;
using nlohmann::json;

class ToHdf5Test : public kts_test::LibraryTest {};

#ifdef KTS_IO_HAVE_HDF5

// Names go through JSON as hex digits because some are not valid UTF-8, such as "\xE9t\xE9", and
// JSON text could not carry them unchanged.
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative and
    // index before the digits. 0xE9 gives "e9".
    out += digits[(unsigned char)c >> 4];
    out += digits[(unsigned char)c & 15];
  }
  return out;
}

// Runs h5_values.py on `path`: its JSON, or a null value with `status` 77
// when the Python there has no h5py.
json readWithH5py(const std::string& path, int& status) {
  const ToolRun run = kts_test::runProgram({H5_PYTHON, H5_READER, path});
  status = run.status;
  // Any status but 0 gives a null value, so callers must look at the status before they use the
  // result: 77 skips the test, others fail it.
  if (status != 0) return json();
  return json::parse(run.out);
}

// Subcases "Load", "Load" (a second one, patched into the header: the
// Writer would have renamed it), "Load (2)" and "Empty", never written.
std::string writeInput() {
  const std::string path = tempPath("in.kts");
  {
    kts_test::RoundTrip w(path);
    // "Loaf" is as long as "Load", so turning one into the other later changes a single byte and
    // moves no offset.
    for (const char* name : {"Load", "Loaf", "Load (2)", "Empty"}) w.declare(name, name);
    std::vector<double> longSeries(300001);
    // Multiples of a quarter are exact in a double and all differ here, so a value lost or out of
    // place shows up.
    for (std::size_t i = 0; i < longSeries.size(); ++i) longSeries[i] = double(i) * 0.25 - 7.0;
    // HDF5 takes "/" as the separator of a path and "." as the current group, so neither can be a
    // link name as it stands. "%" starts an escape and needs one itself. The values include some
    // that only a comparison of bits tells apart, such as -0.0.
    w.write("a/b", "50%", ".", {1.5, -0.0, 5e-324, std::numeric_limits<double>::infinity()});
    w.write("a/b", "50%", "x", longSeries);
    w.write("\xE9t\xE9", "R", "..", {std::numeric_limits<double>::quiet_NaN()});
    w.close();
    // Looks like an escaped "/" already. It must come out as "%252F", or it could not be told from
    // a component really named "/".
    w.write("D", "R", "%2F", {2.0});
    w.close();
    // A series without values, for the dataset of length 0.
    w.write("D", "R", "empty", {});
    w.write("D", "R", "one", {3.0});
    w.close();
    w.finish();
  }
  kts_test::Bytes bytes = kts_test::readBytes(path);
  // Subcase table: "Load" at 84 (2 + 4 + 4 bytes), then "Loaf" at 94.
  EXPECT_EQ(std::memcmp(&bytes[96], "Loaf", 4), 0);
  // The name starts 2 bytes into its entry, at 96, so its last letter is at 99. The check above
  // stops a changed header layout from being patched unnoticed.
  bytes[99] = 'd';
  kts_test::writeBytes(path, bytes);
  return path;
}

// The links stay in hex and in the order of the children, so callers compare them with hex() of
// the expected names.
std::vector<std::string> linksOf(const json& node) {
  std::vector<std::string> out;
  for (const json& child : node["children"]) out.push_back(child["link"]);
  return out;
}

void expectSeries(const json& dataset, const qsn::kts::Component& c, bool compressed) {
  EXPECT_EQ(dataset["dtype"], "<f8");
  EXPECT_EQ(dataset["shape"], json::array({c.count}));
  // HDF5 compresses only chunked datasets, and an empty series has nothing to put in a chunk. It
  // stays unchunked and uncompressed even with --compress.
  EXPECT_EQ(dataset["chunked"], compressed && c.count > 0);
  EXPECT_EQ(dataset["compression"],
            compressed && c.count > 0 ? json("gzip") : json(nullptr));
  // Must stop here on a mismatch, since the loop indexes the array up to c.count.
  ASSERT_EQ(dataset["bits"].size(), std::size_t(c.count));
  for (int32_t i = 0; i < c.count; ++i) {
    // Bits are compared instead of numbers: a NaN would never equal itself, and -0.0 would pass
    // for 0.0. The first difference ends the check, or a wrong long series would report up to
    // 300001 failures.
    if (dataset["bits"][std::size_t(i)] != bitsHex(c.value(uint64_t(i)))) {
      ADD_FAILURE() << "value " << i << " of " << c.name;
      return;
    }
  }
}

// Every datatype, request and component of the subcase, in file order, with
// the escaped link names given, and every value.
void expectSubcase(const json& group, const qsn::kts::Subcase& s, bool compressed,
                   const std::vector<std::vector<std::string>>& links) {
  ASSERT_EQ(group["children"].size(), s.datatypes.size());
  // Walks through the flat list of links: one entry with the datatype's name, then for each of its
  // requests one entry with the request's name followed by its components. {"a%2Fb"}, {"50%25",
  // "%2E", "x"} is one datatype with one request of two components. A failed ASSERT leaves only
  // this function, and the calling test goes on.
  std::size_t next = 0;
  for (std::size_t d = 0; d < s.datatypes.size(); ++d) {
    const json& dg = group["children"][d];
    EXPECT_EQ(dg["attrs"], json::object());
    ASSERT_LT(next, links.size());
    EXPECT_EQ(dg["link"], hex(links[next++][0]));
    for (std::size_t r = 0; r < s.datatypes[d].requests.size(); ++r) {
      const qsn::kts::Request& request = s.datatypes[d].requests[r];
      const json& rg = dg["children"][r];
      ASSERT_LT(next, links.size());
      const std::vector<std::string>& names = links[next++];
      std::vector<std::string> expected;
      for (const std::string& name : names) expected.push_back(hex(name));
      EXPECT_EQ(rg["link"], expected[0]);
      EXPECT_EQ(linksOf(rg), std::vector<std::string>(expected.begin() + 1, expected.end()));
      ASSERT_EQ(rg["children"].size(), request.components.size());
      for (std::size_t k = 0; k < request.components.size(); ++k) {
        expectSeries(rg["children"][k], request.components[k], compressed);
      }
    }
  }
}

#endif

TEST_F(ToHdf5Test, RoundTripThroughH5py) {
#ifndef KTS_IO_HAVE_HDF5
  // Without HDF5 the test is still listed and reported as skipped, with the reason.
  GTEST_SKIP() << "kts was built without HDF5 (Debian package libhdf5-dev)";
#else
  const std::string in = writeInput();
  // The library's own reader supplies the expected names and values, so the output is compared
  // with what it reads from the same file.
  qsn::kts::Reader reader;
  ASSERT_TRUE(reader.open(in)) << reader.error().describe();
  const auto& subcases = reader.subcases();
  ASSERT_EQ(subcases.size(), 4u);

  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "--compress" : "contiguous");
    const std::string out = tempPath(compressed ? "out-z.h5" : "out.h5");
    std::vector<std::string> args = {"to-hdf5", in, out};
    if (compressed) args.push_back("--compress");
    const ToolRun run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");

    int status = 0;
    const json file = readWithH5py(out, status);
    if (status == 77) GTEST_SKIP() << "no h5py for " << H5_PYTHON << " (python3-h5py)";
    ASSERT_EQ(status, 0);
    const std::string source = std::filesystem::path(in).filename().string();
    // The source attribute holds the file name without its folder.
    EXPECT_EQ(file["attrs"], json({{"kts_version", hex("10.01")}, {"source", hex(source)}}));
    // Links in a group must be unique. The second "Load" becomes "Load (2)", which is the third
    // subcase's own name, so that one moves on to "Load (2) (2)". The unwritten subcase has a
    // group too.
    EXPECT_EQ(linksOf(file), (std::vector<std::string>{hex("Load"), hex("Load (2)"),
                                                       hex("Load (2) (2)"), hex("Empty")}));
    for (std::size_t k = 0; k < subcases.size(); ++k) {
      // The attributes keep the real name and position, which the link no longer shows once it was
      // changed.
      EXPECT_EQ(file["children"][k]["attrs"],
                json({{"index", k}, {"name", hex(subcases[k].name)}}));
    }
    // ".." is no special name in HDF5 and stays as it is, while "." becomes "%2E".
    expectSubcase(file["children"][0], subcases[0], compressed,
                  {{"a%2Fb"}, {"50%25", "%2E", "x"}, {"\xE9t\xE9"}, {"R", ".."}});
    expectSubcase(file["children"][1], subcases[1], compressed, {{"D"}, {"R", "%252F"}});
    expectSubcase(file["children"][2], subcases[2], compressed, {{"D"}, {"R", "empty", "one"}});
    EXPECT_EQ(file["children"][3]["children"], json::array());
  }
#endif
}

#ifdef KTS_IO_HAVE_HDF5
// The inverse of hex(), so that the expected paths can be written as plain text.
std::string unhex(const std::string& digits) {
  std::string out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out += char(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Every group and dataset below `node` as its path of link names.
void pathsOf(const json& node, const std::string& prefix, std::vector<std::string>& out) {
  // A dataset has no children and ends the recursion. Each parent is listed before what is below
  // it, which gives the order of the expected paths.
  if (!node.contains("children")) return;
  for (const json& child : node["children"]) {
    const std::string path = prefix + unhex(child["link"]);
    out.push_back(path);
    pathsOf(child, path + "/", out);
  }
}
#endif

// A selection keeps the groups of the subcases it names (written or not)
// and in them only what leads to a selected series.
TEST_F(ToHdf5Test, Selection) {
#ifndef KTS_IO_HAVE_HDF5
  GTEST_SKIP() << "kts was built without HDF5 (Debian package libhdf5-dev)";
#else
  const std::string in = writeInput();
  struct Row {
    std::vector<std::string> options;
    std::vector<std::string> paths;
  };
  // Link names are made unique among the groups kept, not among all subcases: the second "Load"
  // alone is "Load", and the third subcase keeps "Load (2)" when no other claims it. Without
  // --subcase all four groups stay, even those where nothing matches. With it, a named subcase
  // stays even if it was never written.
  const std::vector<Row> rows = {
      // "1" is no subcase's name: the second subcase by index.
      {{"--subcase", "1"}, {"Load", "Load/D", "Load/D/R", "Load/D/R/%252F"}},
      {{"--subcase", "Empty"}, {"Empty"}},
      {{"--datatype", "D", "--subcase", "Load (2)", "--subcase", "Empty"},
       {"Load (2)", "Load (2)/D", "Load (2)/D/R", "Load (2)/D/R/empty", "Load (2)/D/R/one",
        "Empty"}},
      {{"--component", "one", "--component", "."},
       {"Load", "Load/a%2Fb", "Load/a%2Fb/50%25", "Load/a%2Fb/50%25/%2E", "Load (2)",
        "Load (2) (2)", "Load (2) (2)/D", "Load (2) (2)/D/R", "Load (2) (2)/D/R/one", "Empty"}},
      {{"--request", "R", "--subcase", "Load*"},
       {"Load", "Load/\xE9t\xE9", "Load/\xE9t\xE9/R", "Load/\xE9t\xE9/R/..", "Load (2)",
        "Load (2)/D", "Load (2)/D/R", "Load (2)/D/R/%252F", "Load (2) (2)", "Load (2) (2)/D",
        "Load (2) (2)/D/R", "Load (2) (2)/D/R/empty", "Load (2) (2)/D/R/one"}},
  };
  qsn::kts::Reader reader;
  ASSERT_TRUE(reader.open(in)) << reader.error().describe();
  for (const Row& row : rows) {
    // Uses the first two options, so each row needs at least one option with its value.
    SCOPED_TRACE(row.options.front() + " " + row.options[1]);
    const std::string out = tempPath("selected.h5");
    std::vector<std::string> args = {"to-hdf5", in, out};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ToolRun run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    int status = 0;
    const json file = readWithH5py(out, status);
    if (status == 77) GTEST_SKIP() << "no h5py for " << H5_PYTHON << " (python3-h5py)";
    ASSERT_EQ(status, 0);
    std::vector<std::string> paths;
    pathsOf(file, "", paths);
    EXPECT_EQ(paths, row.paths);
  }
  // The selected subcase keeps its place in the table, and a kept series
  // its values.
  const std::string out = tempPath("one.h5");
  ASSERT_EQ(runKts({"to-hdf5", in, out, "--subcase", "1"}).status, 0);
  int status = 0;
  const json file = readWithH5py(out, status);
  const json& group = file["children"][0];
  // The group is the only child in the output, but its index is still 1, the place in the input's
  // table.
  EXPECT_EQ(group["attrs"], json({{"index", 1}, {"name", hex("Load")}}));
  expectSeries(group["children"][0]["children"][0]["children"][0],
               reader.subcases()[1].datatypes[0].requests[0].components[0], false);

  const ToolRun run = runKts({"to-hdf5", in, out, "--datatype", "E"});
  EXPECT_EQ(run.status, 2);
  // No subcase was selected, so the message names none and goes straight on to the list of
  // datatypes.
  EXPECT_EQ(run.err.rfind(in + ": no datatype \"E\" (datatypes: ", 0), 0u) << run.err;
#endif
}

// A damaged subcase is skipped with a warning and keeps an empty group;
// --strict refuses the file and writes nothing.
TEST_F(ToHdf5Test, DamagedInput) {
#ifndef KTS_IO_HAVE_HDF5
  GTEST_SKIP() << "kts was built without HDF5 (Debian package libhdf5-dev)";
#else
  const std::string in = writeInput();
  kts_test::Bytes bytes = kts_test::readBytes(in);
  bytes.resize(bytes.size() - 3);  // into the last subcase written, "Load (2)"
  const std::string damaged = tempPath("damaged.kts");
  kts_test::writeBytes(damaged, bytes);
  const std::string out = tempPath("out.h5");
  // The strict run comes first, while no output exists yet; after the other run the check for a
  // missing file would prove nothing.
  ToolRun run = runKts({"to-hdf5", "--strict", damaged, out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind(damaged + ": offset ", 0), 0u) << run.err;
  EXPECT_FALSE(kts_test::fileExists(out));

  run = runKts({"to-hdf5", damaged, out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.rfind(damaged + ": warning: offset ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("; the subcase is skipped\n"), std::string::npos) << run.err;
  int status = 0;
  const json file = readWithH5py(out, status);
  if (status == 77) GTEST_SKIP() << "no h5py for " << H5_PYTHON << " (python3-h5py)";
  ASSERT_EQ(status, 0);
  ASSERT_EQ(file["children"].size(), 4u);
  EXPECT_EQ(file["children"][1]["children"].size(), 1u);  // the second "Load", intact
  // The damaged subcase still takes part in the naming: its link and attributes are those of the
  // intact file, and only its content is gone.
  EXPECT_EQ(file["children"][2]["link"], hex("Load (2) (2)"));
  EXPECT_EQ(file["children"][2]["attrs"], json({{"index", 2}, {"name", hex("Load (2)")}}));
  EXPECT_EQ(file["children"][2]["children"], json::array());
#endif
}

// Subcases written after the header's table only with --unlisted, as
// "unlisted 1", "unlisted 2" with their offsets; an output that cannot be
// created is an I/O error.
TEST_F(ToHdf5Test, UnlistedSubcasesAndUnwritableOutput) {
#ifndef KTS_IO_HAVE_HDF5
  GTEST_SKIP() << "kts was built without HDF5 (Debian package libhdf5-dev)";
#else
  const std::string in = kts_test::writeOneListedTwoUnlisted("unlisted.kts");
  qsn::kts::Reader reader;
  ASSERT_TRUE(reader.open(in)) << reader.error().describe();
  // The loop and the selection below need both, and index into this list.
  ASSERT_EQ(reader.unlistedSubcases().size(), 2u);

  const std::string out = tempPath("unlisted.h5");
  ToolRun run = runKts({"to-hdf5", in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  // The default run succeeds without the extra subcases but mentions the option that would include
  // them.
  EXPECT_NE(run.err.find("--unlisted"), std::string::npos) << run.err;
  int status = 0;
  json file = readWithH5py(out, status);
  // Checked after the first reading only, as the later ones use the same Python.
  if (status == 77) GTEST_SKIP() << "no h5py for " << H5_PYTHON << " (python3-h5py)";
  EXPECT_EQ(linksOf(file), std::vector<std::string>{hex("Only")});

  // Writes to the same path again, so the output of the run before has to be replaced.
  run = runKts({"to-hdf5", "--unlisted", in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  file = readWithH5py(out, status);
  EXPECT_EQ(linksOf(file),
            (std::vector<std::string>{hex("Only"), hex("unlisted 1"), hex("unlisted 2")}));
  for (std::size_t k = 0; k < 2; ++k) {
    const json& group = file["children"][k + 1];
    // These subcases have no entry in the header's table, so the offset stands in place of index
    // and name.
    EXPECT_EQ(group["attrs"], json({{"offset", reader.unlistedSubcases()[k].offset}}));
    expectSubcase(group, reader.unlistedSubcases()[k], false, {{"D"}, {"R", "X"}});
  }
  // Selected by the name the selection gives it.
  run = runKts({"to-hdf5", "--unlisted", "--subcase", "unlisted subcase 1", in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  file = readWithH5py(out, status);
  // The selection counts from 0 and the links from 1, so "unlisted subcase 1" is the group
  // "unlisted 2". The number does not change when the first one is left out.
  EXPECT_EQ(linksOf(file), std::vector<std::string>{hex("unlisted 2")});

  // The parent folder is not created for the output, unlike the folder given to to-csv with -o.
  run = runKts({"to-hdf5", in, tempPath("no-such-folder") + "/out.h5"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err, "");
#endif
}

}  // namespace
