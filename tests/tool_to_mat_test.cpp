// `kts to-mat`, read back by the programs engineers open MAT files with:
// scipy.io.loadmat (tests/mat_values.py), h5py for MAT 7.3 and GNU Octave.
// The file of awkward names (office_files.h) shows the identifiers they
// become, and that every original name and every value survives.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "damaged_files.h"
#include "kts_io/Reader.h"
#include "office_files.h"
#include "roundtrip_model.h"
#include "support.h"
#include "tool_run.h"

namespace {

using kts_test::bitsHex;
using kts_test::runKts;
using kts_test::tempPath;
using kts_test::ToolRun;
using nlohmann::json;
using namespace kts_test;

class ToMatTest : public kts_test::LibraryTest {};

#ifdef KTS_IO_HAVE_MATIO

// MAT 5 through scipy, MAT 7.3 through h5py: every name (in kts_names and
// kts_names_utf8) and every value bit for bit, empty series as 0x1.
TEST_F(ToMatTest, MatReadsBackThroughScipy) {
  const std::vector<Series> series = awkwardSeries();
  const std::string in = writeSeries("awkward " + kBeyondBmp + ".kts", series);
  const std::string file = std::filesystem::u8path(in).filename().u8string();
  std::vector<std::vector<std::string>> versions = {{}, {"--compress"}};
#ifdef KTS_IO_HAVE_HDF5
  // MAT 7.3's empty series become zero-size datasets only where the tool
  // has HDF5's C library; without it they keep matio's form.
  versions.insert(versions.end(), {{"--v73"}, {"--v73", "--compress"}});
#endif
  for (const std::vector<std::string>& flags : versions) {
    const bool v73 = !flags.empty() && flags[0] == "--v73";
    SCOPED_TRACE(flags.empty() ? "MAT 5" : flags.back());
    const std::string out = tempPath("awkward.mat");
    std::vector<std::string> args = {"to-mat", in, out};
    args.insert(args.end(), flags.begin(), flags.end());
    const ToolRun run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    int status = 0;
    const json mat = readWithPython(MAT_READER, out, status);
    if (status == 77) {
      GTEST_SKIP() << "no scipy or h5py for " << OFFICE_PYTHON << " (python3-scipy python3-h5py)";
    }
    ASSERT_EQ(status, 0);
    const std::string header = v73 ? "MATLAB 7.3" : "MATLAB 5.0";
    EXPECT_EQ(mat["header"].get<std::string>().rfind(header + " MAT-file, written by kts ", 0),
              0u);
    EXPECT_EQ(mat["source"], json({{"file", file}, {"file_utf8", file}, {"version", "10.01"}}));
    EXPECT_EQ(mat["order"].size(), 8u);  // five subcases, kts_source, kts_names(_utf8)
    if (v73) {
      EXPECT_EQ(mat["empty_marks"], json::array());
    }
    ASSERT_EQ(mat["names"].size(), series.size());
    ASSERT_EQ(mat["names_utf8"].size(), series.size());
    for (std::size_t k = 0; k < series.size(); ++k) {
      const Series& s = series[k];
      SCOPED_TRACE(s.path);
      const json names = {s.path, s.subcase, s.datatype, s.request, shownName(s.component)};
      EXPECT_EQ(mat["names"][k], names);
      EXPECT_EQ(mat["names_utf8"][k], names);
      const json* column = field(mat["variables"], s.path);
      ASSERT_NE(column, nullptr);
      EXPECT_EQ((*column)["shape"], json({s.values.size(), 1}));
      std::vector<std::string> bits;
      for (const double v : s.values) bits.push_back(bitsHex(v));
      EXPECT_EQ((*column)["bits"], json(bits));
    }
  }
}

// Octave loads both versions without a warning: a value by its field path,
// an empty series as 0x1, a name beyond the BMP exactly from its UTF-8
// bytes, and the source's name.
TEST_F(ToMatTest, OctaveLoadsAFieldPath) {
  if (std::string(OCTAVE).empty()) GTEST_SKIP() << "octave is not installed (octave)";
  const std::vector<Series> series = awkwardSeries();
  const std::string in = writeSeries("awkward " + kBeyondBmp + ".kts", series);
  // Row 14: the third component of the second request; the last row: the
  // name beyond the BMP.
  ASSERT_EQ(series[13].path, "Load_1.Displacement.Node_1_2.x_y_2");
  ASSERT_EQ(series.back().component, kBeyondBmp);
  const std::string last = std::to_string(series.size());
  struct Row {
    const char* flag;
    std::string utf8;  // the last row's component name as UTF-8 bytes
  };
  std::vector<Row> rows = {{"", "kts_names_utf8{" + last + ", 5}"}};
#ifdef KTS_IO_HAVE_HDF5
  rows.push_back({"--v73", "kts_names_utf8.component(" + last + ", :)"});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(*row.flag ? row.flag : "MAT 5");
    const std::string out = tempPath("octave.mat");
    std::vector<std::string> args = {"to-mat", in, out};
    if (*row.flag) args.push_back(row.flag);
    const ToolRun run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string script = tempPath("octave_load.m");
    kts_test::writeText(script,
                        "load('" + out + "');\n"
                        "printf('%.17g\\n', Load_1.Displacement.Node_1_2.x_y_2(1));\n"
                        "printf('%d %d\\n', size(x2nd_run.x__stress.R.w));\n"
                        "u = " + row.utf8 + "; printf('%s\\n', char(u(u ~= 0)));\n"
                        "printf('%s\\n', char(kts_source.file_utf8));\n");
    const ToolRun octave =
        kts_test::runProgram({OCTAVE, "--no-gui", "--norc", "--no-history", "--quiet", script});
    ASSERT_EQ(octave.status, 0) << octave.err;
    char value[32];
    std::snprintf(value, sizeof value, "%.17g", series[13].values[0]);
    EXPECT_EQ(octave.out, std::string(value) + "\n0 1\n" + kBeyondBmp + "\n" +
                              std::filesystem::u8path(in).filename().u8string() + "\n");
    EXPECT_EQ(octave.err, "");  // no warning
  }
}

