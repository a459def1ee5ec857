// A host program that writes a file of two subcases with the kts_io Writer.
// It is the one host of the builds and tests: the example, the host that
// links the module through its import library (on Linux: the shared
// object), and the host of the installed package's consumer projects. Every
// build must produce the same bytes; tests/data/host_two_subcases.kts holds
// them.
//
//   kts_example OUT.kts
//
// Values, counts and names carry the byte 0A, which a text-mode stream on
// Windows would write as 0D 0A, next to 0D, 1A and UTF-8 bytes; all must
// pass unchanged. The first subcase is closed by the host, the second one is
// written by the destructor. Each call's result is checked; the exit status
// is 1 when one was not as expected.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kts_io/Writer.h"

namespace {

double fromBits(uint64_t bits) {
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "write_two_subcases: %s failed\n", what);
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.kts\n", argv[0]);
    return 2;
  }
  {
    qsn::kts::Writer writer(argv[1]);
    expect(writer.GetFileName() == argv[1], "GetFileName");
    expect(writer.CreateSubcase("Load 1"), "CreateSubcase(Load 1)");
    expect(writer.CreateSubcase("Load\n2"), "CreateSubcase(Load\\n2)");
    expect(!writer.CreateSubcase(""), "CreateSubcase refusing an empty name");

    // Subcase 1: a 40-step time channel (more than the first reservation of
    // 32 values) and a 3 x 2 matrix appended to by a second call.
    qsMatrix time(40, 1);
    for (int i = 0; i < 40; ++i) time(i, 0) = 0.025 * i;
    expect(writer.Write("Time", "Time", "Time", time), "Write(Time)");

    double stress[6] = {1.0, -0.0, 1e-310, std::numeric_limits<double>::infinity(),
                        fromBits(0x0A0D1A0A0D1A0A0DULL), fromBits(0x7FF80000000A0D1AULL)};
    qsMatrix first = qsMatrix::view(3, 2, stress);
    expect(writer.Write("Stress", "Element 7", "Sxx", first), "Write(Stress Sxx)");
    qsMatrix second(2, 1);
    second(0, 0) = std::ldexp(1.0, -1022);
    second(1, 0) = -123456.789;
    expect(writer.Write("Stress", "Element 7", "Sxx", second), "Write(Stress Sxx) appended");
    expect(!writer.Write("Stress", "", "Sxx", second), "Write refusing an empty request");
    expect(writer.CloseSubcase(), "CloseSubcase");

    // Subcase 2: UTF-8 names, a component with no values and a datatype of
    // two requests; left pending for the destructor.
    qsMatrix temperature(1, 3);
    temperature(0, 0) = 293.15;
    temperature(0, 1) = 10.0;
    temperature(0, 2) = 1.0 / 3.0;
    expect(writer.Write("Temp\xC3\xA9rature", "N\xC5\x93ud 1", "T", temperature),
           "Write(Temperature)");
    qsMatrix none(0, 4);
    expect(writer.Write("Temp\xC3\xA9rature", "N\xC5\x93ud 1", "dT", none), "Write(empty)");
    qsMatrix line(10, 1);  // its count field is 0A 00 00 00
    for (int i = 0; i < 10; ++i) line(i, 0) = 20.0 - i;
    expect(writer.Write("Temp\xC3\xA9rature", "Node\n2", "T", line), "Write(Node\\n2)");
  }
  return failures == 0 ? 0 : 1;
}
