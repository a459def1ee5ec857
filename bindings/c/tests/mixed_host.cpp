// A host that uses the C++ Writer and the C interface in one process: both
// drive the one library state of the shared kts_io, so a C writer opened
// while a C++ Writer is alive is refused with KTS_E_BUSY and the library's
// error line, and leaves no file behind.
//
//   mixed_host OUT.kts
#include <cstdio>
#include <cstring>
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
