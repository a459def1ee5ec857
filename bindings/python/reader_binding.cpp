// kts_io.read: a KTS file as nested read-only mappings of NumPy arrays.
//
// The file stays memory-mapped by the Reader (data read from memory stays in
// its bytes object); every array is a read-only view of its data block, with
// the values in the file's little-endian element type. Data blocks follow
// counted names, so they sit at any address: NumPy marks such arrays
// unaligned and handles them in all of its own operations; code that needs
// aligned memory copies first (numpy.require(a, requirements="A")).
//
// Lifetime: a File, and every Subcase, Datatype and Request taken from it,
// share one FileState. close() drops the state's reference to the open
// Reader, after which they all raise ValueError. Each array holds its own
// reference to the open Reader through its base, so arrays handed out
// before close() stay valid: the mapping goes when the last of them goes.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bindings.h"
#include "kts_io/Reader.h"

namespace py = pybind11;
namespace kts = qsn::kts;

namespace kts_python {

namespace {

struct OpenFile {
  kts::Reader reader;
  py::object data;  // the bytes read from memory, kept while the Reader reads them
};
using FilePtr = std::shared_ptr<const OpenFile>;

// What a File and the mappings taken from it share: the open Reader until
// close(), and the names for messages.
struct FileState {
  FilePtr open;
  py::object path;    // as given; None for data read from memory
  std::string label;  // the path, or "data in memory"

