// The refusals of qsn::kts::Writer, one result per line on standard output:
// built once against kts_io/Writer.h (the module) and once, with
// KTS_WRITER_OVER_C, against kts_io/WriterOverC.h (kts_io_c), both builds
// must print the same results, the same library lines on standard error and
// write the same files (compare_writer_refusals.cmake).
//
//   writer_refusals refusals      writes first.kts, empty-held.kts (refused)
//   writer_refusals unopenable    a path in a missing folder: exit status 1
#include <cstdio>
#include <cstring>
#include <string>

#if defined(KTS_WRITER_OVER_C)
#include "kts_io/WriterOverC.h"
#else
#include "kts_io/Writer.h"
#endif

namespace {

void result(const char* what, bool value) {
  std::printf("%s: %s\n", what, value ? "true" : "false");
  // Library lines on standard error stay in order with the results.
  std::fflush(stdout);
}

void refusals() {
  const qsString withNul("Lo\0ad", 5);
  qsMatrix two(2, 1);
  two(0, 0) = 1.5;
  two(1, 0) = -2.5;
  qsMatrix noStorage;
  {
    qsn::kts::Writer first("first.kts");
    result("create Load", first.CreateSubcase("Load"));
    result("create with NUL", first.CreateSubcase(withNul));
    result("create empty", first.CreateSubcase(""));
    result("create over-long", first.CreateSubcase(qsString(65536, 'n')));
    result("write", first.Write("D", "R", "X", two));
    result("write NUL datatype", first.Write(withNul, "R", "X", two));
    result("write NUL component", first.Write("D", "R", withNul, two));
    {
      qsn::kts::Writer second("second.kts");
      result("second create", second.CreateSubcase("Load"));
      result("second write", second.Write("D", "R", "X", two));
      result("second close subcase", second.CloseSubcase());
      result("second file name", second.GetFileName() == "second.kts");
    }
    result("close subcase", first.CloseSubcase());
    result("close subcase again", first.CloseSubcase());
  }
  {
    qsn::kts::Writer empty("");
    result("empty create", empty.CreateSubcase("Load"));
    result("empty write", empty.Write("D", "R", "X", two));
    result("empty close subcase", empty.CloseSubcase());
    qsn::kts::Writer held("empty-held.kts");
    result("held create", held.CreateSubcase("Load"));
  }
  {
    // The module still adds the three names of a matrix without storage to
    // the subcase (an empty component in the file); over the C interface
    // nothing is recorded. Only the result is compared.
    qsn::kts::Writer noValues("no-storage.kts");
    result("no-storage create", noValues.CreateSubcase("Load"));
    result("write no storage", noValues.Write("D", "R", "Y", noStorage));
  }
  std::remove("no-storage.kts");
  std::FILE* const second = std::fopen("second.kts", "rb");
  result("second.kts exists", second != nullptr);
  if (second) std::fclose(second);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "refusals") == 0) {
    refusals();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "unopenable") == 0) {
    qsn::kts::Writer writer("missing-folder/out.kts");
    result("unopenable create", writer.CreateSubcase("Load"));
    return 0;
  }
  std::fprintf(stderr, "usage: %s refusals|unopenable\n", argv[0]);
  return 2;
}
