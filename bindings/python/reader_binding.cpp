// kts_io.read: a KTS file as nested read-only mappings of NumPy arrays.
//
// The file stays memory-mapped by the Reader; every array is a read-only
// view of its data block in the mapping, with the values in the file's
// little-endian element type. Data blocks follow counted names, so they sit
// at any address: NumPy marks such arrays unaligned and handles them in all
// of its own operations; code that needs aligned memory copies first
// (numpy.require(a, requirements="A")). Each array keeps the mapping alive
// through its base, so arrays outlive the objects they came from.
#include <pybind11/numpy.h>

#include <cerrno>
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
  py::object path;  // as given, for messages
};
using FilePtr = std::shared_ptr<const OpenFile>;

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

const char* dtypeCode(kts::ValueType type) {
  switch (type) {
    case kts::ValueType::Float64: return "<f8";
    case kts::ValueType::Float32: return "<f4";
    case kts::ValueType::UInt8: return "|u1";
    case kts::ValueType::Int16: return "<i2";
    case kts::ValueType::Int32: return "<i4";
  }
  return "<f8";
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
// kept; arrays are made on every access (they are cheap views).
template <class Node>
class Mapping {
 public:
  using Data = typename Node::Data;
  Mapping(FilePtr file, const Data* data) : file_(std::move(file)), node_(data) {}

  const Data& node() const { return *node_; }
  py::str name() const { return nameText(node_->name); }
  std::size_t size() const { return Node::children(*node_).size(); }

  py::list keys() const {
    py::list keys;
    for (const auto& child : Node::children(*node_)) keys.append(nameText(child.name));
    return keys;
  }
  py::list values() {
    py::list values;
    for (std::size_t i = 0; i < size(); ++i) values.append(child(i));
    return values;
  }
  py::list items() {
    py::list items;
    const auto& children = Node::children(*node_);
    for (std::size_t i = 0; i < children.size(); ++i) {
      items.append(py::make_tuple(nameText(children[i].name), child(i)));
    }
    return items;
  }

  bool contains(const py::handle& key) { return find(key) >= 0; }

  py::object get(const py::handle& key) {
    const long i = find(key);
    if (i < 0) {
      PyErr_SetObject(PyExc_KeyError, key.ptr());
      throw py::error_already_set();
    }
    return child(std::size_t(i));
  }
  py::object getOr(const py::handle& key, const py::object& fallback) {
    const long i = find(key);
    return i < 0 ? fallback : child(std::size_t(i));
  }

  std::string repr() const {
    std::string text = "<kts_io." + std::string(Node::typeName) + " " +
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
    std::string bytes;
    if (!keyBytes(key, bytes)) return -1;
    if (!indexed_) {
      const auto& children = Node::children(*node_);
      for (std::size_t i = 0; i < children.size(); ++i) index_.emplace(children[i].name, i);
      indexed_ = true;
    }
    const auto found = index_.find(std::string_view(bytes));
    return found == index_.end() ? -1 : long(found->second);
  }

  py::object child(std::size_t i) {
    const auto& children = Node::children(*node_);
    if (!Node::cachesChildren) return Node::makeChild(file_, children[i]);
    if (made_.empty()) made_.resize(children.size());
    if (!made_[i]) made_[i] = Node::makeChild(file_, children[i]);
    return made_[i];
  }

  FilePtr file_;
  const Data* node_;
  // The first child of each name, built on the first lookup.
  std::unordered_map<std::string_view, std::size_t> index_;
  bool indexed_ = false;
  std::vector<py::object> made_;
};

struct RequestNode {
  using Data = kts::Request;
  static constexpr const char* typeName = "Request";
  static constexpr bool cachesChildren = false;
  static const std::vector<kts::Component>& children(const kts::Request& r) { return r.components; }
  static std::string describe(const kts::Request& r) {
    return counted(r.components.size(), "component");
  }
  static py::object makeChild(const FilePtr& file, const kts::Component& c) {
    return componentArray(file, c);
  }
};

struct DatatypeNode {
  using Data = kts::Datatype;
  static constexpr const char* typeName = "Datatype";
  static constexpr bool cachesChildren = true;
  static const std::vector<kts::Request>& children(const kts::Datatype& d) { return d.requests; }
  static std::string describe(const kts::Datatype& d) {
    return counted(d.requests.size(), "request");
  }
  static py::object makeChild(const FilePtr& file, const kts::Request& r) {
    return py::cast(Mapping<RequestNode>(file, &r));
  }
};

struct SubcaseNode {
  using Data = kts::Subcase;
  static constexpr const char* typeName = "Subcase";
  static constexpr bool cachesChildren = true;
  static const std::vector<kts::Datatype>& children(const kts::Subcase& s) { return s.datatypes; }
  static std::string describe(const kts::Subcase& s) {
    if (!s.written) return "(not written)";
    if (s.damaged) return "(damaged, skipped)";
    return counted(s.datatypes.size(), "datatype");
  }
  static py::object makeChild(const FilePtr& file, const kts::Datatype& d) {
    return py::cast(Mapping<DatatypeNode>(file, &d));
  }
};

template <class Node>
py::class_<Mapping<Node>> bindMapping(py::module_& module, const char* doc) {
  using M = Mapping<Node>;
  py::class_<M> cls(module, Node::typeName, doc);
  cls.def_property_readonly("name", &M::name)
      .def("__getitem__", &M::get)
      .def("__contains__", &M::contains)
      .def("__len__", &M::size)
      .def("__iter__", [](const M& m) { return py::iter(m.keys()); })
      .def("keys", &M::keys)
      .def("values", &M::values)
      .def("items", &M::items)
      .def("get", &M::getOr, py::arg("key"), py::arg("default") = py::none())
      .def("__repr__", &M::repr);
  py::module_::import("collections.abc").attr("Mapping").attr("register")(cls);
  return cls;
}

class PyFile {
 public:
  explicit PyFile(FilePtr file) : file_(std::move(file)) {
    for (const kts::Subcase& s : file_->reader.subcases()) {
      subcases_.append(py::cast(Mapping<SubcaseNode>(file_, &s)));
    }
    for (const kts::Subcase& s : file_->reader.unlistedSubcases()) {
      unlisted_.append(py::cast(Mapping<SubcaseNode>(file_, &s)));
    }
  }

  py::list subcases() const { return py::list(subcases_); }
  py::list unlistedSubcases() const { return py::list(unlisted_); }
  std::string version() const { return std::string(file_->reader.version()); }
  py::object path() const { return file_->path; }
  std::string repr() const {
    const py::object path = py::module_::import("os").attr("fspath")(file_->path);
    return "<kts_io.File " + std::string(py::repr(path)) + " " +
           counted(py::len(subcases_), "subcase") + ">";
  }

 private:
  FilePtr file_;
  py::list subcases_;
  py::list unlisted_;
};

// --- Damaged files and unlisted subcases: the warnings of kts_io.read.

// KtsDamageWarning: a subcase or bytes that salvaging skipped.
// KtsUnlistedWarning: subcases after the listed ones (no damage).
// Made once when the module is loaded and never released: the module holds
// them too, and a static py::object would be released after the interpreter.
PyObject* damageWarning = nullptr;
PyObject* unlistedWarning = nullptr;

void warn(PyObject* category, const std::string& text) {
  if (PyErr_WarnEx(category, text.c_str(), 2) != 0) throw py::error_already_set();
}

// One warning per problem, and one naming the unlisted subcases.
void warnAboutFile(const kts::Reader& reader, const std::string& path) {
  for (const kts::Problem& p : reader.problems()) {
    warn(damageWarning,
         path + ": " + p.describe() + (p.subcase ? "; the subcase is skipped" : ""));
  }
  const std::vector<kts::Subcase>& unlisted = reader.unlistedSubcases();
  if (unlisted.empty()) return;
  warn(unlistedWarning, path + ": " + std::to_string(unlisted.size()) + " unlisted subcase" +
                            (unlisted.size() == 1 ? "" : "s") +
                            " not in the header's subcase table, from offset " +
                            std::to_string(unlisted.front().offset) +
                            ": see File.unlisted_subcases");
}

py::object read(const py::object& path, bool strict) {
  const std::string name = fsPath(path);
  // A missing or unreadable file raises the OSError subclass for its errno
  // (FileNotFoundError, PermissionError, ...).
  std::FILE* probe = std::fopen(name.c_str(), "rb");
  if (!probe) raiseErrno(errno, path);
  std::fclose(probe);

  auto file = std::make_shared<OpenFile>();
  file->path = path;
  if (!file->reader.open(name, strict ? kts::ReadMode::Strict : kts::ReadMode::Salvage)) {
    const kts::ReadError& error = file->reader.error();
    if (error.kind == kts::ReadError::Kind::Io) raiseOSError(EIO, error.message.c_str(), path);
    throw py::value_error(std::string(py::str(path)) + ": not a sound KTS file: " +
                          error.describe());
  }
  warnAboutFile(file->reader, std::string(py::str(path)));
  return py::cast(PyFile(std::move(file)));
}

}  // namespace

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

  py::class_<PyFile>(module, "File", "A KTS file opened by kts_io.read.")
      .def_property_readonly("subcases", &PyFile::subcases,
                             "The subcases of the header's table, in table order.")
      .def_property_readonly("unlisted_subcases", &PyFile::unlistedSubcases,
                             "Subcases written after the listed ones (a host that closed "
                             "more than it declared): no name, in file order.")
      .def_property_readonly("version", &PyFile::version)
      .def_property_readonly("path", &PyFile::path)
      .def("__repr__", &PyFile::repr);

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
  module.def("read", &read, py::arg("path"), py::arg("strict") = false,
             "Opens the KTS file at path. Raises OSError when it cannot be read and\n"
             "ValueError, with the byte offset, when its header is not sound. A damaged\n"
             "subcase is skipped (empty, .damaged True) with a KtsDamageWarning, and\n"
             "so are bytes after the last subcase; strict=True raises ValueError\n"
             "instead. Subcases after the listed ones are File.unlisted_subcases,\n"
             "announced by a KtsUnlistedWarning.");
}

}  // namespace kts_python
