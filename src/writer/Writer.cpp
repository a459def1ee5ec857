// qsn::kts::Writer: the exported facade over the library routines.
#include "kts_io/Writer.h"
#include "kts_io/kts_io.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "model/short_series.h"
#include "writer/library_state.h"

namespace qsn {
namespace kts {

namespace {

// A counted string carries at most 65,535 bytes whole.
constexpr std::size_t kMaxNameLength = KTS_MAX_NAME_BYTES;

// The library takes names as C strings: a NUL inside one would cut it there
// and file its values under another name. Only here is the length known.
bool acceptableName(const qsString& name) {
  if (name.length() == 0 || name.length() > kMaxNameLength) return false;
  if (ktsHoldsNul(name.data(), name.length())) {
    ktsErrorLine("Name holds a NUL character");
    return false;
  }
  return true;
}

// The open-or-create step of one level of the catalogue: open the name, and
// when that fails create it and open it again. 0 when the level is open.
int32_t openOrCreate(int32_t (*open)(const char*), int32_t (*create)(const char*, int32_t*),
                     const char* name) {
  if (open(name) == 0) return 0;
  if (create(name, nullptr) != 0) return 1;
  return open(name);
}

// Value count of a matrix, or -1 when its dimensions are negative or their
// product does not fit a 32-bit count.
int64_t valueCount(const qsMatrix& matrix) {
  const int64_t rows = matrix.rows();
  const int64_t cols = matrix.cols();
  if (rows < 0 || cols < 0) return -1;
  const int64_t count = rows * cols;
  return count > std::numeric_limits<int32_t>::max() ? -1 : count;
}

// A name the catalogue can hold: the length check of acceptableName. A name
// that the catalogue holds has no NUL inside, so for such a name the two
// checks agree.
bool fitsLength(const qsString& name) {
  return name.length() != 0 && name.length() <= kMaxNameLength;
}

// Write for series whose datatype and component the catalogue holds
// already, while the trace log is off and no datatype is open: the lookups
// of the three open routines made once each, a new request created as the
// routines' path creates it (its name checked as acceptableName checks it),
// no other create routine tried, and the values appended as ktsAddValues
// appends them. The result, the file's bytes and the state left behind
// (nothing open) are those of the routines' path; with the log on, that
// path runs, since only it writes the trace lines. 1 recorded, 0 refused,
// -1 when the datatype or the component is new (or the shortcut does not
// apply): the routines' path then runs and makes it.
int writeKnownSeries(const qsString& datatype, const qsString& request,
                     const qsString& component, const qsMatrix& matrix) {
  // The writer sees the whole record: no layer's reference is needed.
  ktsCatalogue& s = ktsState.model.catalogue;
  if (ktsState.core.traceEnabled || s.currentDatatype >= 0) return -1;
  // The matrix is read before the lookup, while it is still in registers.
  const int64_t count = valueCount(matrix);
  const double* const values = matrix.data();
  ktsDataKey32 triple;
  ktsNameTable* requests = nullptr;
  const ktsTripleFound found =
      ktsFindTriple(s, std::string_view(datatype.data(), datatype.length()),
                    std::string_view(request.data(), request.length()),
                    std::string_view(component.data(), component.length()), triple,
                    requests);
  if (found == ktsTripleFound::none) return -1;
  // A name the catalogue holds passed acceptableName: only a new request's
  // is still to check. A new name with a NUL inside is refused with its
  // message there.
  const bool newRequest = found != ktsTripleFound::all;
  if (newRequest && (!fitsLength(request) || ktsHoldsNul(request.data(), request.length()))) {
    return -1;
  }
  if (count < 0) return 0;
  if (newRequest) {
    const bool past = found == ktsTripleFound::nextRequest;
    triple.request = ktsAppendRequest(s, *requests, triple.datatype, request.data(),
                                      request.length(), past, false);
  }
  const bool recorded =
      values && (newRequest ? ktsAddNewRequestValues(triple, values, static_cast<int32_t>(count))
                            : ktsAddTripleValues(triple, values, static_cast<int32_t>(count))) == 0;
  // No datatype was open, and none was opened.
  s.currentComponent = -1;
  s.currentRequest = -1;
  return recorded ? 1 : 0;
}

// Write by the routines: each level opened, or created and opened, then the
// values added; whether they were recorded.
bool writeThroughRoutines(const qsString& datatype, const qsString& request,
                          const qsString& component, const qsMatrix& matrix) {
  if (!acceptableName(datatype) || !acceptableName(request) ||
      !acceptableName(component)) {
    return false;
  }
  const int64_t count = valueCount(matrix);
  if (count < 0) return false;

  if (openOrCreate(ktsOpenDatatype, ktsCreateDatatype, datatype.c_str()) != 0) return false;
  bool recorded = false;
  if (openOrCreate(ktsOpenRequest, ktsCreateRequest, request.c_str()) == 0 &&
      openOrCreate(ktsOpenComponent, ktsCreateComponent, component.c_str()) == 0) {
    const double* const values = matrix.data();
    recorded = values && ktsAddValues(values, static_cast<int32_t>(count)) == 0;
  }
  // Never leave a datatype open: the next Write could not open one.
  ktsCloseComponent();
  ktsCloseRequest();
  ktsCloseDatatype();
  return recorded;
}

}  // namespace

Writer::Writer(const qsString& name)
    : fileName(name, 0, qsString::npos), dataPending(false), fileOpen(false) {
  if (ktsState.activeWriter) {
    // All state is process-wide: a second Writer would take over the first
    // one's file. It is refused and touches nothing.
    ktsErrorLine("Another Writer is already open");
    return;
  }
  ktsState.activeWriter = this;
  ktsInit();
  if (fileName.length() != 0 && !fileOpen) fileOpen = ktsCreateFile(fileName.c_str()) != 1;
}

Writer::~Writer() {
  if (ktsState.activeWriter != this) return;
  if (dataPending) ktsWriteHeaderAndData();
  ktsCloseFile();
  ktsState.activeWriter = nullptr;
}

bool Writer::CreateSubcase(const qsString& name) {
  if (!fileOpen || !acceptableName(name)) return false;
  return ktsCreateSubcase(name.c_str(), nullptr) != 1;
}

bool Writer::CloseSubcase() {
  if (!dataPending) return true;
  dataPending = false;
  return ktsWriteHeaderAndData() == 0;
}

bool Writer::Write(const qsString& datatype, const qsString& request, const qsString& component,
                   qsMatrix& matrix) {
  if (!fileOpen) return false;
  const int known = writeKnownSeries(datatype, request, component, matrix);
  const bool recorded =
      known >= 0 ? known == 1 : writeThroughRoutines(datatype, request, component, matrix);
  // A failed Write never discards what earlier ones recorded.
  if (recorded) dataPending = true;
  return recorded;
}

qsString Writer::GetFileName() const { return qsString(fileName, 0, qsString::npos); }

bool Writer::OpenFile() {
  // A refused Writer must not take over the live one's file.
  if (ktsState.activeWriter != this || fileName.length() == 0) return false;
  if (fileOpen) return true;
  fileOpen = ktsCreateFile(fileName.c_str()) != 1;
  return fileOpen;
}

}  // namespace kts
}  // namespace qsn
