// kts_writer_*: the C interface over qsn::kts::Writer.
//
// The Writer ends the process when its file cannot be opened; this layer
// opens the path for writing itself first and returns the failure instead.
// An existing file is replaced by a fresh one of its own inode before the
// Writer opens the path, so that a reader mapping the old file keeps it whole
// while the Writer writes the new one in place.
// Refusals of the library come back as false results, with an error line on
// standard error for the failures of writing a subcase: those calls run under
// a StderrCapture, which turns the line into the failure's text and code.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "c_api.h"
#include "core/utf8_path.h"
#include "kts_io/Writer.h"
#include "stderr_capture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

struct kts_writer {
  std::unique_ptr<qsn::kts::Writer> writer;
  // Reused for every call, so that writing a series allocates nothing once
  // the names have been seen at their longest.
  qsString datatype;
  qsString request;
  qsString component;
};

namespace {

using kts_c::fail;
using kts_c::guarded;
using kts_c::succeed;

// The one open writer of the process: the library keeps one state record.
std::atomic<kts_writer*> openWriter{nullptr};

// The library's error lines, as its sources word them.
int codeOfErrorLine(const std::string& line) {
  if (line == "Could not write output file") return KTS_E_WRITE;
  if (line == "Subcase has no slot in the offset table") return KTS_E_UNDECLARED;
  if (line == "Another Writer is already open") return KTS_E_BUSY;
  return KTS_E_REFUSED;
}

// The result of a call that ran under a capture: success, or the code of the
// error line caught (fallback when the call failed without one).
int resultOf(bool ok, const std::string& errorLine, int fallback) {
  if (!errorLine.empty()) return fail(codeOfErrorLine(errorLine), errorLine);
  return ok ? succeed() : fail(fallback);
}

// Paths are UTF-8; on Windows they reach the system through its wide calls.

// Whether nothing is at `path`; when in doubt (a failed look) something is.
bool missing(const std::string& path) {
#ifdef _WIN32
  const std::wstring wide = qsn::kts::widenUtf8Path(path);
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
#else
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
#endif
}

std::FILE* openForAppending(const std::string& path) {
#ifdef _WIN32
  return _wfopen(qsn::kts::widenUtf8Path(path).c_str(), L"ab");
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

void removeCreated(const std::string& path) {
#ifdef _WIN32
  _wremove(qsn::kts::widenUtf8Path(path).c_str());
#else
  std::remove(path.c_str());
#endif
}

#ifndef _WIN32
// Where a path ends up: its symlinks resolved, so that a link stays a link
// and its target gets the new file. A dangling link or a missing file gives
// the path itself.
std::string resolvedPath(const std::string& path) {
  char* const resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}
#endif

// The old file kept under a hidden name beside the new one until the library
// has accepted the writer, to be put back when it refuses; empty when there
// is none.
struct Replaced {
  std::string target;
  std::string kept;
};

// Puts a fresh empty file in place of an existing regular file at path,
// with the old one's permission bits and (as far as the process may) its
// owner and group: the old inode stays whole for whoever maps it. Where no
// file can be made beside it (a read-only folder), or on Windows, which
// refuses to replace a mapped file anyway, the file is written in place.
void replaceWithFreshFile(const std::string& path, Replaced& replaced) {
#ifndef _WIN32
  const std::string target = resolvedPath(path);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string fresh = folder + "." + name + ".kts-tmp-XXXXXX";
  const int fd = ::mkstemp(&fresh[0]);
  if (fd < 0) return;
  bool made = ::fchmod(fd, st.st_mode & 07777) == 0;
  if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, uid_t(-1), st.st_gid) != 0) {
    // Not permitted: the file belongs to the writing process, as a new one would.
  }
  made = ::close(fd) == 0 && made;
  const std::string kept = folder + "." + name + ".kts-old-" + std::to_string(::getpid());
  const bool linked = made && ::link(target.c_str(), kept.c_str()) == 0;
  if (!made || ::rename(fresh.c_str(), target.c_str()) != 0) {
    ::unlink(fresh.c_str());
    if (linked) ::unlink(kept.c_str());
    return;
  }
  replaced.target = target;
  if (linked) replaced.kept = kept;
#else
  (void)path;
  (void)replaced;
#endif
}

