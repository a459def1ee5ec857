#include "support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kts_test {

void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

void unsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

std::string tempPath(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix = info ? std::string(info->test_suite_name()) + "." + info->name() : "kts";
  for (char& c : prefix) {
    if (c == '/' || c == '\\') c = '_';
  }
  const std::string path = ::testing::TempDir() + prefix + "." + name;
  std::remove(path.c_str());
  return path;
}

Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
  const Bytes b = readBytes(path);
  return std::string(b.begin(), b.end());
}

bool fileExists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

void put16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put32(Bytes& out, int32_t v) {
  const uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(u >> (8 * i)));
}

void put64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void putDouble(Bytes& out, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  put64(out, u);
}

void putCounted(Bytes& out, const std::string& text) {
  put16(out, uint16_t(text.size()));
  out.insert(out.end(), text.begin(), text.begin() + (text.size() & 0xFFFF));
}

void putBytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes joinBytes(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) putBytes(out, p);
  return out;
}

std::string describeDifference(const Bytes& expected, const Bytes& actual) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  std::ostringstream out;
  out << "sizes " << expected.size() << " (expected) and " << actual.size()
      << " (actual); first difference at offset " << i << "\n";
  auto dump = [&](const char* label, const Bytes& b) {
    out << label << ":";
    const std::size_t from = i < 8 ? 0 : i - 8;
    for (std::size_t k = from; k < b.size() && k < i + 16; ++k) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", b[k]);
      out << (k == i ? " [" : "") << hex + (k == i ? 1 : 0) << (k == i ? "]" : "");
    }
    out << "\n";
  };
  dump("expected", expected);
  dump("actual  ", actual);
  return out.str();
}

void LibraryTest::SetUp() {
  unsetEnv("KTSLIB_DEBUG");
  qsn::kts::ktsInit();
}

void LibraryTest::TearDown() {
  using qsn::kts::ktsState;
  ktsState.traceEnabled = 0;
  // Closes a file left open and releases any catalogue or store a test built.
  qsn::kts::ktsCloseFile();
  ktsState.traceStream = stderr;
  ktsState.activeWriter = nullptr;
  if (traceCapture_) std::fclose(traceCapture_);
  traceCapture_ = nullptr;
}

void LibraryTest::captureTrace() {
  // A file of the test's own folder: the Windows runtime's tmpfile names its
  // files by a counter of the process, so test programs run side by side
  // (ctest -j under Wine) would share one.
  if (!traceCapture_) traceCapture_ = std::fopen(tempPath("trace.txt").c_str(), "w+b");
  ASSERT_NE(traceCapture_, nullptr);
  qsn::kts::ktsState.traceEnabled = 1;
  qsn::kts::ktsState.traceStream = traceCapture_;
}

std::string LibraryTest::trace() {
  if (!traceCapture_) return {};
  std::fflush(traceCapture_);
  const long end = std::ftell(traceCapture_);
  std::string text(static_cast<std::size_t>(end), '\0');
  std::rewind(traceCapture_);
  const std::size_t got = std::fread(&text[0], 1, text.size(), traceCapture_);
  text.resize(got);
  std::fseek(traceCapture_, 0, SEEK_END);
  taken_ = text.size();
  return text;
}

std::string LibraryTest::takeTrace() {
  const std::size_t from = taken_;
  const std::string all = trace();
  return all.substr(from < all.size() ? from : all.size());
}

}  // namespace kts_test
