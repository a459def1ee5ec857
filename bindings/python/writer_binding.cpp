// kts_io.Writer: qsn::kts::Writer for Python, with refusals as exceptions.
//
// The C++ Writer reports through bool results, prints refusals on the trace
// stream and ends the process when its file cannot be opened. Here every
// cause is told apart before the call where it can be (names, arrays, the
// file, the one-Writer rule), so that a false result left over has one
// meaning and becomes one exception.
#include <pybind11/numpy.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bindings.h"
#include "kts_io/Reader.h"
#include "kts_io/Writer.h"
#include "kts_io/kts_io.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace py = pybind11;

namespace kts_python {

namespace {

// A data block holds a 32-bit signed count.
constexpr py::ssize_t kMaxValueCount = std::numeric_limits<int32_t>::max();

// The library keeps one process-wide state: one Writer may be alive at a
// time. The module refuses a second one itself, before the library would.
bool writerAlive = false;
std::string aliveFileName;

// A name for a message, as Python shows a str: quoted, with control
// characters escaped (a NUL would end the message), long names cut.
std::string shown(const std::string& name) {
  const std::size_t limit = 60;
  const std::size_t size = std::min(name.size(), limit);
  PyObject* text = PyUnicode_DecodeUTF8(name.data(), py::ssize_t(size), "replace");
  if (!text) throw py::error_already_set();
  const std::string quoted = py::repr(py::reinterpret_steal<py::str>(text));
  return name.size() <= limit ? quoted : quoted + "...";
}

void checkName(const char* what, const std::string& name) {
  const std::string prefix = std::string(what) + " name";
  if (name.empty()) throw py::value_error(prefix + " is empty");
  if (name.size() > KTS_MAX_NAME_BYTES) {
    throw py::value_error(prefix + " is " + std::to_string(name.size()) +
                          " bytes long in UTF-8; a name holds at most 65,535 bytes");
  }
  if (name.find('\0') != std::string::npos) {
    throw py::value_error(prefix + " " + shown(name) + " contains a NUL character");
  }
}

// The values as a C-contiguous, aligned array of native float64: the array
// itself when it is one already, otherwise a converted copy. The count is
// checked first, so that a huge broadcast view is refused, not copied.
py::array float64Values(const py::handle& values) {
  const py::module_ numpy = py::module_::import("numpy");
  const py::array array = numpy.attr("asarray")(values);
  const char kind = array.dtype().kind();
  if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
    throw py::value_error("cannot write values of dtype " + std::string(py::str(array.dtype())) +
                          ": a series holds real numbers (bool, integer or float)");
  }
  if (array.size() > kMaxValueCount) {
    throw py::value_error("cannot write " + std::to_string(array.size()) +
                          " values: a series holds at most 2,147,483,647");
  }
  py::list requirements;
  requirements.append("C");
  requirements.append("A");
  return numpy.attr("require")(array, numpy.attr("float64"), requirements);
}

// Puts a fresh empty file in place of an existing regular file, with its
// permission bits and (as far as the process may) its owner and group, so
// that arrays still mapping the old one keep their values: the old inode
// stays whole until its last mapping goes. A symlink stays a link and its
// target gets the new file. Where no file can be made beside it (a read-only
// folder), and on Windows, which refuses to replace a mapped file anyway,
// the file is written in place.
void replaceWithFreshFile(const std::string& name) {
#ifndef _WIN32
  char* const resolved = ::realpath(name.c_str(), nullptr);
  const std::string target = resolved ? std::string(resolved) : name;
  std::free(resolved);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::size_t slash = target.rfind('/');
  std::string fresh = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".kts-tmp-XXXXXX";
  const int fd = ::mkstemp(&fresh[0]);
  if (fd < 0) return;
  bool made = ::fchmod(fd, st.st_mode & 07777) == 0;
  if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, uid_t(-1), st.st_gid) != 0) {
    // Not permitted: the file belongs to the writing process, as a new one would.
  }
  made = ::close(fd) == 0 && made;
  if (!made || ::rename(fresh.c_str(), target.c_str()) != 0) ::unlink(fresh.c_str());
#else
  (void)name;
#endif
}

// Creates (or truncates) the file, as the library is about to: a file that
// cannot be created would end the process there.
void ensureCreatable(const std::string& name, const py::handle& path) {
  replaceWithFreshFile(name);
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) raiseErrno(errno, path);
  std::fclose(file);
}

class PyWriter {
 public:
  explicit PyWriter(const py::object& path) : path_(path) {
    if (writerAlive) {
      throw std::runtime_error("Another Writer is already open (on " + shown(aliveFileName) +
                               "); close it before opening another");
    }
    name_ = fsPath(path);
    ensureCreatable(name_, path);
    writer_ = std::make_unique<qsn::kts::Writer>(qsString(name_));
    writerAlive = true;
    aliveFileName = name_;
  }

