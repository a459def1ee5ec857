// kts_file_*: the C interface over qsn::kts::Reader.
//
// The Reader hands out names as views into the mapped file and values as
// little-endian bytes of the block's element type; C wants NUL-terminated
// names and doubles. The names of every series are copied once at open, the
// values of a series converted on its first request; both live as long as
// the kts_file.
#include <cstdint>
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
  std::vector<const char*> subcaseNames;
  std::vector<std::vector<Series>> series;  // per subcase, in file order
};

namespace {

using kts_c::fail;
using kts_c::succeed;

const char* keep(kts_file& f, std::string_view name) {
  f.names.emplace_back(name);
  return f.names.back().c_str();
}

void indexSeries(kts_file& f) {
  for (const qsn::kts::Subcase& subcase : f.reader.subcases()) {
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
}

kts_file* openFile(const std::string& path) {
  std::unique_ptr<kts_file> f(new kts_file);
  if (!f->reader.open(path)) {
    const qsn::kts::ReadError& error = f->reader.error();
    const int code = error.kind == qsn::kts::ReadError::Kind::Format ? KTS_E_FORMAT : KTS_E_OPEN;
    fail(code, path + ": " + error.describe());
    return nullptr;
  }
  indexSeries(*f);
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

template <class Call>
int guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return fail(KTS_E_NOMEM);
  } catch (const std::exception& e) {
    return fail(KTS_E_INTERNAL, e.what());
  } catch (...) {
    return fail(KTS_E_INTERNAL);
  }
}

}  // namespace

extern "C" {

kts_file* kts_file_open_n(const char* path, size_t path_length) {
  kts_file* result = nullptr;
  guarded([&] {
    if (int code = kts_c::checkName(path, path_length, "the path")) return code;
    result = openFile(std::string(path, path_length));
    return result ? KTS_OK : kts_last_error_code();
  });
  return result;
}

kts_file* kts_file_open(const char* path) { return kts_file_open_n(path, kts_c::lengthOf(path)); }

int kts_file_subcase_count(const kts_file* f) {
  if (!f) {
    fail(KTS_E_ARGUMENT, "the file is NULL");
    return -1;
  }
  succeed();
  return static_cast<int>(f->series.size());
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
