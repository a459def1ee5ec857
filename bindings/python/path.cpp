// Paths and OSError for the kts_io Python module.
#include <cerrno>
#include <string>

#include "bindings.h"

namespace py = pybind11;

namespace kts_python {

std::string fsPath(const py::handle& path) {
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  std::string bytes = encoded;
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte in path");
  return bytes;
}

void raiseErrno(int error, const py::handle& path) {
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  throw py::error_already_set();
}

void raiseOSError(int error, const char* message, const py::handle& path) {
  // OSError(errno, strerror, filename) picks the subclass for errno itself.
  const py::object exception = py::module_::import("builtins").attr("OSError")(error, message, path);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

}  // namespace kts_python
