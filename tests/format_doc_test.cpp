// docs/FORMAT.md cannot go stale: its worked example, an annotated hex dump,
// must be the bytes the Writer writes for the calls the document shows.
//
// The dump is the first fenced block after the line that holds
// "<!-- worked example -->"; each line of it is
//   OFFSET  HEX BYTES ...  | what they are
// with OFFSET in decimal and equal to the number of bytes on the lines
// before it.
#include <cctype>
#include <fstream>
#include <sstream>

#include "kts_io/Writer.h"
#include "support.h"

namespace {

using namespace kts_test;

using FormatDocTest = LibraryTest;

// The example of the document, call for call.
void writeExample(const std::string& path) {
  qsn::kts::Writer writer(path);
  writer.CreateSubcase("Load");
  writer.CreateSubcase("Heat");
  double x[] = {1.0, 2.0};
  qsMatrix displacement = qsMatrix::view(2, 1, x);
  writer.Write("Disp", "N1", "X", displacement);
  writer.CloseSubcase();
  double t[] = {20.5};
  qsMatrix temperature = qsMatrix::view(1, 1, t);
  writer.Write("Temp", "N1", "T", temperature);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends the bytes of one dump line; false (with a failure) when the line
// is not of the form or its offset is wrong.
bool parseLine(const std::string& line, Bytes& bytes) {
  const std::size_t bar = line.find('|');
  if (bar == std::string::npos) {
    ADD_FAILURE() << "no '|' in the dump line: " << line;
    return false;
  }
  std::istringstream fields(line.substr(0, bar));
  uint64_t offset = 0;
  if (!(fields >> offset) || offset != bytes.size()) {
    ADD_FAILURE() << "expected offset " << bytes.size() << " at the line: " << line;
    return false;
  }
  for (std::string token; fields >> token;) {
    if (token.size() != 2 || hexDigit(token[0]) < 0 || hexDigit(token[1]) < 0) {
      ADD_FAILURE() << "not a byte \"" << token << "\" in the line: " << line;
      return false;
    }
    bytes.push_back(uint8_t(hexDigit(token[0]) * 16 + hexDigit(token[1])));
  }
  return true;
}

Bytes documentedExample(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  while (std::getline(in, line) && line.find("<!-- worked example -->") == std::string::npos) {
  }
  while (std::getline(in, line) && line.rfind("```", 0) != 0) {
  }
  Bytes bytes;
  while (std::getline(in, line) && line.rfind("```", 0) != 0) {
    const bool blank = line.find_first_not_of(' ') == std::string::npos;
    if (!blank && !parseLine(line, bytes)) break;
  }
  return bytes;
}

TEST_F(FormatDocTest, WorkedExampleIsWhatTheWriterWrites) {
  const std::string path = tempPath("example.kts");
  writeExample(path);
  const Bytes written = readBytes(path);
  ASSERT_EQ(written.size(), 360u);
  EXPECT_BYTES_EQ(documentedExample(KTS_FORMAT_DOC), written);
}

}  // namespace
