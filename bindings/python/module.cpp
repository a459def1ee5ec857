// kts_io._kts_io: the compiled part of the Python package kts_io, which
// re-exports everything here. Write KTS 10.01 result files from NumPy arrays
// and read them back as arrays.
#include "bindings.h"

namespace py = pybind11;

PYBIND11_MODULE(_kts_io, module) {
  module.doc() = "The compiled part of kts_io; import kts_io instead.";
  module.attr("__version__") = KTS_IO_VERSION;
  // The public names belong to the package: pybind11 takes the module name
  // of classes and functions from the scope's __name__ while they are bound,
  // so help(), signatures, repr and pickling name kts_io.File.
  const py::object ownName = module.attr("__name__");
  module.attr("__name__") = "kts_io";
  kts_python::bindWriter(module);
  kts_python::bindReader(module);
  kts_python::bindCheckedFile(module);
  module.attr("__name__") = ownName;
}
