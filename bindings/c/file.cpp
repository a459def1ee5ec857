// kts_file_*: the C interface over qsn::kts::Reader.
//
// The Reader hands out names as views into the mapped file and values as
// little-endian bytes of the block's element type; C wants NUL-terminated
// names and doubles. The names of every series are copied once at open, the
// values of a series converted on its first request; both live as long as
// the kts_file.
//
// Damage follows the Reader's salvage mode, as in the kts tool: intact
// subcases are read, damaged ones skipped, each problem one warning line;
// kts_file_open_strict refuses a damaged file instead.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "c_api.h"
#include "kts_io/Reader.h"

namespace {

struct Series {
  const char* datatype;
  const char* request;
  const char* component;
  const qsn::kts::Component* block;
  std::unique_ptr<std::vector<double>> values;  // converted on first request
};

}  // namespace

struct kts_file {
  qsn::kts::Reader reader;
  std::deque<std::string> names;  // a deque: growing it moves no string
  // Listed subcases first, then the unlisted ones.
  std::vector<const char*> subcaseNames;
  std::vector<std::vector<Series>> series;  // per subcase, in file order
  std::size_t listed = 0;
  std::vector<std::string> problems;
};

namespace {

using kts_c::fail;
using kts_c::guarded;
using kts_c::succeed;

const char* keep(kts_file& f, std::string_view name) {
  f.names.emplace_back(name);
  return f.names.back().c_str();
}

void indexSubcase(kts_file& f, const qsn::kts::Subcase& subcase) {
  f.subcaseNames.push_back(keep(f, subcase.name));
  std::vector<Series>& list = f.series.emplace_back();
  for (const qsn::kts::Datatype& datatype : subcase.datatypes) {
    const char* const datatypeName = keep(f, datatype.name);
    for (const qsn::kts::Request& request : datatype.requests) {
      const char* const requestName = keep(f, request.name);
      for (const qsn::kts::Component& component : request.components) {
        list.push_back(Series{datatypeName, requestName, keep(f, component.name), &component,
                              nullptr});
      }
    }
  }
}

void indexFile(kts_file& f) {
  for (const qsn::kts::Subcase& subcase : f.reader.subcases()) indexSubcase(f, subcase);
  f.listed = f.series.size();
  for (const qsn::kts::Subcase& subcase : f.reader.unlistedSubcases()) indexSubcase(f, subcase);
  for (const qsn::kts::Problem& p : f.reader.problems()) {
    f.problems.push_back(p.describe() + (p.subcase ? "; the subcase is skipped" : ""));
  }
}

// The warnings of the kts tool: one line per problem, one for the unlisted
// subcases.
void warnAbout(const kts_file& f, const std::string& path) {
  for (const std::string& problem : f.problems) {
    std::fprintf(stderr, "%s: warning: %s\n", path.c_str(), problem.c_str());
  }
  const std::vector<qsn::kts::Subcase>& unlisted = f.reader.unlistedSubcases();
  if (unlisted.empty()) return;
  std::fprintf(stderr, "%s: warning: %zu unlisted subcase%s not in the header's subcase table, "
               "from offset %llu\n", path.c_str(), unlisted.size(), unlisted.size() == 1 ? "" : "s",
               static_cast<unsigned long long>(unlisted.front().offset));
}

kts_file* openFile(const std::string& path, qsn::kts::ReadMode mode) {
  std::unique_ptr<kts_file> f(new kts_file);
  if (!f->reader.open(path, mode)) {
    const qsn::kts::ReadError& error = f->reader.error();
    const int code = error.kind == qsn::kts::ReadError::Kind::Format ? KTS_E_FORMAT : KTS_E_OPEN;
    // An I/O error's message names the path already.
    fail(code, code == KTS_E_FORMAT ? path + ": " + error.describe() : error.describe());
    return nullptr;
  }
  indexFile(*f);
  if (mode == qsn::kts::ReadMode::Salvage) warnAbout(*f, path);
  succeed();
  return f.release();
}

// The subcase, or null with KTS_E_ARGUMENT / KTS_E_RANGE recorded.
const std::vector<Series>* seriesOf(const kts_file* f, int subcase) {
  if (!f) {
    fail(KTS_E_ARGUMENT, "the file is NULL");
    return nullptr;
  }
  if (subcase < 0 || static_cast<std::size_t>(subcase) >= f->series.size()) {
    fail(KTS_E_RANGE, "no subcase " + std::to_string(subcase));
    return nullptr;
  }
  return &f->series[static_cast<std::size_t>(subcase)];
}

int getSeries(const kts_file* f, int subcase, int index, const char** datatype,
              const char** request, const char** component, const double** values,
              int64_t* count) {
  const std::vector<Series>* const list = seriesOf(f, subcase);
  if (!list) return kts_last_error_code();
  if (index < 0 || static_cast<std::size_t>(index) >= list->size()) {
    return fail(KTS_E_RANGE, "no series " + std::to_string(index) + " in subcase " +
                                 std::to_string(subcase));
  }
  // The conversion cache belongs to the handle, not to what it reads.
  Series& s = const_cast<Series&>((*list)[static_cast<std::size_t>(index)]);
  if (values && !s.values) {
    // At least one element, so that data() is an address even when empty.
    auto converted = std::make_unique<std::vector<double>>(
        static_cast<std::size_t>(s.block->count) + 1);
    s.block->copyValues(converted->data());
    converted->pop_back();
    s.values = std::move(converted);
  }
  if (datatype) *datatype = s.datatype;
  if (request) *request = s.request;
  if (component) *component = s.component;
  if (values) *values = s.values->data();
  if (count) *count = s.block->count;
  return succeed();
}

kts_file* openChecked(const char* path, std::size_t length, qsn::kts::ReadMode mode) {
  kts_file* result = nullptr;
  guarded([&] {
    if (int code = kts_c::checkName(path, length, "the path")) return code;
    result = openFile(std::string(path, length), mode);
    return result ? KTS_OK : kts_last_error_code();
  });
  return result;
}

}  // namespace

