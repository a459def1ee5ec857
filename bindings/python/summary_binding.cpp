// kts_io._kts_io._open_checked: a file as kts_io.dask's tasks read it.
//
// A dask graph names its files when it is built and reads them later, in
// other processes. A file written again in between may hold its series in
// another order, or fewer of them: read by the positions of the graph, a
// value would get another series' label. So the graph records each file's
// identity (device, inode, size, modification time), and a task opens the
// file, takes the identity of the very descriptor it maps (fstat, no race
// with a rename onto the path) and compares it before it reads a value;
// check() takes it again after the values were read, which catches a file
// rewritten in place meanwhile.
//
// The figures of summary() are computed here in one pass over each series,
// with the GIL released, and come back as NumPy columns.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.h"
#include "kts_io/Reader.h"

namespace py = pybind11;
namespace kts = qsn::kts;

namespace kts_python {

namespace {

// (device, inode, size, modification time in ns): what a file is.
py::tuple identityOf(const struct stat& st) {
#if defined(__APPLE__)
  const struct timespec& mtime = st.st_mtimespec;
#else
  const struct timespec& mtime = st.st_mtim;
#endif
  const int64_t mtimeNs = int64_t(mtime.tv_sec) * 1000000000 + int64_t(mtime.tv_nsec);
  return py::make_tuple(uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), mtimeNs);
}

py::str nameText(std::string_view name) {
  PyObject* text = PyUnicode_DecodeUTF8(name.data(), py::ssize_t(name.size()), "surrogateescape");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// The mapping and the Reader over it; arrays handed out share it.
struct Mapping {
  int fd = -1;  // kept open for check()
  void* data = nullptr;
  std::size_t size = 0;
  kts::Reader reader;
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    reader.close();
    if (data) munmap(data, size);
    if (fd >= 0) ::close(fd);
  }
};
using MappingPtr = std::shared_ptr<const Mapping>;

// --- The figures of one series.

struct Figures {
  int64_t count = 0, nanCount = 0, argmin = -1, argmax = -1;
  double min = NAN, max = NAN, mean = NAN, rms = NAN, first = NAN, last = NAN;
};

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

constexpr int32_t kBlock = 4096;  // values converted at once: 32 KiB, in L1/L2

// Sums and extremes of a block of float64 values (read unaligned, in
// place). NaN adds 0 to the sums, and it never replaces an extreme: minpd
// and maxpd give their second operand, the extreme so far, when one is NaN.
struct BlockFigures {
  double lo, hi, sum, squares;
  int64_t nanCount;
};

// The values after the vector loop's last full step, one at a time.
void scalarTail(const unsigned char* bytes, int32_t i, int32_t n, BlockFigures& out) {
  for (; i < n; ++i) {
    double x;
    std::memcpy(&x, bytes + 8 * std::size_t(i), 8);
    if (x != x) {
      ++out.nanCount;
      continue;
    }
    out.sum += x;
    out.squares += x * x;
    out.lo = x < out.lo ? x : out.lo;
    out.hi = x > out.hi ? x : out.hi;
  }
}

#if defined(__SSE2__) && defined(__GNUC__)
// Two accumulators of each figure, named rather than in arrays so that all
// ten stay in registers (SSE2 has 16); AVX, where the processor has it,
// takes four values a step instead of two.
#define KTS_BLOCK_KERNEL(NAME, ATTRIBUTE, VEC, WIDTH, LOADU, SET1, ZERO, ADD, MUL, AND, ANDNOT,  \
                         MIN, MAX, ISNAN, STORE)                                                  \
  ATTRIBUTE BlockFigures NAME(const unsigned char* bytes, int32_t n) {                          \
    const double inf = std::numeric_limits<double>::infinity();                                  \
    const double* v = reinterpret_cast<const double*>(bytes);                                    \
    VEC lo0 = SET1(inf), lo1 = lo0, hi0 = SET1(-inf), hi1 = hi0;                                 \
    VEC s0 = ZERO(), s1 = s0, q0 = s0, q1 = s0, c0 = s0, c1 = s0;                                \
    const VEC one = SET1(1.0);                                                                   \
    int32_t i = 0;                                                                               \
    for (; i + 2 * (WIDTH) <= n; i += 2 * (WIDTH)) {                                             \
      const VEC x0 = LOADU(v + i), x1 = LOADU(v + i + (WIDTH));                                  \
      const VEC n0 = ISNAN(x0), n1 = ISNAN(x1);                                                  \
      const VEC y0 = ANDNOT(n0, x0), y1 = ANDNOT(n1, x1);                                        \
      c0 = ADD(c0, AND(n0, one)), c1 = ADD(c1, AND(n1, one));                                    \
      s0 = ADD(s0, y0), s1 = ADD(s1, y1);                                                        \
      q0 = ADD(q0, MUL(y0, y0)), q1 = ADD(q1, MUL(y1, y1));                                      \
      lo0 = MIN(x0, lo0), lo1 = MIN(x1, lo1);                                                    \
      hi0 = MAX(x0, hi0), hi1 = MAX(x1, hi1);                                                    \
    }                                                                                            \
    alignas(32) double l[WIDTH], h[WIDTH], c[WIDTH], s[WIDTH], q[WIDTH];                          \
    STORE(l, MIN(lo0, lo1));                                                                     \
    STORE(h, MAX(hi0, hi1));                                                                     \
    STORE(c, ADD(c0, c1));                                                                       \
    STORE(s, ADD(s0, s1));                                                                       \
    STORE(q, ADD(q0, q1));                                                                       \
    BlockFigures out{inf, -inf, 0.0, 0.0, 0};                                                    \
    double count = 0.0;                                                                          \
    for (int w = 0; w < (WIDTH); ++w) {                                                          \
      out.lo = std::min(out.lo, l[w]), out.hi = std::max(out.hi, h[w]);                          \
      out.sum += s[w], out.squares += q[w], count += c[w];                                       \
    }                                                                                            \
    out.nanCount = int64_t(count);                                                               \
    scalarTail(bytes, i, n, out);                                                                \
    return out;                                                                                  \
  }