// The selection of to-csv, the reading flags and the file versions.
TEST_F(ToMatTest, MatOptions) {
  const std::string in = writeSeries("awkward.kts", awkwardSeries());
  struct Row {
    std::vector<std::string> options;
    std::vector<std::string> paths;  // of kts_names, in order
  };
  const std::vector<Row> rows = {
      {{"--subcase", "2nd run"},
       {"x2nd_run.x__stress.R.v", "x2nd_run.x__stress.R.w", "x2nd_run.x__stress.R.x___"}},
      {{"--datatype", "\xCE\x94*", "--component", "v", "--subcase", "Load*"},
       {"Load_1.x__stress.R.v", "Load_1_2.x__stress.R.v"}},
      {{"--request", "Node/1", "--component", "x[/ ]y"},
       {"Load_1.Displacement.Node_1.x_y", "Load_1.Displacement.Node_1.x_y_2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options.front() + " " + row.options[1]);
    const std::string out = tempPath("selected.mat");
    std::vector<std::string> args = {"to-mat", in, out};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ToolRun run = runKts(args);
    ASSERT_EQ(run.status, 0) << run.err;
    int status = 0;
    const json mat = readWithPython(MAT_READER, out, status);
    if (status == 77) GTEST_SKIP() << "no scipy for " << OFFICE_PYTHON << " (python3-scipy)";
    std::vector<std::string> paths;
    for (const json& names : mat["names"]) paths.push_back(names[0]);
    EXPECT_EQ(paths, row.paths);
  }

  // MAT 7.3 is an HDF5 file behind a 512-byte header.
  const std::string v73 = tempPath("v73.mat");
  const ToolRun run = runKts({"to-mat", "--v73", "--compress", in, v73});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string bytes = kts_test::readText(v73);
  EXPECT_EQ(bytes.rfind("MATLAB 7.3 MAT-file", 0), 0u);
  ASSERT_GT(bytes.size(), 520u);
  EXPECT_EQ(bytes.substr(512, 8), "\x89HDF\r\n\x1a\n");
}

#endif  // KTS_IO_HAVE_MATIO

TEST_F(ToMatTest, Errors) {
#ifndef KTS_IO_HAVE_MATIO
  GTEST_SKIP() << "kts was built without matio (libmatio-dev)";
#else
  expectExportErrors("to-mat");
#endif
}

// Subcases written after the header's table, with --unlisted only, named
// after their place.
TEST_F(ToMatTest, UnlistedSubcases) {
#ifndef KTS_IO_HAVE_MATIO
  GTEST_SKIP() << "kts was built without matio (libmatio-dev)";
#else
  const std::string in = writeOneListedTwoUnlisted("unlisted.kts");
  const std::string out = tempPath("unlisted.mat");
  const ToolRun run = runKts({"to-mat", "--unlisted", in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  int status = 0;
  const json mat = readWithPython(MAT_READER, out, status);
  if (status == 77) GTEST_SKIP() << "python3-scipy is missing";
  EXPECT_EQ(mat["names"], json({{"Only.D.R.X", "Only", "D", "R", "X"},
                                {"unlisted_1.D.R.X", "", "D", "R", "X"},
                                {"unlisted_2.D.R.X", "", "D", "R", "X"}}));
  EXPECT_EQ((*field(mat["variables"], "unlisted_2.D.R.X"))["bits"],
            json({bitsHex(3.0), bitsHex(3.5)}));
#endif
}

}  // namespace