  // Not closed: the C++ destructor writes a pending subcase (its result is
  // lost, as for a C++ host) and closes the file.
  ~PyWriter() { release(); }

  PyWriter(const PyWriter&) = delete;
  PyWriter& operator=(const PyWriter&) = delete;

  void createSubcase(const std::string& name) {
    requireOpen();
    checkName("subcase", name);
    if (slots_ >= 0) {
      // The subcase table went out with the first subcase written: a name
      // declared now would be in no table, and its subcase in no slot.
      throw std::runtime_error("cannot declare subcase " + shown(name) + ": the file's " +
                               std::to_string(slots_) +
                               " subcases were fixed when the first one was written; declare "
                               "every subcase with create_subcase before the first close_subcase");
    }
    if (!writer_->CreateSubcase(qsString(name))) {
      throw py::value_error("subcase name " + shown(name) +
                            " refused: a repeated name is stored with a suffix \" (N)\", "
                            "and with it the name must still fit 65,535 bytes");
    }
    declaredNames_.push_back(name);
  }

  void write(const std::string& datatype, const std::string& request,
             const std::string& component, const py::handle& values) {
    requireOpen();
    checkName("datatype", datatype);
    checkName("request", request);
    checkName("component", component);
    const py::array array = float64Values(values);
    // The Writer never changes the values it is given; a view of no values
    // still needs storage, as a matrix without storage is refused.
    double none = 0.0;
    double* const data =
        array.size() ? const_cast<double*>(static_cast<const double*>(array.data())) : &none;
    qsMatrix matrix = qsMatrix::view(1, static_cast<int>(array.size()), data);
    if (!writer_->Write(qsString(datatype), qsString(request), qsString(component), matrix)) {
      throw py::value_error("write of (" + shown(datatype) + ", " + shown(request) + ", " +
                            shown(component) +
                            ") refused: a subcase holds at most 65,536 datatypes, a datatype "
                            "65,536 components, a series 2,147,483,647 values");
    }
    pending_ = true;
  }

  void closeSubcase() {
    requireOpen();
    raiseFor(finishSubcase());
  }

  // Writes the pending subcase and closes the file; a second call does
  // nothing. The Writer is released even when the write failed.
  void close() {
    if (!writer_) return;
    const Outcome outcome = finishSubcase();
    release();
    raiseFor(outcome);
  }

  // Ends the Writer after an exception in a with block: the subcases closed
  // before stay as they are, the one being written is left out. Returns its
  // position among the subcases written and the name it was declared with
  // (None beyond the declared ones), or None when none was pending.
  // The C++ Writer writes a pending subcase when it goes, so it is taken off
  // again: the file is cut back to where that subcase began and its slot of
  // the offset table set to 0, as for a subcase never written.
  py::object abandon() {
    if (!writer_) return py::none();
    if (!pending_) {
      close();
      return py::none();
    }
    const int position = written_;
    std::error_code error;
    const std::filesystem::path file(name_);
    const bool regular = std::filesystem::is_regular_file(file, error);
    const std::uintmax_t end = regular ? std::filesystem::file_size(file, error) : 0;
    release();
    if (!regular || error || !leaveOut(file, end, position)) {
      raiseOSError(EIO, "the interrupted subcase could not be taken off the file", path_);
    }
    const bool declared = std::size_t(position) < declaredNames_.size();
    return py::make_tuple(position, declared ? py::object(py::str(declaredNames_[std::size_t(position)]))
                                             : py::object(py::none()));
  }

  bool closed() const { return !writer_; }
  py::object fileName() const { return py::module_::import("os").attr("fsdecode")(py::bytes(name_)); }

  std::string repr() const {
    return "<kts_io.Writer " + std::string(py::repr(fileName())) + (writer_ ? " open>" : " closed>");
  }

 private:
  enum class Outcome { Written, NoSlot, WriteError };

  void requireOpen() const {
    if (!writer_) throw py::value_error("the Writer is closed");
  }

  // CloseSubcase, and what its false result meant. The k-th subcase written
  // takes slot k of the header's offset table, which has one slot for each
  // subcase declared when the first subcase was written.
  Outcome finishSubcase() {
    bool noSlot = false;
    if (pending_) {
      if (slots_ < 0) slots_ = int(declaredNames_.size());
      noSlot = written_ >= slots_;
      ++written_;
      pending_ = false;
    }
    if (writer_->CloseSubcase()) return Outcome::Written;
    return noSlot ? Outcome::NoSlot : Outcome::WriteError;
  }

