// Internal to the kts_io Python module: the pieces it is made of.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "kts_io/Reader.h"

namespace kts_python {

// Writer: kts_io.Writer over qsn::kts::Writer.
void bindWriter(pybind11::module_& module);

// Reading: kts_io.read and the File, Subcase, Datatype and Request mappings.
void bindReader(pybind11::module_& module);

// kts_io.dask's file access: _open_checked, _identity (summary_binding.cpp).
void bindCheckedFile(pybind11::module_& module);

// The bytes of a str, bytes or os.PathLike path as the system takes them
// (os.fsencode). Raises ValueError for an embedded NUL, which would cut
// the name short at the C interface.
std::string fsPath(const pybind11::handle& path);

// Raises the OSError subclass for errno (FileNotFoundError, ...) with the
// path as its filename.
[[noreturn]] void raiseErrno(int error, const pybind11::handle& path);

// The NumPy type string of a value type ("<f8", "|u1", ...).
const char* dtypeCode(qsn::kts::ValueType type);

// Raises OSError(error, message, path).
[[noreturn]] void raiseOSError(int error, const char* message, const pybind11::handle& path);

}  // namespace kts_python
