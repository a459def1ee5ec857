/*
 * Builds one list of series with difficult names and values, writes it to a test file, and gives
 * the export tests shared ways to check what comes out. The list holds both the names to write and
 * the identifier path expected for each, so a test can write it, run a command, and look each path
 * up in the JSON a Python reader printed. The error check reuses the same file, once whole and
 * once with its end cut off.
 */
#include "office_files.h"

#include <cmath>

#include "roundtrip_model.h"
#include "support.h"
#include "tool_run.h"

namespace kts_test {

using nlohmann::json;

std::vector<Series> awkwardSeries() {
  struct Component {
    std::string name, id;
  };
  // Each pair is a name and its expected identifier, and the order matters because earlier entries
  // take identifiers first: "x y" takes x_y, so "x/y" becomes x_y_2, and the literal "x_y_2" has
  // to move on to x_y_2_2. The two long names agree in their first 63 characters, so the second is
  // cut to 61 to leave room for "_2".
  const std::vector<Component> components = {
      {"X", "X"},         {"x y", "x_y"},       {"x/y", "x_y_2"},     {"x_y_2", "x_y_2_2"},
      {"1st", "x1st"},    {"_u", "x_u"},        {"\xC3\xA9", "x_"},   {"\xE9t\xE9", "x_t_"},
      {"for", "xfor"},    {kLongA, std::string(63, 'a')},
      {kLongB, std::string(61, 'a') + "_2"}};
  std::vector<Series> out;
  double next = 0.1;
  for (const auto& [request, requestId] :
       std::vector<std::pair<std::string, std::string>>{{"Node 1", "Node_1"},
                                                        {"Node/1", "Node_1_2"}}) {
    for (const Component& c : components) {
      // The first value runs 0.1, 1.1, 2.1 and so on, which tells series apart if a reader mixes
      // them up.
      out.push_back({"Load 1", "Displacement", request, c.name,
                     "Load_1.Displacement." + requestId + "." + c.id,
                     {next, -0.0, 5e-324, 1.0 / 3.0, 1e300 * next, kInf, -kInf, kDblMax, -kDblMax,
                      kExcelMax, std::nextafter(kExcelMax, kInf)}});
      next += 1.0;
    }
  }
  out.push_back({"Load 1", "\xCE\x94 stress", "R", "v", "Load_1.x__stress.R.v", {kNan, 2.5}});
  for (const auto& [subcase, id] : std::vector<std::pair<std::string, std::string>>{
           {"Load/1", "Load_1_2"}, {"kts_names", "kts_names_2"},
           {kLongS, std::string(63, 'S')}, {"2nd run", "x2nd_run"}}) {
    // "2nd run" comes last in this loop so that the two series added below join its run instead of
    // opening another subcase.
    out.push_back({subcase, "\xCE\x94 stress", "R", "v", id + ".x__stress.R.v", {next++}});
  }
  // An empty series is a 0x1 column; characters beyond the BMP (two UTF-16
  // units each) in a name.
  out.push_back({"2nd run", "\xCE\x94 stress", "R", "w", "x2nd_run.x__stress.R.w", {}});
  out.push_back({"2nd run", "\xCE\x94 stress", "R", kBeyondBmp, "x2nd_run.x__stress.R.x___",
                 {4.5}});
  return out;
}

std::string writeSeries(const std::string& name, const std::vector<Series>& series) {
  const std::string path = tempPath(name);
  kts_test::RoundTrip w(path);
  std::vector<std::string> subcases;
  for (const Series& s : series) {
    if (subcases.empty() || subcases.back() != s.subcase) subcases.push_back(s.subcase);
  }
  // Every name is declared before the first value is written; `series` must not be empty, since
  // front() is read next.
  for (const std::string& s : subcases) w.declare(s, s);
  std::string open = series.front().subcase;
  for (const Series& s : series) {
    if (s.subcase != open) {
      w.close();
      open = s.subcase;
    }
    w.write(s.datatype, s.request, s.component, s.values);
  }
  w.close();
  w.finish();
  return path;
}


std::string shownName(const std::string& name) {
  // Only this one byte string is translated; other names come back unchanged.
  return name == "\xE9t\xE9" ? "\xC3\xA9t\xC3\xA9" : name;
}


const nlohmann::json* field(const nlohmann::json& variables, const std::string& path) {
  const nlohmann::json* node = &variables;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    // At the last part `dot` is npos, and substr clamps the huge count to the end of the path.
    const std::string name = path.substr(start, dot - start);
    if (!node->contains(name)) return nullptr;
    node = &(*node)[name];
    // The pointer refers into `variables`, which must outlive it.
    if (dot == std::string::npos) return node;
    start = dot + 1;
  }
}

json readWithPython(const char* script, const std::string& path, int& status) {
  const ToolRun run = runProgram({OFFICE_PYTHON, script, path});
  status = run.status;
  if (status != 0) return json();
  return json::parse(run.out);
}

void expectExportErrors(const std::string& command) {
  SCOPED_TRACE(command);
  const std::string in = writeSeries("awkward.kts", awkwardSeries());
  kts_test::Bytes bytes = kts_test::readBytes(in);
  bytes.resize(bytes.size() - 3);
  const std::string damaged = tempPath("damaged.kts");
  kts_test::writeBytes(damaged, bytes);
  const std::string out = tempPath("out.file");
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{tempPath("missing.kts"), out}, 2, tempPath("missing.kts") + ": "},
      {{in, out, "--subcase", "Lod 1"}, 2, in + ": no subcase \"Lod 1\""},
      {{"--strict", damaged, out}, 1, damaged + ": offset "},
      {{in, tempPath("no-such-folder") + "/out.file"}, 2, ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {command};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ToolRun run = runKts(args);
    EXPECT_EQ(run.status, row.status) << run.err;
    // rfind from position 0 is a prefix test, so the empty text in the last row accepts any
    // message.
    EXPECT_EQ(run.err.rfind(row.err, 0), 0u) << run.err;
    EXPECT_FALSE(kts_test::fileExists(out));
  }
  // Salvaged: the damaged last subcase is skipped with a warning.
  const ToolRun run = runKts({command, damaged, out});
  // This run comes last because it creates `out`, which the rows above require to be absent.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.rfind(damaged + ": warning: offset ", 0), 0u) << run.err;
  EXPECT_TRUE(kts_test::fileExists(out));
}

}  // namespace kts_test