#define KTS_SSE_ISNAN(x) _mm_cmpunord_pd(x, x)
KTS_BLOCK_KERNEL(blockFiguresSse2, , __m128d, 2, _mm_loadu_pd, _mm_set1_pd, _mm_setzero_pd,
                 _mm_add_pd, _mm_mul_pd, _mm_and_pd, _mm_andnot_pd, _mm_min_pd, _mm_max_pd,
                 KTS_SSE_ISNAN, _mm_store_pd)
#define KTS_AVX_ISNAN(x) _mm256_cmp_pd(x, x, _CMP_UNORD_Q)
KTS_BLOCK_KERNEL(blockFiguresAvx, __attribute__((target("avx"))), __m256d, 4, _mm256_loadu_pd,
                 _mm256_set1_pd, _mm256_setzero_pd, _mm256_add_pd, _mm256_mul_pd, _mm256_and_pd,
                 _mm256_andnot_pd, _mm256_min_pd, _mm256_max_pd, KTS_AVX_ISNAN, _mm256_store_pd)

BlockFigures blockFigures(const unsigned char* bytes, int32_t n) {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx ? blockFiguresAvx(bytes, n) : blockFiguresSse2(bytes, n);
}
#else
BlockFigures blockFigures(const unsigned char* bytes, int32_t n) {
  BlockFigures out{std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), 0.0, 0.0, 0};
  scalarTail(bytes, 0, n, out);
  return out;
}
#endif

// Values start..start+n-1 of a series as double, into out.
void blockValues(const kts::Component& c, int32_t start, int32_t n, double* out) {
  kts::Component part = c;
  part.bytes += std::size_t(start) * std::size_t(c.elementSize);
  part.count = n;
  part.copyValues(out);
}

