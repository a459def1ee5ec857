// A host that uses the C++ Writer and the C interface in one process: both
// drive the one library state of the shared kts_io, so a C writer opened
// while a C++ Writer is alive is refused with KTS_E_BUSY and the library's
// error line, and leaves no file behind.
//
//   mixed_host OUT.kts
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kts_io/Writer.h"
#include "kts_io/kts_io.h"

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mixed_host: %s failed (last error %d: %s)\n", what,
                 kts_last_error_code(), kts_last_error());
    ++failures;
  }
}

bool exists(const std::string& path) {
  std::FILE* const f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

std::size_t filesBeside(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
  return std::size_t(std::distance(std::filesystem::directory_iterator(folder),
                                   std::filesystem::directory_iterator()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.kts\n", argv[0]);
    return 2;
  }
  const std::string other = std::string(argv[1]) + ".c";
  {
    qsn::kts::Writer writer(argv[1]);
    expect(kts_writer_open(other.c_str()) == nullptr, "kts_writer_open refused");
    expect(kts_last_error_code() == KTS_E_BUSY, "KTS_E_BUSY");
    expect(std::strcmp(kts_last_error(), "Another Writer is already open") == 0, "the line");
    expect(!exists(other), "no file left by the refused writer");
    // An existing file is put back whole, with nothing left beside it.
    const std::string existing = std::string(argv[1]) + ".existing";
    { std::ofstream(existing) << "kept"; }
    const std::size_t filesBefore = filesBeside(existing);
    expect(kts_writer_open(existing.c_str()) == nullptr, "kts_writer_open refused on a file");
    std::ifstream in(existing);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expect(content == "kept", "the existing file kept");
    expect(filesBeside(existing) == filesBefore, "nothing left beside it");
    std::remove(existing.c_str());

    // The C++ Writer is untouched by the refusal.
    qsMatrix values(2, 1);
    values(0, 0) = 1.0;
    values(1, 0) = 2.0;
    expect(writer.CreateSubcase("Load"), "CreateSubcase");
    expect(writer.Write("D", "R", "X", values), "Write");
  }
  kts_writer* const w = kts_writer_open(other.c_str());
  expect(w != nullptr, "kts_writer_open after the Writer is gone");
  expect(kts_writer_close(w) == 0, "kts_writer_close");
  std::remove(other.c_str());
  if (failures == 0) std::printf("mixed_host: ok\n");
  return failures == 0 ? 0 : 1;
}
