// kts_io._kts_io: the compiled part of the Python package kts_io, which
// re-exports everything here. Write KTS 10.01 result files from NumPy arrays
// and read them back as arrays.
#include "bindings.h"

PYBIND11_MODULE(_kts_io, module) {
  module.doc() = "The compiled part of kts_io; import kts_io instead.";
  module.attr("__version__") = KTS_IO_VERSION;
  kts_python::bindWriter(module);
  kts_python::bindReader(module);
  // The public names belong to the package: help(), repr and pickling name
  // kts_io.File, not kts_io._kts_io.File.
  for (const char* name : {"Writer", "File", "Subcase", "Datatype", "Request", "SeriesIterator", "read"}) {
    module.attr(name).attr("__module__") = "kts_io";
  }
}