// The library accepted the writer (restore false) or refused it (true).
void settleReplaced(const Replaced& replaced, bool restore) {
#ifndef _WIN32
  if (replaced.kept.empty()) return;
  if (!restore || ::rename(replaced.kept.c_str(), replaced.target.c_str()) != 0) {
    ::unlink(replaced.kept.c_str());
  }
#else
  (void)replaced;
  (void)restore;
#endif
}

// Opens the path for appending, which creates a missing file and leaves an
// existing one as it is (the Writer truncates it afterwards). Sets created
// when the file did not exist before.
int probeOutput(const std::string& path, bool& created) {
  // When in doubt the file counts as existing: it is never removed then.
  created = missing(path);
  errno = 0;
  std::FILE* const probe = openForAppending(path);
  if (!probe) {
    const int error = errno;
    std::string text = "Could not open output file '" + path + "'";
    if (error != 0) text += std::string(": ") + std::strerror(error);
    return fail(KTS_E_OPEN, text);
  }
  std::fclose(probe);
  return KTS_OK;
}

kts_writer* openWriterAt(const std::string& path) {
  kts_writer* expected = nullptr;
  std::unique_ptr<kts_writer> w(new kts_writer);
  if (!openWriter.compare_exchange_strong(expected, w.get())) {
    fail(KTS_E_BUSY);
    return nullptr;
  }
  bool created = false;
  Replaced replaced;
  replaceWithFreshFile(path, replaced);
  if (probeOutput(path, created) != KTS_OK) {
    settleReplaced(replaced, true);
    openWriter.store(nullptr);
    return nullptr;
  }
  std::string errorLine;
  {
    kts_c::StderrCapture capture;
    try {
      w->writer.reset(new qsn::kts::Writer(qsString(qsn::kts::writerNameOfUtf8Path(path))));
    } catch (...) {
      capture.stop();
      settleReplaced(replaced, true);
      openWriter.store(nullptr);
      throw;
    }
    errorLine = capture.stop();
  }
  if (!errorLine.empty()) {
    // A C++ Writer of the host is alive: the library refused this one.
    w->writer.reset();
    openWriter.store(nullptr);
    if (created) removeCreated(path);
    settleReplaced(replaced, true);
    fail(codeOfErrorLine(errorLine), errorLine);
    return nullptr;
  }
  settleReplaced(replaced, false);
  succeed();
  return w.release();
}

bool validWriter(const kts_writer* w) {
  if (w && w->writer) return true;
  fail(KTS_E_ARGUMENT, "the writer is NULL");
  return false;
}

// Row-major rows x columns values as a qsMatrix view; KTS_OK or a code.
int matrixOf(const double* values, int64_t rows, int64_t columns, qsMatrix& matrix) {
  if (rows < 0 || columns < 0) return fail(KTS_E_ARGUMENT, "a dimension is negative");
  if (rows > INT_MAX || columns > INT_MAX || rows * columns > INT32_MAX) {
    return fail(KTS_E_RANGE, "the matrix holds more than 2147483647 values");
  }
  // The library treats a matrix without storage as a refusal; an empty
  // series handed over as NULL gets an address that is never read.
  static double noValues = 0.0;
  if (!values) {
    if (rows * columns != 0) return fail(KTS_E_ARGUMENT, "values is NULL");
    values = &noValues;
  }
  // The Writer takes a non-const matrix but never writes through it.
  matrix = qsMatrix::view(static_cast<int>(rows), static_cast<int>(columns),
                          const_cast<double*>(values));
  return KTS_OK;
}