  void raiseFor(Outcome outcome) const {
    if (outcome == Outcome::NoSlot) {
      throw std::runtime_error(
          "subcase " + std::to_string(written_) + " was written, but " +
          std::to_string(slots_) + (slots_ == 1 ? " subcase was" : " subcases were") +
          " declared when the first one was written: declare every subcase with "
          "create_subcase before the first close_subcase");
    }
    if (outcome == Outcome::WriteError) raiseOSError(EIO, "Could not write output file", path_);
  }

  // Takes the subcase written at position off the file, which ended at
  // `end` before it: its slot (the table is the last part of the header,
  // which ends where slot 0 points) becomes 0 and the file is cut at `end`.
  // A first subcase brought the header along: nothing is left then.
  static bool leaveOut(const std::filesystem::path& file, std::uintmax_t end, int position) {
    std::error_code error;
    if (end == 0) {
      std::filesystem::resize_file(file, 0, error);
      return !error;
    }
    std::uint64_t headerEnd = 0;
    std::size_t slots = 0;
    {
      qsn::kts::Reader reader;
      if (!reader.open(file.string(), qsn::kts::ReadMode::Salvage)) return false;
      slots = reader.subcases().size();
      for (const qsn::kts::Subcase& subcase : reader.subcases()) {
        if (subcase.written && (headerEnd == 0 || subcase.offset < headerEnd)) {
          headerEnd = subcase.offset;
        }
      }
    }
    if (std::size_t(position) < slots) {
      if (headerEnd < 8 * slots) return false;
      std::FILE* const out = std::fopen(file.string().c_str(), "r+b");
      if (!out) return false;
      const unsigned char zeros[8] = {};
      const long at = long(headerEnd - 8 * (slots - std::size_t(position)));
      const bool zeroed = std::fseek(out, at, SEEK_SET) == 0 &&
                          std::fwrite(zeros, 1, sizeof zeros, out) == sizeof zeros;
      if (std::fclose(out) != 0 || !zeroed) return false;
    }
    std::filesystem::resize_file(file, end, error);
    return !error;
  }

  void release() {
    if (!writer_) return;
    writer_.reset();
    writerAlive = false;
    aliveFileName.clear();
  }

  py::object path_;
  std::string name_;
  std::unique_ptr<qsn::kts::Writer> writer_;
  bool pending_ = false;  // a Write succeeded since the last CloseSubcase
  std::vector<std::string> declaredNames_;  // as given to create_subcase
  int slots_ = -1;        // offset slots in the header; -1 before it is written
  int written_ = 0;       // subcases written
};

}  // namespace

void bindWriter(py::module_& module) {
  py::class_<PyWriter>(module, "Writer",
                       "Writes one KTS file. One Writer may be open at a time in a process.\n\n"
                       "Declare every subcase with create_subcase, then for each subcase in turn\n"
                       "write its series and close it with close_subcase. The k-th subcase\n"
                       "closed with data fills the k-th declared subcase of the file.")
      .def(py::init<const py::object&>(), py::arg("path"),
           "Creates (or truncates) the file at path. Raises OSError when it cannot be\n"
           "created, RuntimeError while another Writer is open.")
      .def("create_subcase", &PyWriter::createSubcase, py::arg("name"),
           "Declares the next subcase. A repeated name is stored as 'name (2)', ...")
      .def("write", &PyWriter::write, py::arg("datatype"), py::arg("request"),
           py::arg("component"), py::arg("values"),
           "Appends the values (any shape, in C order, converted to float64) to the\n"
           "series named by the three names in the current subcase. Raises ValueError\n"
           "for an empty, over-long or NUL-holding name and for values that are not\n"
           "real numbers or more than 2,147,483,647 of them.")
      .def("close_subcase", &PyWriter::closeSubcase,
           "Writes the subcase gathered since the last close, if it holds data.\n"
           "Raises OSError when the file could not be written.")
      .def("close", &PyWriter::close,
           "Writes a pending subcase and closes the file; later calls do nothing.")
      .def("_abandon", &PyWriter::abandon,
           "Ends the Writer, leaving out the subcase being written: (position, name), or None.")
      .def_property_readonly("closed", &PyWriter::closed, "True after close().")
      .def_property_readonly("file_name", &PyWriter::fileName, "The file's path, as str.")
      .def("__enter__", [](py::object self) { return self; }, "Returns the Writer itself.")
      .def("__exit__", [](PyWriter& self, const py::args&) { self.close(); },
           "Closes the Writer, also when the block ends by an exception.")
      .def("__repr__", &PyWriter::repr);
}

}  // namespace kts_python