extern "C" {

kts_file* kts_file_open_n(const char* path, size_t path_length) {
  return openChecked(path, path_length, qsn::kts::ReadMode::Salvage);
}

kts_file* kts_file_open(const char* path) { return kts_file_open_n(path, kts_c::lengthOf(path)); }

kts_file* kts_file_open_strict_n(const char* path, size_t path_length) {
  return openChecked(path, path_length, qsn::kts::ReadMode::Strict);
}

kts_file* kts_file_open_strict(const char* path) {
  return kts_file_open_strict_n(path, kts_c::lengthOf(path));
}

int kts_file_problem_count(const kts_file* f) {
  if (!f) {
    fail(KTS_E_ARGUMENT, "the file is NULL");
    return -1;
  }
  succeed();
  return static_cast<int>(f->problems.size());
}

const char* kts_file_problem(const kts_file* f, int index) {
  if (kts_file_problem_count(f) < 0) return nullptr;
  if (index < 0 || static_cast<std::size_t>(index) >= f->problems.size()) {
    fail(KTS_E_RANGE, "no problem " + std::to_string(index));
    return nullptr;
  }
  return f->problems[static_cast<std::size_t>(index)].c_str();
}

int kts_file_unlisted_count(const kts_file* f) {
  if (!f) {
    fail(KTS_E_ARGUMENT, "the file is NULL");
    return -1;
  }
  succeed();
  return static_cast<int>(f->series.size() - f->listed);
}

int kts_file_subcase_count(const kts_file* f) {
  if (!f) {
    fail(KTS_E_ARGUMENT, "the file is NULL");
    return -1;
  }
  succeed();
  return static_cast<int>(f->listed);
}

const char* kts_file_subcase_name(const kts_file* f, int subcase) {
  if (!seriesOf(f, subcase)) return nullptr;
  succeed();
  return f->subcaseNames[static_cast<std::size_t>(subcase)];
}

int kts_file_series_count(const kts_file* f, int subcase) {
  const std::vector<Series>* const list = seriesOf(f, subcase);
  if (!list) return -1;
  succeed();
  return static_cast<int>(list->size());
}

int kts_file_series(const kts_file* f, int subcase, int index, const char** datatype,
                    const char** request, const char** component, const double** values,
                    int64_t* count) {
  return guarded(
      [&] { return getSeries(f, subcase, index, datatype, request, component, values, count); });
}

void kts_file_close(kts_file* f) { delete f; }

}  // extern "C"
