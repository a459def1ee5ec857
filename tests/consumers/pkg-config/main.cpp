// A host built only from `pkg-config --cflags --libs kts_io`: the Writer
// header, the qsutl stand-ins (included as the host framework has them) and
// the shared library.
//
//   pkg_config_consumer OUT.kts
#include <cstdio>

#include "kts_io/Writer.h"
#include "qsMatrix.h"
#include "qsString.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.kts\n", argv[0]);
    return 2;
  }
  const qsString name(argv[1]);
  qsn::kts::Writer writer(name);
  writer.CreateSubcase("Static");
  const double values[] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  qsMatrix stress(2, 3, values);
  if (!writer.Write("Stress", "Element 12", "Sxx", stress)) return 1;
  if (!writer.CloseSubcase()) return 1;
  std::printf("pkg_config_consumer: wrote %s\n", writer.GetFileName().c_str());
  return 0;
}
