// The kts_io Python module: write KTS 10.01 result files from NumPy arrays
// and read them back as arrays.
#include "bindings.h"

PYBIND11_MODULE(kts_io, module) {
  module.doc() =
      "Write and read KTS 10.01 result files.\n\n"
      "    with kts_io.Writer(\"out.kts\") as w:\n"
      "        w.create_subcase(\"Load\")\n"
      "        w.write(\"Displacement\", \"Node 1\", \"X\", values)\n"
      "        w.close_subcase()\n"
      "    f = kts_io.read(\"out.kts\")\n"
      "    f.subcases[0][\"Displacement\"][\"Node 1\"][\"X\"]  # numpy array\n";
  module.attr("__version__") = KTS_IO_VERSION;
  kts_python::bindWriter(module);
  kts_python::bindReader(module);
}