// One pass: per block the smallest and largest number, the sums and the NaN
// count (blockFigures). The first block that holds an extreme is looked at
// again for its first position, so argmin and argmax are the first positions
// of min and max, and min and max the values stored there.
Figures figuresOf(const kts::Component& c) {
  alignas(64) double block[kBlock];
  Figures out;
  out.count = c.count;
  if (c.count == 0) return out;
  double sum = 0.0, squares = 0.0;
  int32_t minBlock = -1, maxBlock = -1;
  const bool inPlace = c.type == kts::ValueType::Float64 && kLittleEndian;
  for (int32_t start = 0; start < c.count; start += kBlock) {
    const int32_t n = std::min(kBlock, c.count - start);
    // float64 is read in place; other types are converted first.
    const unsigned char* values = reinterpret_cast<const unsigned char*>(block);
    if (inPlace) {
      values = c.bytes + std::size_t(start) * 8;
    } else {
      blockValues(c, start, n, block);
    }
    const BlockFigures b = blockFigures(values, n);
    const double blockLo = b.lo, blockHi = b.hi;
    const int64_t blockNan = b.nanCount;
    sum += b.sum;
    squares += b.squares;
    out.nanCount += blockNan;
    if (blockNan < n) {  // the block holds numbers
      if (minBlock < 0 || blockLo < out.min) out.min = blockLo, minBlock = start;
      if (maxBlock < 0 || blockHi > out.max) out.max = blockHi, maxBlock = start;
    }
    if (start == 0) out.first = c.value(0);
    if (start + n == c.count) out.last = c.value(uint64_t(n - 1 + start));
  }
  const auto firstEqual = [&](int32_t start, double target, double& value) {
    const int32_t n = std::min(kBlock, c.count - start);
    blockValues(c, start, n, block);
    for (int32_t i = 0; i < n; ++i) {
      if (block[i] == target) {  // -0.0 == 0.0: the first zero of either sign
        value = block[i];
        return int64_t(start) + i;
      }
    }
    return int64_t(-1);  // not reached: the block holds the target
  };
  if (minBlock >= 0) {
    out.argmin = firstEqual(minBlock, out.min, out.min);
    out.argmax = firstEqual(maxBlock, out.max, out.max);
    const double numbers = double(out.count - out.nanCount);
    out.mean = sum / numbers;
    out.rms = std::sqrt(squares / numbers);
  }
  return out;
}

// --- The file.

class CheckedFile {
 public:
  CheckedFile(py::object path, std::shared_ptr<Mapping> mapping)
      : path_(std::move(path)), mapping_(std::move(mapping)) {
    for (std::size_t s = 0; s < mapping_->reader.subcases().size(); ++s) {
      for (const kts::Datatype& d : mapping_->reader.subcases()[s].datatypes) {
        for (const kts::Request& r : d.requests) {
          for (const kts::Component& c : r.components) series_.push_back(Place{s, &d, &r, &c});
        }
      }
    }
  }

  const Mapping& live() const {
    if (!mapping_) throw py::value_error("I/O operation on a closed file");
    return *mapping_;
  }

  py::tuple identity() const {
    struct stat st;
    if (fstat(live().fd, &st) != 0) raiseErrno(errno, path_);
    return identityOf(st);
  }

  py::list keys() const {
    py::list out;
    for (const kts::Subcase& s : live().reader.subcases()) out.append(nameText(s.name));
    return out;
  }

  // (subcase position, datatype, request, component, count) of every
  // series, in file order.
  py::list catalogue() const {
    live();
    py::list out;
    for (const Place& p : series_) {
      out.append(py::make_tuple(p.subcase, nameText(p.datatype->name), nameText(p.request->name),
                                nameText(p.component->name), p.component->count));
    }
    return out;
  }

  py::list problems() const {
    py::list out;
    for (const kts::Problem& p : live().reader.problems()) {
      out.append(p.describe() + (p.subcase ? "; the subcase is skipped" : ""));
    }
    return out;
  }

  const kts::Component& at(std::size_t k) const {
    live();
    if (k >= series_.size()) throw py::index_error("series " + std::to_string(k) + " out of range");
    return *series_[k].component;
  }

  py::array seriesArray(std::size_t k) const {
    const kts::Component& c = at(k);
    // The array keeps the mapping for as long as NumPy keeps it.
    py::capsule owner(new MappingPtr(mapping_), [](void* p) { delete static_cast<MappingPtr*>(p); });
    py::array array(py::dtype(dtypeCode(c.type)), {py::ssize_t(c.count)}, {}, c.bytes, owner);
    array.attr("setflags")(py::arg("write") = false);
    return array;
  }

