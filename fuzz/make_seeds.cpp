// Writes the seed corpus of the reader's fuzz target into a folder: small
// files written through the Writer, each shape the tree section takes, and
// copies of one of them retyped to each value type of the data blocks.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kts_io/Reader.h"
#include "kts_io/Writer.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string folder;

std::string seedPath(const std::string& name) { return folder + "/" + name + ".kts"; }

void write(qsn::kts::Writer& w, const char* d, const char* r, const char* c,
           std::vector<double> values) {
  double none = 0;
  qsMatrix m = qsMatrix::view(int(values.size()), 1, values.empty() ? &none : values.data());
  w.Write(d, r, c, m);
}

void writeSeeds() {
  {
    qsn::kts::Writer w(qsString(seedPath("one_series")));
    w.CreateSubcase("Load");
    write(w, "Displacement", "Node 1", "X", {1.0, 2.0});
  }
  {
    qsn::kts::Writer w(qsString(seedPath("two_subcases")));
    w.CreateSubcase("Load A");
    w.CreateSubcase("Load B");
    write(w, "Displacement", "Node 1", "X", {1.0, -2.5, 3.25});
    write(w, "Displacement", "Node 2", "Y", {0.5});
    write(w, "Stress", "Element 1", "Von Mises", {});
    w.CloseSubcase();
    write(w, "Velocity", "Node 1", "Z", {1e300, -0.0});
  }
  {
    qsn::kts::Writer w(qsString(seedPath("unwritten_subcases")));
    w.CreateSubcase("Written");
    w.CreateSubcase("Never");
    w.CreateSubcase("Never");
    write(w, "D", "R", "C", {7.0});
  }
  {
    qsn::kts::Writer w(qsString(seedPath("odd_names")));
    w.CreateSubcase("caf\xC3\xA9 \xE9");
    write(w, "\"quoted\"", "\t", std::string(300, 'c').c_str(), {});
  }
  {
    // Data without a declared subcase: no slot holds it.
    qsn::kts::Writer w(qsString(seedPath("no_slot")));
    write(w, "D", "R", "C", {1.0});
  }
}

Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put32(Bytes& b, uint64_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(uint32_t(v) >> (8 * i));
}

// The 16 value bytes of one_series read as another value type: the count,
// element size and float flag of its block and the tree's largest count
// change together, so each copy is a sound file.
void writeRetyped() {
  const Bytes base = readBytes(seedPath("one_series"));
  qsn::kts::Reader reader;
  if (!reader.openMemory(base.data(), base.size())) return;
  const qsn::kts::Subcase& s = reader.subcases()[0];
  const uint64_t valuesAt = s.datatypes[0].requests[0].components[0].valuesOffset;
  const struct {
    const char* name;
    int32_t elementSize, floatFlag;
  } types[] = {{"float32", 4, 1}, {"uint8", 1, 0}, {"int16", 2, 0}, {"int32", 4, 0}};
  for (const auto& t : types) {
    Bytes b = base;
    const int32_t count = 16 / t.elementSize;
    put32(b, s.offset + 6, count);  // after the values section and tree text
    put32(b, valuesAt - 12, count);
    put32(b, valuesAt - 8, t.elementSize);
    put32(b, valuesAt - 4, t.floatFlag);
    std::ofstream(seedPath(std::string("one_series_") + t.name), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  folder = argv[1];
  std::filesystem::create_directories(folder);
  writeSeeds();
  writeRetyped();
  return 0;
}
