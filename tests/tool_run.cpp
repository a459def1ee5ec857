/*
 * Builds shell command lines, runs them and hands back exit status and captured text, and writes
 * the small input files the tests feed to the tool. The run helpers end in runShellLine: they
 * differ in how they quote and join arguments, while it adds the redirections and decodes the
 * status. The file builders write through RoundTrip; writeTypedFile then patches the bytes on disk
 * with offsets taken from a Reader.
 */
#include "tool_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "kts_io/Reader.h"
#include "roundtrip_model.h"
#include "support/file_bytes.h"

namespace kts_test {

namespace {

// Inside single quotes the shell takes each character literally, and a quote cannot be escaped
// there. So a quote closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'. An empty argument still arrives, as ''.
std::string shellQuoted(const std::string& arg) {
  std::string out = "'";
  for (const char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// One double whose 8 bytes are those of `parts` (little-endian host).
template <class T>
double packed(std::initializer_list<T> parts) {
  static_assert(sizeof(T) <= 8, "");
  double d = 0;
  // The list has to fill the double exactly: 2 floats, 4 int16_t or 8 uint8_t each make 8 bytes.
  EXPECT_EQ(parts.size() * sizeof(T), sizeof d);
  std::memcpy(&d, parts.begin(), sizeof d);
  return d;
}

}  // namespace

ToolRun runKts(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) line += " " + shellQuoted(arg);
  return runKtsLine(line);
}

ToolRun runKtsLine(const std::string& args, const std::string& setup) {
  const std::string tool = std::string("\"") + KTS_TOOL + "\" " + args;
  // The parentheses make the redirections added by runShellLine cover the output of `setup` too.
  // With exec the tool takes over that same shell process, limits included, so the status is the
  // tool's own.
  return runShellLine(setup.empty() ? tool : "(" + setup + "; exec " + tool + ")");
}

ToolRun runProgram(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + shellQuoted(arg);
  return runShellLine(line);
}

ToolRun runShellLine(const std::string& line) {
  const std::string out = tempPath("stdout");
  const std::string err = tempPath("stderr");
  // The redirections bind to the last command of `line` only, so a line of several commands has to
  // be grouped first, as runKtsLine does.
  const std::string command = line + " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  ToolRun run;
#ifdef _WIN32
  run.status = raw;
#else
  // WEXITSTATUS means something only after a normal exit. Otherwise -1 is given, which no exit
  // status, 0 to 255, can equal.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  run.out = readText(out);
  run.err = readText(err);
  return run;
}

std::string bitsHex(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  // Sixteen digits and the closing zero; 1.0 gives 3ff0000000000000.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", (unsigned long long)bits);
  return text;
}

std::vector<std::string> leftovers(const std::string& path) {
  const std::filesystem::path p(path);
  std::vector<std::string> found;
  for (const std::string& name : listDir(p.parent_path().string())) {
    if (name.find(".kts-tmp-") != std::string::npos) found.push_back(name);
  }
  return found;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string tempDir(const std::string& name) {
  const std::string dir = tempPath(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory iterator promises no order, so sorting is what lets tests compare the names
  // directly.
  std::sort(names.begin(), names.end());
  return names;
}

void writeTypedFile(const std::string& path) {
  // Byte patterns chosen so that no double among them is a NaN, whose bits
  // a copy might not keep.
  {
    RoundTrip w(path);
    w.declare("Typed", "Typed");
    // The order of the parts matters, as the last ones land in the double's sign and exponent.
    // With {-100000, 7} the upper half is 00000007; swapped, it would be fffe7960, a NaN.
    w.write("D", "R", "f32", {packed<float>({1.5f, -0.1f})});
    w.write("D", "R", "i32", {packed<int32_t>({-100000, 7})});
    w.write("D", "R", "i16", {packed<int16_t>({7, 300, -1, -32768})});
    w.write("D", "R", "u8", {packed<uint8_t>({0, 1, 2, 255, 128, 7, 8, 9})});
    w.finish();
  }
  // Rows follow the order of the writes above, since components[k] is patched from types[k]. In
  // each row count times elementSize is 8, the one double already stored, so no offset moves.
  const struct {
    int32_t count, elementSize, floatFlag;
  } types[] = {{2, 4, 1}, {2, 4, 0}, {4, 2, 0}, {8, 1, 0}};
  Bytes bytes = readBytes(path);
  {
    qsn::kts::Reader reader;
    ASSERT_TRUE(reader.open(path)) << reader.error().describe();
    // The tree's largest count must match the longest series.
    set32(bytes, prologueFieldsAt(reader.subcases()[0].offset).largestCount, 8);
    const auto& components = reader.subcases()[0].datatypes[0].requests[0].components;
    ASSERT_EQ(components.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
      const ComponentFields at = componentFieldsAt(components[k].valuesOffset);
      set32(bytes, at.valueCount, types[k].count);
      set32(bytes, at.elementSize, types[k].elementSize);
      set32(bytes, at.floatFlag, types[k].floatFlag);
    }
  }
  // Only `bytes` was patched so far; the file is replaced once the first reader is out of scope,
  // then opened again to show that the relabelled fields are accepted.
  writeBytes(path, bytes);
  qsn::kts::Reader check;
  ASSERT_TRUE(check.open(path)) << check.error().describe();
}

std::string writeSmallFile(const std::string& name) {
  const std::string path = tempPath(name);
  RoundTrip w(path);
  w.declare("Load A", "Load A");
  w.declare("Load B", "Load B");
  w.write("Displacement", "Node 1", "X", {1.0, 2.0});
  w.finish();
  return path;
}

}  // namespace kts_test
