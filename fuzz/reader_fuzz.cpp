// Fuzz target of the reader: any bytes must be read or refused, never crash
// it, and whatever it accepts must lie inside the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kts_io/Reader.h"

namespace {

bool inside(const uint8_t* data, std::size_t size, const void* p, uint64_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return n == 0 || (b >= data && n <= size && uint64_t(b - data) <= size - n);
}

void check(bool ok) {
  if (!ok) std::abort();
}

// Reads every value of an intact subcase and checks its views.
void walkSubcase(const qsn::kts::Subcase& s, const qsn::kts::Reader& reader,
                 const uint8_t* data, std::size_t size) {
  double sum = 0;
  std::vector<double> values;
  check(inside(data, size, s.name.data(), s.name.size()));
  check(!s.written || s.damaged || (s.offset >= reader.headerSize() && s.end <= size));
  check(!s.damaged || s.datatypes.empty());
  for (const qsn::kts::Datatype& d : s.datatypes) {
    check(inside(data, size, d.name.data(), d.name.size()));
    for (const qsn::kts::Request& r : d.requests) {
      check(r.components.size() == std::size_t(d.componentCount));
      for (const qsn::kts::Component& c : r.components) {
        check(inside(data, size, c.name.data(), c.name.size()));
        check(inside(data, size, c.bytes, c.byteSize()));
        check(c.count == 0 || c.valuesOffset == uint64_t(c.bytes - data));
        values.resize(std::size_t(c.count));
        c.copyValues(values.data());
        for (int32_t i = 0; i < c.count; ++i) sum += c.value(uint64_t(i)) - values[std::size_t(i)];
      }
    }
  }
  volatile double sink = sum;
  (void)sink;
}

// An accepted file: every subcase, listed or not, and every problem, which
// names a skipped subcase of the file or none.
void walk(const qsn::kts::Reader& reader, const uint8_t* data, std::size_t size) {
  for (const qsn::kts::Subcase& s : reader.subcases()) walkSubcase(s, reader, data, size);
  for (const qsn::kts::Subcase& s : reader.unlistedSubcases()) {
    check(!s.listed && s.written && !s.damaged && s.name.empty());
    walkSubcase(s, reader, data, size);
  }
  for (const qsn::kts::Problem& p : reader.problems()) {
    check(p.offset <= size && !p.message.empty());
    check(p.subcase == nullptr || (p.subcase->damaged && p.subcase->listed &&
                                   &reader.subcases()[p.subcase->index] == p.subcase));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  qsn::kts::Reader reader;
  qsn::kts::Reader strict;
  const bool salvaged = reader.openMemory(data, size);
  // Strict reading takes exactly the files that salvaging finds sound.
  check(strict.openMemory(data, size, qsn::kts::ReadMode::Strict) ==
        (salvaged && reader.problems().empty()));
  if (salvaged) {
    walk(reader, data, size);
  } else {
    check(reader.error().kind == qsn::kts::ReadError::Kind::Format);
    check(reader.error().offset <= size);
    check(!reader.error().describe().empty());
  }
  if (!strict.isOpen()) check(strict.error().offset <= size);
  return 0;
}