  const OpenFile& live() const {
    if (!open) throw py::value_error("I/O operation on a closed kts_io.File (" + label + ")");
    return *open;
  }
};
using StatePtr = std::shared_ptr<FileState>;

// Names are bytes in the file; a name that is not UTF-8 keeps its bytes
// through the surrogateescape error handler, both ways.
py::str nameText(std::string_view name) {
  PyObject* text = PyUnicode_DecodeUTF8(name.data(), py::ssize_t(name.size()), "surrogateescape");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// The bytes of a key, or false for a key that is no name.
bool keyBytes(const py::handle& key, std::string& bytes) {
  if (PyUnicode_Check(key.ptr())) {
    PyObject* encoded = PyUnicode_AsEncodedString(key.ptr(), "utf-8", "surrogateescape");
    if (!encoded) throw py::error_already_set();
    bytes = py::reinterpret_steal<py::bytes>(encoded);
    return true;
  }
  if (PyBytes_Check(key.ptr())) {
    bytes = py::reinterpret_borrow<py::bytes>(key);
    return true;
  }
  return false;
}

// "with 1 datatype", "with 3 datatypes".
std::string counted(std::size_t n, const char* what) {
  return "with " + std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

py::array componentArray(const FilePtr& file, const kts::Component& component) {
  // The capsule holds a reference to the open file for as long as NumPy
  // keeps the array (or a view of it).
  py::capsule owner(new FilePtr(file), [](void* p) { delete static_cast<FilePtr*>(p); });
  py::array array(py::dtype(dtypeCode(component.type)), {py::ssize_t(component.count)}, {},
                  component.bytes, owner);
  // The mapping is read-only.
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

// A read-only mapping over the children of one node of the tree: keys are
// the children's names in file order, and a name that occurs twice finds
// the first child of that name. Child objects are made on first access and
// kept; arrays are made on every access (they are cheap views). Every
// access checks first that the file is open: node_ points into the Reader.
template <class Node>
class Mapping {
 public:
  using Data = typename Node::Data;
  Mapping(StatePtr file, const Data* data) : file_(std::move(file)), node_(data) {}

  const Data& node() const {
    file_->live();
    return *node_;
  }
  py::str name() const { return nameText(node().name); }
  std::size_t size() const { return Node::children(node()).size(); }

  py::list keys() const {
    py::list keys;
    for (const auto& child : Node::children(node())) keys.append(nameText(child.name));
    return keys;
  }
  py::list values() {
    py::list values;
    for (std::size_t i = 0; i < size(); ++i) values.append(child(i));
    return values;
  }
  py::list items() {
    py::list items;
    const auto& children = Node::children(node());
    for (std::size_t i = 0; i < children.size(); ++i) {
      items.append(py::make_tuple(nameText(children[i].name), child(i)));
    }
    return items;
  }

  bool contains(const py::object& key) { return find(key) >= 0; }

  py::object get(const py::object& key) {
    const long i = find(key);
    if (i < 0) {
      PyErr_SetObject(PyExc_KeyError, key.ptr());
      throw py::error_already_set();
    }
    return child(std::size_t(i));
  }
  py::object getOr(const py::object& key, const py::object& fallback) {
    const long i = find(key);
    return i < 0 ? fallback : child(std::size_t(i));
  }

  std::string repr() const {
    if (!file_->open) return "<kts_io." + std::string(Node::kTypeName) + " of a closed file>";
    std::string text = "<kts_io." + std::string(Node::kTypeName) + " " +
                       std::string(py::repr(name())) + " " + Node::describe(*node_);
    const auto& children = Node::children(*node_);
    const std::size_t shownCount = 8;
    for (std::size_t i = 0; i < children.size() && i < shownCount; ++i) {
      text += (i == 0 ? ": " : ", ") + std::string(py::repr(nameText(children[i].name)));
    }
    if (children.size() > shownCount) text += ", ...";
    return text + ">";
  }

 private:
  long find(const py::handle& key) {
    file_->live();  // index_ holds views into the Reader
    std::string bytes;
    if (!keyBytes(key, bytes)) return -1;
    if (!indexed_) {
      const auto& children = Node::children(node());
      for (std::size_t i = 0; i < children.size(); ++i) index_.emplace(children[i].name, i);
      indexed_ = true;
    }
    const auto found = index_.find(std::string_view(bytes));
    return found == index_.end() ? -1 : long(found->second);
  }

  py::object child(std::size_t i) {
    const auto& children = Node::children(node());
    if (!Node::kCachesChildren) return Node::makeChild(file_, children[i]);
    if (made_.empty()) made_.resize(children.size());
    if (!made_[i]) made_[i] = Node::makeChild(file_, children[i]);
    return made_[i];
  }

  StatePtr file_;
  const Data* node_;
  // The first child of each name, built on the first lookup.
  std::unordered_map<std::string_view, std::size_t> index_;
  bool indexed_ = false;
  std::vector<py::object> made_;
};

struct RequestNode {
  using Data = kts::Request;
  static constexpr const char* kTypeName = "Request";
  static constexpr bool kCachesChildren = false;
  static const std::vector<kts::Component>& children(const kts::Request& r) { return r.components; }
  static std::string describe(const kts::Request& r) {
    return counted(r.components.size(), "component");
  }
  static py::object makeChild(const StatePtr& file, const kts::Component& c) {
    return componentArray(file->open, c);
  }
};

struct DatatypeNode {
  using Data = kts::Datatype;
  static constexpr const char* kTypeName = "Datatype";
  static constexpr bool kCachesChildren = true;
  static const std::vector<kts::Request>& children(const kts::Datatype& d) { return d.requests; }
  static std::string describe(const kts::Datatype& d) {
    return counted(d.requests.size(), "request");
  }
  static py::object makeChild(const StatePtr& file, const kts::Request& r) {
    return py::cast(Mapping<RequestNode>(file, &r));
  }
};

struct SubcaseNode {
  using Data = kts::Subcase;
  static constexpr const char* kTypeName = "Subcase";
  static constexpr bool kCachesChildren = true;
  static const std::vector<kts::Datatype>& children(const kts::Subcase& s) { return s.datatypes; }
  static std::string describe(const kts::Subcase& s) {
    if (!s.written) return "(not written)";
    if (s.damaged) return "(damaged, skipped)";
    return counted(s.datatypes.size(), "datatype");
  }
  static py::object makeChild(const StatePtr& file, const kts::Datatype& d) {
    return py::cast(Mapping<DatatypeNode>(file, &d));
  }
};

template <class Node>
py::class_<Mapping<Node>> bindMapping(py::module_& module, const char* doc) {
  using M = Mapping<Node>;
  py::class_<M> cls(module, Node::kTypeName, doc);
  cls.def_property_readonly("name", &M::name, "The name, as the file spells it.")
      .def("__getitem__", &M::get, py::arg("key"),
           "The child of that name (str, or the name's bytes); the first of two\n"
           "children of one name. Raises KeyError when there is none.")
      .def("__contains__", &M::contains, py::arg("key"))
      .def("__len__", &M::size)
      .def("__iter__", [](const M& m) { return py::iter(m.keys()); })
      .def("keys", &M::keys, "The children's names, in file order.")
      .def("values", &M::values, "The children, in file order.")
      .def("items", &M::items, "(name, child) pairs, in file order.")
      .def("get", &M::getOr, py::arg("key"), py::arg("default") = py::none(),
           "The child of that name, or default.")
      .def("__repr__", &M::repr);
  py::module_::import("collections.abc").attr("Mapping").attr("register")(cls);
  return cls;
}

// file.series(): (subcase, datatype, request, component, array) for every
// series, in file order. It walks the tree by position, so it checks at
// each step that the file is still open.
class SeriesIterator {
 public:
  explicit SeriesIterator(StatePtr file) : file_(std::move(file)) {}

  py::tuple next() {
    const OpenFile& open = file_->live();
    const std::vector<kts::Subcase>& subcases = open.reader.subcases();
    for (; s_ < subcases.size(); ++s_, d_ = 0) {
      const kts::Subcase& subcase = subcases[s_];
      for (; d_ < subcase.datatypes.size(); ++d_, r_ = 0) {
        const kts::Datatype& datatype = subcase.datatypes[d_];
        for (; r_ < datatype.requests.size(); ++r_, c_ = 0) {
          const kts::Request& request = datatype.requests[r_];
          if (c_ < request.components.size()) {
            const kts::Component& component = request.components[c_++];
            return py::make_tuple(nameText(subcase.name), nameText(datatype.name),
                                  nameText(request.name), nameText(component.name),
                                  componentArray(file_->open, component));
          }
        }
      }
    }
    throw py::stop_iteration();
  }

 private:
  StatePtr file_;
  std::size_t s_ = 0, d_ = 0, r_ = 0, c_ = 0;
};

class PyFile {
 public:
  explicit PyFile(StatePtr file) : file_(std::move(file)) {
    const std::vector<kts::Subcase>& subcases = file_->open->reader.subcases();
    for (std::size_t i = 0; i < subcases.size(); ++i) {
      subcases_.append(py::cast(Mapping<SubcaseNode>(file_, &subcases[i])));
      byName_[std::string(subcases[i].name)].push_back(i);
    }
    for (const kts::Subcase& s : file_->open->reader.unlistedSubcases()) {
      unlisted_.append(py::cast(Mapping<SubcaseNode>(file_, &s)));
    }
  }

  py::list unlistedSubcases() const {
    file_->live();
    return py::list(unlisted_);
  }

  py::list subcases() const {
    file_->live();
    return py::list(subcases_);
  }
  std::size_t size() const {
    file_->live();
    return py::len(subcases_);
  }
  py::list keys() const {
    py::list keys;
    for (const kts::Subcase& s : file_->live().reader.subcases()) keys.append(nameText(s.name));
    return keys;
  }
  py::list items() const {
    py::list items;
    const py::list names = keys();
    for (std::size_t i = 0; i < py::len(names); ++i) items.append(py::make_tuple(names[i], subcases_[i]));
    return items;
  }

  // file[i] by position (negative counts from the end), file["name"] by name.
  py::object get(const py::object& key) const {
    file_->live();
    if (PyLong_Check(key.ptr())) return at(key.cast<py::ssize_t>());
    const std::vector<std::size_t>* found = matches(key);
    if (!found) {
      PyErr_SetObject(PyExc_KeyError, key.ptr());
      throw py::error_already_set();
    }
    if (found->size() > 1) {
      std::string indexes;
      for (std::size_t i = 0; i < found->size(); ++i) {
        indexes += (i == 0 ? "" : i + 1 == found->size() ? " and " : ", ") + std::to_string((*found)[i]);
      }
      throw py::key_error(std::string(py::repr(key)) + " names subcases " + indexes +
                          "; take one by position, e.g. file[" + std::to_string(found->front()) + "]");
    }
    return subcases_[found->front()];
  }
  py::object getOr(const py::object& key, const py::object& fallback) const {
    file_->live();
    if (PyLong_Check(key.ptr())) {
      const py::ssize_t i = key.cast<py::ssize_t>(), n = py::ssize_t(py::len(subcases_));
      return i < -n || i >= n ? fallback : at(i);
    }
    return matches(key) ? get(key) : fallback;
  }
  bool contains(const py::object& key) const {
    file_->live();
    return matches(key) != nullptr;
  }

  SeriesIterator series() const {
    file_->live();
    return SeriesIterator(file_);
  }

  void close() { file_->open.reset(); }
  bool closed() const { return !file_->open; }
  std::string version() const { return std::string(file_->live().reader.version()); }
  py::object path() const { return file_->path; }
  std::string repr() const {
    const std::string where = file_->path.is_none()
                                  ? "in memory"
                                  : std::string(py::repr(py::module_::import("os").attr("fspath")(file_->path)));
    if (!file_->open) return "<closed kts_io.File " + where + ">";
    return "<kts_io.File " + where + " " + counted(py::len(subcases_), "subcase") + ">";
  }

 private:
  py::object at(py::ssize_t i) const {
    const py::ssize_t n = py::ssize_t(py::len(subcases_));
    if (i < -n || i >= n) throw py::index_error("subcase index " + std::to_string(i) + " out of range");
    return subcases_[std::size_t(i < 0 ? i + n : i)];
  }
  const std::vector<std::size_t>* matches(const py::handle& key) const {
    std::string bytes;
    if (!keyBytes(key, bytes)) return nullptr;
    const auto found = byName_.find(bytes);
    return found == byName_.end() ? nullptr : &found->second;
  }

  StatePtr file_;
  py::list subcases_;
  py::list unlisted_;  // subcases after the listed ones, in file order
  // Table positions of each subcase name; the header allows a name twice.
  std::unordered_map<std::string, std::vector<std::size_t>> byName_;
};

// The bytes of data to read from memory: bytes as they are (immutable, so
// the Reader may keep reading them), any other buffer copied into bytes, a
// file object's remaining content.
py::object memorySource(const py::handle& source) {
  if (PyBytes_Check(source.ptr())) return py::reinterpret_borrow<py::object>(source);
  if (PyObject_CheckBuffer(source.ptr())) {
    PyObject* copy = PyBytes_FromObject(source.ptr());
    if (!copy) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(copy);
  }
  if (py::hasattr(source, "read") && !PyUnicode_Check(source.ptr())) {
    const py::object data = source.attr("read")();
    if (!PyBytes_Check(data.ptr())) {
      throw py::type_error("kts_io.read needs a file object opened in binary mode; read() gave " +
                           std::string(py::str(py::type::of(data).attr("__name__"))));
    }
    return data;
  }
  throw py::type_error("data must be bytes, a buffer or a binary file object, not " +
                       std::string(py::str(py::type::of(source).attr("__name__"))));
}

// The reader quotes names byte by byte, each byte outside printable ASCII
// as \xHH. Python shows text: escaped bytes that form UTF-8 become their
// characters again, while control characters, quotes, backslashes and bytes
// that are no UTF-8 stay escaped.
std::string readable(const std::string& text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      const int byte = std::stoi(text.substr(i + 2, 2), nullptr, 16);
      if (byte >= 0x80) {
        raw += char(byte);
        i += 3;
        continue;
      }
    }
    raw += text[i];
  }
  PyObject* decoded = PyUnicode_DecodeUTF8(raw.data(), py::ssize_t(raw.size()), "backslashreplace");
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded).cast<std::string>();
}

// --- Damaged files and unlisted subcases: the warnings of kts_io.read.

// KtsDamageWarning: a subcase or bytes that salvaging skipped.
// KtsUnlistedWarning: subcases after the listed ones (no damage).
// Made once when the module is loaded and never released: the module holds
// them too, and a static py::object would be released after the interpreter.
PyObject* damageWarning = nullptr;
PyObject* unlistedWarning = nullptr;

// Level 2: the caller of kts_io.read, the Python function over this one.
void warn(PyObject* category, const std::string& text) {
  if (PyErr_WarnEx(category, readable(text).c_str(), 2) != 0) throw py::error_already_set();
}

// One warning per problem, and one naming the unlisted subcases.
void warnAboutFile(const kts::Reader& reader, const std::string& label) {
  for (const kts::Problem& p : reader.problems()) {
    warn(damageWarning,
         label + ": " + p.describe() + (p.subcase ? "; the subcase is skipped" : ""));
  }
  const std::vector<kts::Subcase>& unlisted = reader.unlistedSubcases();
  if (unlisted.empty()) return;
  warn(unlistedWarning, label + ": " + std::to_string(unlisted.size()) + " unlisted subcase" +
                            (unlisted.size() == 1 ? "" : "s") +
                            " not in the header's subcase table, from offset " +
                            std::to_string(unlisted.front().offset) +
                            ": see File.unlisted_subcases");
}

py::object read(const py::object& source, bool strict, bool data) {
  const kts::ReadMode mode = strict ? kts::ReadMode::Strict : kts::ReadMode::Salvage;
  auto state = std::make_shared<FileState>();
  auto file = std::make_shared<OpenFile>();
  bool opened = false;
  if (data) {
    file->data = memorySource(source);
    state->path = py::none();
    state->label = "data in memory";
    opened = file->reader.openMemory(PyBytes_AS_STRING(file->data.ptr()),
                                     std::size_t(PyBytes_GET_SIZE(file->data.ptr())), mode);
  } else {
    const std::string name = fsPath(source);
    state->path = source;
    state->label = py::str(py::module_::import("os").attr("fsdecode")(source));
    // A missing or unreadable file raises the OSError subclass for its errno
    // (FileNotFoundError, PermissionError, ...).
    std::FILE* probe = std::fopen(name.c_str(), "rb");
    if (!probe) raiseErrno(errno, source);
    std::fclose(probe);
    {
      // Mapping the file and reading its records touches no Python object.
      py::gil_scoped_release release;
      opened = file->reader.open(name, mode);
    }
  }
  if (!opened) {
    const kts::ReadError& error = file->reader.error();
    if (error.kind == kts::ReadError::Kind::Io) raiseOSError(EIO, error.message.c_str(), source);
    throw py::value_error(readable(state->label + ": not a sound KTS file: " + error.describe()));
  }
  warnAboutFile(file->reader, state->label);
  state->open = std::move(file);
  return py::cast(PyFile(std::move(state)));
}

}  // namespace

const char* dtypeCode(qsn::kts::ValueType type) {
  switch (type) {
    case kts::ValueType::Float64: return "<f8";
    case kts::ValueType::Float32: return "<f4";
    case kts::ValueType::UInt8: return "|u1";
    case kts::ValueType::Int16: return "<i2";
    case kts::ValueType::Int32: return "<i4";
  }
  return "<f8";
}


void bindReader(py::module_& module) {
  bindMapping<SubcaseNode>(module,
                           "One subcase: maps datatype names to Datatype objects. A subcase "
                           "that was never written is empty.")
      .def_property_readonly(
          "written", [](const Mapping<SubcaseNode>& m) { return m.node().written; },
          "False when the file holds no data for the subcase (its slot is 0).")
      .def_property_readonly(
          "damaged", [](const Mapping<SubcaseNode>& m) { return m.node().damaged; },
          "True when the subcase was damaged and skipped (it is empty).")
      .def_property_readonly(
          "offset",
          [](const Mapping<SubcaseNode>& m) -> py::object {
            if (!m.node().written) return py::none();
            return py::int_(m.node().offset);
          },
          "Where the subcase's data begins in the file; None when never written.");

  bindMapping<DatatypeNode>(module, "One datatype: maps request names to Request objects.");
  bindMapping<RequestNode>(module,
                           "One request: maps component names to read-only NumPy arrays "
                           "over the file's values.");

  py::class_<SeriesIterator>(module, "SeriesIterator",
                             "Iterator of File.series(): (subcase, datatype, request, "
                             "component, array) tuples.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &SeriesIterator::next);

  py::class_<PyFile>(module, "File",
                     "A KTS file opened by kts_io.read: maps subcase names to Subcase objects.\n\n"
                     "file['Load'] takes a subcase by name, file[0] by position; keys(), len(),\n"
                     "'in' and iteration go over the names in table order. A name the header\n"
                     "holds twice raises KeyError naming the matching positions.\n\n"
                     "A File is a context manager: close() (or the end of the with block)\n"
                     "releases it, and reading it or anything taken from it afterwards raises\n"
                     "ValueError. Arrays handed out before are not copied: each keeps the\n"
                     "file's memory mapping (or the bytes read from memory) alive until it is\n"
                     "freed, so they stay valid after close().")
      .def_property_readonly("subcases", &PyFile::subcases,
                             "The subcases of the header's table, in table order.")
      .def_property_readonly("unlisted_subcases", &PyFile::unlistedSubcases,
                             "Subcases written after the listed ones (a host that closed "
                             "more than it declared): no name, in file order.")
      .def("__getitem__", &PyFile::get, py::arg("key"),
           "The subcase at that position (int) or of that name (str or bytes).")
      .def("__contains__", &PyFile::contains, py::arg("name"))
      .def("__len__", &PyFile::size)
      .def("__iter__", [](const PyFile& f) { return py::iter(f.keys()); })
      .def("keys", &PyFile::keys, "The subcase names, in table order.")
      .def("values", &PyFile::subcases, "The subcases, in table order.")
      .def("items", &PyFile::items, "(name, subcase) pairs, in table order.")
      .def("get", &PyFile::getOr, py::arg("key"), py::arg("default") = py::none(),
           "The subcase of that name or position, or default when there is none.")
      .def("series", &PyFile::series,
           "Iterates (subcase, datatype, request, component, array) over every series\n"
           "of the file, in file order; the names are str, the array a read-only view.")

      .def("close", &PyFile::close,
           "Releases the file; later calls do nothing. Arrays taken before stay valid.")
      .def_property_readonly("closed", &PyFile::closed, "True after close().")
      .def("__enter__", [](py::object self) { return self; }, "Returns the File itself.")
      .def("__exit__", [](PyFile& self, const py::args&) { self.close(); },
           "Closes the File, also when the block ends by an exception.")
      .def_property_readonly("version", &PyFile::version, "The format version, '10.01'.")
      .def_property_readonly("path", &PyFile::path,
                             "The path as given to kts_io.read; None for data read from memory.")
      .def("__repr__", &PyFile::repr);
  py::module_::import("collections.abc").attr("Mapping").attr("register")(
      module.attr("File"));

  damageWarning = PyErr_NewExceptionWithDoc(
      "kts_io.KtsDamageWarning", "A damaged part of a KTS file that kts_io.read skipped.",
      PyExc_UserWarning, nullptr);
  unlistedWarning = PyErr_NewExceptionWithDoc(
      "kts_io.KtsUnlistedWarning",
      "A KTS file holds subcases after the listed ones (File.unlisted_subcases).",
      PyExc_UserWarning, nullptr);
  if (!damageWarning || !unlistedWarning) throw py::error_already_set();
  module.attr("KtsDamageWarning") = py::handle(damageWarning);
  module.attr("KtsUnlistedWarning") = py::handle(unlistedWarning);
  // kts_io.read (kts_io/_api.py) tells paths from data; the help is there.
  module.def("read", &read, py::arg("source"), py::arg("strict") = false, py::arg("data") = false,
             "kts_io.read: source is a path, or with data=True the file's content.");
}

}  // namespace kts_python
