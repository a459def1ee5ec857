/// @file
/// qsn::kts::Writer compiled by the host, over the C interface kts_io.h.
///
/// The class of Writer.h with the same members, arguments and results, all
/// inline: a host written against Writer.h includes this header instead and
/// links kts_io_c (kts_io_c.lib, libkts_io_c.so) rather than kts_io. No C++
/// symbol crosses the library boundary, so the host may be built by any
/// compiler: MSVC and clang-cl hosts use it with the MinGW-built DLLs.
///
/// What the host sees is what the module's Writer gives: the same file
/// bytes, trace lines and error lines (the library prints them through the
/// C interface; the lines of refusals that the C interface returns instead
/// are printed here, to standard error unless KTSLIB_DEBUG names a trace
/// file, which only the library can reach). A file that cannot be created
/// ends the process with status 1 after "error:  Could not open output
/// file", and memory running out while opening after "error:  Out of memory
/// in translator". Any other failure to open (another writer open in the
/// process, a path the C interface refuses) gives a refused Writer.
///
/// One difference: a Writer with an empty name holds the library only
/// against the Writers of the program or library that includes this header.
///
/// Include either this header or Writer.h in a program, never both: each
/// defines qsn::kts::Writer.
#pragma once

#if defined(KTS_IO_WRITER_H)
#error "kts_io/WriterOverC.h and kts_io/Writer.h both define qsn::kts::Writer: include one of them (WriterOverC.h links kts_io_c, Writer.h the kts_io module)"
#endif
#define KTS_IO_WRITER_OVER_C_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "kts_io/kts_io.h"
#include "qsMatrix.h"
#include "qsString.h"

namespace qsn {
namespace kts {

// The class lives in an inline namespace: the host names it
// qsn::kts::Writer, while its symbols are qsn::kts::over_c::Writer. With the
// module's names a host built with default visibility would export its
// inline members, and the loader would hand them to libkts_io_c in place of
// the module's own.
inline namespace over_c {

namespace detail {

// The longest name the file's counted strings carry.
constexpr std::size_t kMaxNameLength = KTS_MAX_NAME_BYTES;

// Writes an error line where the library writes its own: to its trace file
// when KTSLIB_DEBUG names one (unset, empty or a number: standard error).
inline void errorLine(const char* message) {
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)  // getenv: only read, never kept
#endif
  const char* const debug = std::getenv("KTSLIB_DEBUG");
#if defined(_MSC_VER)
#pragma warning(pop)
#endif
  const bool namesFile = debug && debug[0] != '\0' && (debug[0] < '0' || debug[0] > '9');
  if (!namesFile) std::fprintf(stderr, "error:  %s\n", message);
}

// The module's check of a name: empty and over-long names are refused
// silently, a name holding a NUL character with its line.
inline bool acceptableName(const qsString& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name.find('\0') != qsString::npos) {
    errorLine("Name holds a NUL character");
    return false;
  }
  return true;
}

// The Writer with an empty name alive in this program, if any: it opens
// nothing in the C interface, yet refuses other Writers as the module's does.
inline const void*& emptyNameHolder() {
  static const void* holder = nullptr;
  return holder;
}

}  // namespace detail

/// Writes one KTS 10.01 file through kts_io_c: subcases declared by name,
/// series appended by datatype, request and component, each subcase written
/// when it is closed.
class Writer {
 public:
  /// Starts the library and creates the file `name` (an existing file is
  /// replaced as kts_writer_open replaces it). A file
  /// that cannot be created ends the process with status 1 after the line
  /// "error:  Could not open output file". An empty name opens nothing. While
  /// another Writer is alive the new one is refused: it opens nothing and
  /// every CreateSubcase and Write on it returns false.
  explicit Writer(const qsString& name) : fileName_(name) {
    if (detail::emptyNameHolder()) {
      detail::errorLine("Another Writer is already open");
      return;
    }
    if (fileName_.empty()) {
      detail::emptyNameHolder() = this;
      return;
    }
    writer_ = kts_writer_open_n(fileName_.data(), fileName_.size());
    if (!writer_) refused();
  }

  /// Writes the pending subcase, if any, and closes the file.
  ~Writer() {
    if (detail::emptyNameHolder() == this) detail::emptyNameHolder() = nullptr;
    // A failed write has printed its line; a destructor has no result.
    kts_writer_close(writer_);
  }

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// Declares the next subcase of the file. A name already declared is stored
  /// as "name (2)", "name (3)", ... Returns false for an empty name, a name
  /// longer than 65,535 bytes, or when no file is open; a name holding a NUL
  /// character is refused with the line "error:  Name holds a NUL character".
  bool CreateSubcase(const qsString& name) {
    if (!writer_ || !detail::acceptableName(name)) return false;
    return kts_writer_create_subcase_n(writer_, name.data(), name.size()) == KTS_OK;
  }

  /// Writes the subcase gathered since the last close, if it holds data.
  /// Returns false when that write failed (an output error, or more subcases
  /// written than were declared when the first one was written).
  bool CloseSubcase() {
    if (!writer_) return true;  // nothing can be pending
    return kts_writer_close_subcase(writer_) == KTS_OK;
  }

  /// Appends the rows x columns values of `matrix` to the series named by the
  /// three texts in the current subcase. Returns false, recording nothing,
  /// for an empty or over-long name, a matrix without value storage, a size
  /// that does not fit a 32-bit count, or when no file is open; a name
  /// holding a NUL character is refused with the line
  /// "error:  Name holds a NUL character".
  bool Write(const qsString& datatype, const qsString& request, const qsString& component,
             qsMatrix& matrix) {
    if (!writer_ || !detail::acceptableName(datatype) || !detail::acceptableName(request) ||
        !detail::acceptableName(component)) {
      return false;
    }
    // The C interface takes NULL values as an empty series; the module
    // refuses a matrix without storage.
    if (!matrix.data()) return false;
    return kts_writer_write_n(writer_, datatype.data(), datatype.size(), request.data(),
                              request.size(), component.data(), component.size(),
                              matrix.data(), matrix.rows(), matrix.cols()) == KTS_OK;
  }

  /// The file name given to the constructor.
  qsString GetFileName() const { return fileName_; }

 private:
  /// Whether the file is open. The module's Writer opens its file in the
  /// constructor and keeps this member; so does this class.
  bool OpenFile() { return writer_ != nullptr; }

  // The C interface's reasons to return no writer, as the module reports
  // them: an output that cannot be created and memory running out end the
  // process; anything else leaves this Writer refused.
  void refused() {
    const int code = kts_last_error_code();
    if (code == KTS_E_OPEN) fatal("Could not open output file");
    if (code == KTS_E_NOMEM) fatal("Out of memory in translator");
    // A refusal of the library itself came with its line, passed on.
    const qsString text = kts_last_error();
    if (code == KTS_E_BUSY && text != "Another Writer is already open") {
      detail::errorLine("Another Writer is already open");
    }
  }

  [[noreturn]] static void fatal(const char* message) {
    detail::errorLine(message);
    std::exit(1);
  }

  qsString fileName_;
  kts_writer* writer_ = nullptr;
};

}  // namespace over_c
}  // namespace kts
}  // namespace qsn