int writeSeries(kts_writer* w, const char* datatype, std::size_t datatypeLength,
                const char* request, std::size_t requestLength, const char* component,
                std::size_t componentLength, const double* values, int64_t rows,
                int64_t columns) {
  if (!validWriter(w)) return KTS_E_ARGUMENT;
  if (int code = kts_c::checkName(datatype, datatypeLength, "the datatype")) return code;
  if (int code = kts_c::checkName(request, requestLength, "the request")) return code;
  if (int code = kts_c::checkName(component, componentLength, "the component")) return code;
  qsMatrix matrix;
  if (int code = matrixOf(values, rows, columns, matrix)) return code;
  w->datatype.assign(datatype, datatypeLength);
  w->request.assign(request, requestLength);
  w->component.assign(component, componentLength);
  if (!w->writer->Write(w->datatype, w->request, w->component, matrix)) {
    return fail(KTS_E_REFUSED, "the library did not record the series");
  }
  return succeed();
}

int createSubcase(kts_writer* w, const char* name, std::size_t length) {
  if (!validWriter(w)) return KTS_E_ARGUMENT;
  if (int code = kts_c::checkName(name, length, "the subcase name")) return code;
  if (!w->writer->CreateSubcase(qsString(name, length))) {
    return fail(KTS_E_REFUSED, "the library did not declare the subcase");
  }
  return succeed();
}

int closeSubcase(kts_writer* w) {
  if (!validWriter(w)) return KTS_E_ARGUMENT;
  kts_c::StderrCapture capture;
  const bool ok = w->writer->CloseSubcase();
  return resultOf(ok, capture.stop(), KTS_E_WRITE);
}

// The pending subcase goes out through CloseSubcase, whose result tells of a
// failed write even where no error line can be caught (KTSLIB_DEBUG naming
// a trace file); the destructor then only closes the file. The library runs
// the same routines in the same order as a destructor writing the subcase.
int closeWriter(kts_writer* w) {
  std::unique_ptr<kts_writer> owned(w);
  bool ok = true;
  std::string errorLine;
  {
    kts_c::StderrCapture capture;
    ok = owned->writer->CloseSubcase();
    owned->writer.reset();
    errorLine = capture.stop();
  }
  openWriter.store(nullptr);
  return resultOf(ok, errorLine, KTS_E_WRITE);
}

}  // namespace

extern "C" {

kts_writer* kts_writer_open_n(const char* path, size_t path_length) {
  kts_writer* result = nullptr;
  guarded([&] {
    if (int code = kts_c::checkName(path, path_length, "the path")) return code;
    result = openWriterAt(std::string(path, path_length));
    return result ? KTS_OK : kts_last_error_code();
  });
  return result;
}

kts_writer* kts_writer_open(const char* path) {
  return kts_writer_open_n(path, kts_c::lengthOf(path));
}

int kts_writer_create_subcase_n(kts_writer* w, const char* name, size_t name_length) {
  return guarded([&] { return createSubcase(w, name, name_length); });
}

int kts_writer_create_subcase(kts_writer* w, const char* name) {
  return kts_writer_create_subcase_n(w, name, kts_c::lengthOf(name));
}

int kts_writer_write_n(kts_writer* w, const char* datatype, size_t datatype_length,
                       const char* request, size_t request_length, const char* component,
                       size_t component_length, const double* values, int64_t rows,
                       int64_t columns) {
  return guarded([&] {
    return writeSeries(w, datatype, datatype_length, request, request_length, component,
                       component_length, values, rows, columns);
  });
}

int kts_writer_write(kts_writer* w, const char* datatype, const char* request,
                     const char* component, const double* values, int64_t rows,
                     int64_t columns) {
  return kts_writer_write_n(w, datatype, kts_c::lengthOf(datatype), request,
                            kts_c::lengthOf(request), component, kts_c::lengthOf(component),
                            values, rows, columns);
}

int kts_writer_close_subcase(kts_writer* w) {
  return guarded([&] { return closeSubcase(w); });
}

int kts_writer_close(kts_writer* w) {
  if (!w) return kts_c::succeed();
  return guarded([&] { return closeWriter(w); });
}

}  // extern "C"