  // The columns count, nan_count, min, max, mean, rms, first, last, argmin,
  // argmax of the series at `positions`.
  py::tuple summary(const std::vector<std::size_t>& positions) const {
    std::vector<const kts::Component*> chosen;
    chosen.reserve(positions.size());
    for (const std::size_t k : positions) chosen.push_back(&at(k));
    const py::ssize_t n = py::ssize_t(chosen.size());
    py::array_t<int64_t> count(n), nanCount(n), argmin(n), argmax(n);
    py::array_t<double> min(n), max(n), mean(n), rms(n), first(n), last(n);
    int64_t* const ints[] = {count.mutable_data(), nanCount.mutable_data(), argmin.mutable_data(),
                             argmax.mutable_data()};
    double* const reals[] = {min.mutable_data(), max.mutable_data(), mean.mutable_data(),
                             rms.mutable_data(), first.mutable_data(), last.mutable_data()};
    {
      // The values are read from the mapping alone: other threads may run.
      const MappingPtr keep = mapping_;
      py::gil_scoped_release release;
      for (py::ssize_t i = 0; i < n; ++i) {
        const Figures f = figuresOf(*chosen[std::size_t(i)]);
        ints[0][i] = f.count, ints[1][i] = f.nanCount, ints[2][i] = f.argmin, ints[3][i] = f.argmax;
        reals[0][i] = f.min, reals[1][i] = f.max, reals[2][i] = f.mean, reals[3][i] = f.rms;
        reals[4][i] = f.first, reals[5][i] = f.last;
      }
    }
    return py::make_tuple(count, nanCount, min, max, mean, rms, first, last, argmin, argmax);
  }

  void close() {
    series_.clear();
    mapping_.reset();
  }

 private:
  struct Place {
    std::size_t subcase;
    const kts::Datatype* datatype;
    const kts::Request* request;
    const kts::Component* component;
  };
  py::object path_;
  MappingPtr mapping_;
  std::vector<Place> series_;  // every series of the listed subcases, in file order
};

CheckedFile openChecked(const py::object& path) {
  const std::string name = fsPath(path);
  auto mapping = std::make_shared<Mapping>();
  int error = 0;
  bool sound = true;
  {
    // Opening, mapping and reading the records touch no Python object.
    py::gil_scoped_release release;
    mapping->fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (mapping->fd < 0 || fstat(mapping->fd, &st) != 0) {
      error = errno;
    } else if (!S_ISREG(st.st_mode)) {
      error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
      mapping->size = std::size_t(st.st_size);
      if (mapping->size > 0) {
        mapping->data = mmap(nullptr, mapping->size, PROT_READ, MAP_PRIVATE, mapping->fd, 0);
        if (mapping->data == MAP_FAILED) mapping->data = nullptr, error = errno;
      }
      if (error == 0) sound = mapping->reader.openMemory(mapping->data, mapping->size);
    }
  }
  if (error != 0) raiseErrno(error, path);
  if (!sound) {
    throw py::value_error(std::string(py::str(path)) +
                          ": not a sound KTS file: " + mapping->reader.error().describe());
  }
  return CheckedFile(path, std::move(mapping));
}

}  // namespace

void bindCheckedFile(py::module_& module) {
  py::class_<CheckedFile>(module, "_CheckedFile",
                          "A file as kts_io.dask's tasks read it (kts_io._kts_io._open_checked).")
      .def_property_readonly("identity", &CheckedFile::identity,
                             "(device, inode, size, modification time in ns) of the open file, "
                             "taken now.")
      .def("keys", &CheckedFile::keys, "The subcase names, in table order.")
      .def("_catalogue", &CheckedFile::catalogue,
           "(subcase position, datatype, request, component, count) of every series.")
      .def("problems", &CheckedFile::problems, "What salvaging skipped, as messages.")
      .def("_series_array", &CheckedFile::seriesArray, py::arg("k"),
           "The read-only array of the k-th series.")
      .def("_summary", &CheckedFile::summary, py::arg("positions"),
           "Columns (count, nan_count, min, max, mean, rms, first, last, argmin, argmax)\n"
           "of the series at those positions; NaN is left out.")
      .def("close", &CheckedFile::close)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](CheckedFile& self, const py::args&) { self.close(); });
  module.def("_open_checked", &openChecked, py::arg("path"),
             "Opens and maps a KTS file (salvage mode) for kts_io.dask; its identity\n"
             "is that of the descriptor mapped.");
  module.def(
      "_identity",
      [](const py::object& path) {
        const std::string name = fsPath(path);
        struct stat st;
        if (::stat(name.c_str(), &st) != 0) raiseErrno(errno, path);
        return identityOf(st);
      },
      py::arg("path"), "(device, inode, size, modification time in ns) of the file at path.");
}

}  // namespace kts_python
