/// @file
/// qsn::kts::Writer: writes the results of a host application into a file of
/// the KTS format, version 10.01.
///
/// Calling order: construct the Writer with the file name, declare every
/// subcase with CreateSubcase, then for each subcase in turn hand over its
/// series with Write and close it with CloseSubcase. The k-th subcase closed
/// with data fills the k-th declared subcase of the file. Destroying the
/// Writer writes a subcase still pending and closes the file.
///
/// The library keeps its state process-wide: one Writer may be alive at a
/// time, and all calls must come from one thread at a time.
#pragma once

#if defined(KTS_IO_WRITER_OVER_C_H)
#error "kts_io/Writer.h and kts_io/WriterOverC.h both define qsn::kts::Writer: include one of them (Writer.h links the kts_io module, WriterOverC.h kts_io_c)"
#endif
#define KTS_IO_WRITER_H

#include "kts_io/export.h"
#include "qsMatrix.h"
#include "qsString.h"

#if defined(_MSC_VER)
// The std::string base of the fileName member is not exported; host and
// module are built with the same compiler and runtime.
#pragma warning(push)
#pragma warning(disable : 4251)
#endif

namespace qsn {
namespace kts {

/// Writes one KTS 10.01 file: subcases declared by name, series appended by
/// datatype, request and component, each subcase written when it is closed.
class KTS_IO_API Writer {
 public:
  /// Starts the library and creates (or truncates) the file `name`. A file
  /// that cannot be created ends the process with status 1 after the line
  /// "error:  Could not open output file". An empty name opens nothing. While
  /// another Writer is alive the new one is refused: it opens nothing and
  /// every CreateSubcase and Write on it returns false.
  explicit Writer(const qsString& name);

  /// Writes the pending subcase, if any, and closes the file.
  ~Writer();

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// Declares the next subcase of the file. A name already declared is stored
  /// as "name (2)", "name (3)", ... Returns false for an empty name, a name
  /// longer than 65,535 bytes, or when no file is open; a name holding a NUL
  /// character is refused with the line "error:  Name holds a NUL character".
  bool CreateSubcase(const qsString& name);

  /// Writes the subcase gathered since the last close, if it holds data.
  /// Returns false when that write failed (an output error, or more subcases
  /// written than were declared when the first one was written).
  bool CloseSubcase();

  /// Appends the rows x columns values of `matrix` to the series named by the
  /// three texts in the current subcase. Returns false, recording nothing,
  /// for an empty or over-long name, a matrix without value storage, a size
  /// that does not fit a 32-bit count, or when no file is open; a name
  /// holding a NUL character is refused with the line
  /// "error:  Name holds a NUL character".
  bool Write(const qsString& datatype, const qsString& request, const qsString& component,
             qsMatrix& matrix);

  /// The file name given to the constructor.
  qsString GetFileName() const;

 private:
  /// Opens fileName if it is not open yet; returns whether it is open.
  /// Nothing calls it (the constructor opens the file), yet it stays: it is
  /// one of the seven members the module exports, and hosts link against
  /// that export table.
  bool OpenFile();

  qsString fileName;
  bool dataPending;
  bool fileOpen;
};

}  // namespace kts
}  // namespace qsn

#if defined(_MSC_VER)
#pragma warning(pop)
#endif
