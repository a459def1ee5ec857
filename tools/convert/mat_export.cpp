// A KTS file as a MAT file for MATLAB, Octave and scipy.io.loadmat, written
// with matio:
//
//   Load_1                  a struct per subcase (unlisted_1, ... with --unlisted)
//   Load_1.Displacement     a struct per datatype,
//   Load_1.Displacement.Node_1      per request,
//   Load_1.Displacement.Node_1.X    and a double column vector per component
//   kts_source              struct: file (the input's name), version, and
//                           file_utf8 (the name's UTF-8 bytes, uint8 row)
//   kts_names               a row per series: the field path, then the
//                           subcase, datatype, request and component names
//                           as the file holds them
//   kts_names_utf8          the same names as UTF-8 bytes (uint8)
//
// MAT 5: kts_names is an n x 5 cell array of char rows, kts_names_utf8 one
// of uint8 rows. A char row is UTF-16, or UTF-32 where the text holds a
// character beyond the BMP: its size then counts code points, which is how
// scipy reads it (UTF-16 would count surrogates, which scipy cannot load).
// matio writes no UTF-32, so the three text variables are written here,
// appended once matio has closed the file, after the subcases.
//
// MAT 7.3: a cell array is a dataset of HDF5 references, which Octave
// cannot read and matio writes in quadratic time (it counts the links of
// #refs# for each one). So kts_names and kts_names_utf8 are structs with the
// fields path, subcase, datatype, request and component, each an n x L
// matrix: char padded with blanks, uint8 padded with zero bytes. An empty
// array is a zero-size dataset (matio's form, a dataset of its dimensions
// marked MATLAB_empty, reads as [0 1] in Octave and h5py).
//
// Names become MATLAB identifiers (see matlabIdentifier); the original names
// stay in kts_names. A subcase is one variable, held in memory while it is
// written (MAT 5 writes a variable's size before its contents), so memory
// grows with the largest subcase, not with the file.
#include <matio.h>
#include <zlib.h>
#ifdef KTS_IO_HAVE_HDF5
#include <hdf5.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <filesystem>
#include <memory>
#include <set>

#include "kts_io/Reader.h"
#include "convert/mat_export.h"
#include "convert/mat_verify.h"
#ifdef KTS_IO_HAVE_HDF5
#include "convert/hdf5_verify.h"
#endif
#include "common/streams.h"
#include "common/utf8.h"

namespace kts_tool {

namespace {

using qsn::kts::Component;
using qsn::kts::Subcase;

// MATLAB's namelengthmax.
constexpr std::size_t kMaxIdentifier = 63;
// A MAT 5 variable holds at most 2 GiB (its sizes are 32-bit, MATLAB reads
// them as signed); a subcase beyond that needs MAT 7.3.
constexpr uint64_t kMaxMat5Variable = (uint64_t(1) << 31) - 1;
// What a field costs beyond its values in a MAT 5 struct: the element
// headers, array flags, dimensions and name of the field, and its name in
// the parent's field name table. A generous bound, so that the estimate
// errs on the safe side.
constexpr uint64_t kFieldOverhead = 128;

// Words a MATLAB identifier may not be: a field of that name could not be
// written by its path.
constexpr std::array<const char*, 20> kKeywords = {
    "break",    "case",     "catch",  "classdef", "continue", "else",   "elseif",
    "end",      "for",      "function", "global", "if",       "otherwise", "parfor",
    "persistent", "return", "spmd",   "switch",   "try",      "while"};

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// ASCII letters, digits and '_' stay; every other character (a UTF-8
// sequence, or a byte that starts none) becomes one '_'. A name that then
// begins with a digit or '_', is empty or is a keyword gets the prefix "x";
// the result is cut to 63 characters.
std::string matlabIdentifier(std::string_view name) {
  std::string out;
  forEachUtf8(
      name, [&](unsigned char c) { out += isAsciiAlnum(c) || c == '_' ? char(c) : '_'; },
      [&](std::string_view) { out += '_'; }, [&](unsigned char) { out += '_'; });
  const bool keyword = std::find_if(kKeywords.begin(), kKeywords.end(), [&](const char* k) {
                         return out == k;
                       }) != kKeywords.end();
  const bool letter = !out.empty() && isAsciiAlnum(static_cast<unsigned char>(out[0])) &&
                      !(out[0] >= '0' && out[0] <= '9');
  if (!letter || keyword) {
    out.insert(0, "x");
  }
  if (out.size() > kMaxIdentifier) out.resize(kMaxIdentifier);
  return out;
}

// The identifiers taken at one level: a name that maps to one taken before
// gets "_2", "_3", ... (whichever is free first), cut so that it stays
// within 63 characters.
class Identifiers {
 public:
  void reserve(const std::string& identifier) { taken_.insert(identifier); }
  std::string claim(std::string_view name) {
    const std::string base = matlabIdentifier(name);
    std::string id = base;
    for (int k = 2; !taken_.insert(id).second; ++k) {
      const std::string suffix = "_" + std::to_string(k);
      id = base.substr(0, kMaxIdentifier - suffix.size()) + suffix;
    }
    return id;
  }

 private:
  std::set<std::string> taken_;
};

// Text as code points: valid UTF-8 is decoded; a byte that starts no UTF-8
// sequence stands for the character of that code (Latin-1), so that no name
// is lost.
std::vector<uint32_t> codePointsOf(std::string_view text) {
  std::vector<uint32_t> out;
  forEachUtf8(
      text, [&](unsigned char c) { out.push_back(c); },
      [&](std::string_view bytes) {
        const auto b = [&](std::size_t i) { return uint32_t(uint8_t(bytes[i])); };
        uint32_t code = 0;
        if (bytes.size() == 2) code = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
        if (bytes.size() == 3) code = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        if (bytes.size() == 4) {
          code = (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
        }
        out.push_back(code);
      },
      [&](unsigned char c) { out.push_back(c); });
  return out;
}

std::vector<uint16_t> utf16Of(const std::vector<uint32_t>& codes) {
  std::vector<uint16_t> out;
  for (uint32_t code : codes) {
    if (code < 0x10000) {
      out.push_back(uint16_t(code));
    } else {
      code -= 0x10000;
      out.push_back(uint16_t(0xD800 | (code >> 10)));
      out.push_back(uint16_t(0xDC00 | (code & 0x3FF)));
    }
  }
  return out;
}

// The text's UTF-8: the name's own bytes where they are UTF-8, a Latin-1
// byte as its character.
std::string utf8Of(const std::vector<uint32_t>& codes) {
  std::string out;
  for (const uint32_t c : codes) appendUtf8(out, c);
  return out;
}

// MAT 5 elements, in the machine's byte order as matio writes the rest of
// the file: a tag (type, byte count: two 32-bit words), the bytes, padding
// to a multiple of 8. A matrix is an element of type miMATRIX holding the
// array flags, the dimensions, the name and the data.
namespace mat5 {

constexpr uint32_t kInt8 = 1, kUint8 = 2, kInt32 = 5, kUint32 = 6, kMatrix = 14,
                   kCompressed = 15, kUtf16 = 17, kUtf32 = 18;
constexpr uint32_t kCellClass = 1, kStructClass = 2, kCharClass = 4, kUint8Class = 9;

void word(std::string& out, uint32_t w) { out.append(reinterpret_cast<const char*>(&w), 4); }

void element(std::string& out, uint32_t type, const void* data, std::size_t bytes) {
  word(out, type);
  word(out, uint32_t(bytes));
  out.append(static_cast<const char*>(data), bytes);
  out.append((8 - bytes % 8) % 8, '\0');
}

// A matrix of the class, dimensions and name, `data` its elements after
// the name.
std::string matrix(uint32_t cls, std::size_t rows, std::size_t columns, std::string_view name,
                   const std::string& data) {
  std::string body;
  const uint32_t flags[2] = {cls, 0};
  element(body, kUint32, flags, sizeof flags);
  const int32_t dims[2] = {int32_t(rows), int32_t(columns)};
  element(body, kInt32, dims, sizeof dims);
  element(body, kInt8, name.data(), name.size());
  body += data;
  std::string out;
  word(out, kMatrix);
  word(out, uint32_t(body.size()));
  return out + body;
}

// A char row: UTF-16 where every character is in the BMP (what MATLAB
// writes), else UTF-32, its size in code points either way.
std::string charRow(const std::vector<uint32_t>& codes) {
  std::string data;
  if (std::all_of(codes.begin(), codes.end(), [](uint32_t c) { return c < 0x10000; })) {
    const std::vector<uint16_t> units = utf16Of(codes);
    element(data, kUtf16, units.data(), units.size() * 2);
  } else {
    element(data, kUtf32, codes.data(), codes.size() * 4);
  }
  return matrix(kCharClass, 1, codes.size(), "", data);
}

std::string uint8Row(std::string_view bytes) {
  std::string data;
  element(data, kUint8, bytes.data(), bytes.size());
  return matrix(kUint8Class, 1, bytes.size(), "", data);
}

// A 1x1 struct of (field name, matrix) pairs; names are identifiers of at
// most 63 characters.
std::string structOf(std::string_view name,
                     const std::vector<std::pair<std::string, std::string>>& fields) {
  std::size_t width = 1;
  for (const auto& f : fields) width = std::max(width, f.first.size() + 1);
  std::string data;
  // The field name length, as a small element: type and byte count in one
  // word, the value in the next.
  word(data, uint32_t(4) << 16 | kInt32);
  word(data, uint32_t(width));
  std::string names;
  for (const auto& f : fields) {
    names += f.first;
    names.append(width - f.first.size(), '\0');
  }
  element(data, kInt8, names.data(), names.size());
  for (const auto& f : fields) data += f.second;
  return matrix(kStructClass, 1, 1, name, data);
}

// The variable as it goes into the file: zlib-compressed when asked.
bool variable(const std::string& matrixElement, bool compress, std::string& out) {
  if (!compress) {
    out = matrixElement;
    return true;
  }
  uLongf size = compressBound(uLong(matrixElement.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &size,
                reinterpret_cast<const Bytef*>(matrixElement.data()), uLong(matrixElement.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return false;
  }
  out.clear();
  word(out, kCompressed);
  word(out, uint32_t(size));
  out.append(packed, 0, size);
  return true;
}

}  // namespace mat5

struct VarFree {
  void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using Var = std::unique_ptr<matvar_t, VarFree>;

// An n x L matrix of one row per text (column-major), each padded to the
// longest with `pad`: char (UTF-16 units) or uint8 (UTF-8 bytes).
template <class Unit>
Var paddedRows(const char* name, const std::vector<std::vector<Unit>>& rows, Unit pad) {
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.size());
  std::vector<Unit> data(rows.size() * width, pad);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t k = 0; k < rows[i].size(); ++k) data[i + k * rows.size()] = rows[i][k];
  }
  size_t dims[2] = {rows.size(), width};
  const bool text = sizeof(Unit) == 2;
  Unit none = 0;
  return Var(Mat_VarCreate(name, text ? MAT_C_CHAR : MAT_C_UINT8, text ? MAT_T_UTF16 : MAT_T_UINT8,
                           2, dims, data.empty() ? &none : data.data(), 0));
}

// A 1x1 struct of the given fields, which it takes over; null on failure
// (the fields are freed then too).
Var structOf(const char* name, std::vector<std::pair<std::string, Var>>& fields) {
  std::vector<const char*> names;
  for (const auto& f : fields) names.push_back(f.first.c_str());
  size_t dims[2] = {1, 1};
  Var s(Mat_VarCreateStruct(name, 2, dims, names.data(), unsigned(names.size())));
  if (s == nullptr) return nullptr;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].second == nullptr) return nullptr;
    Mat_VarSetStructFieldByIndex(s.get(), i, 0, fields[i].second.release());
  }
  return s;
}

// matio's messages, kept for the one the command reports.
std::string& matioMessage() {
  static std::string message;
  return message;
}

void keepMatioMessage(int level, char* message) {
  // Levels 1 and 2 are errors (the second ends the process in matio's own
  // logger; this one keeps it and lets the call fail).
  if (level <= 2 && message != nullptr) matioMessage() = message;
}

// The names of a series: the field path, then the subcase, datatype,
// request and component names.
using SeriesNames = std::array<std::string, 5>;
constexpr std::array<const char*, 5> kNameFields = {"path", "subcase", "datatype", "request",
                                                    "component"};

// An array matio wrote in its MAT 7.3 form of an empty one, at an HDF5 path.
struct EmptyArray {
  std::string path;
  const char* matlabClass;  // double, char or uint8
  std::size_t rows;         // of its rows x 0 (or 0 x 1 for a column)
};

#ifdef KTS_IO_HAVE_HDF5
// The MATLAB_class attribute (and for char MATLAB_int_decode, 2: UTF-16) of
// a dataset, as matio writes them.
bool matlabClass(hid_t dataset, const char* cls) {
  bool ok = false;
  const hid_t type = H5Tcopy(H5T_C_S1);
  const hid_t space = H5Screate(H5S_SCALAR);
  if (type >= 0 && space >= 0 && H5Tset_size(type, std::strlen(cls)) >= 0) {
    const hid_t a = H5Acreate2(dataset, "MATLAB_class", type, space, H5P_DEFAULT, H5P_DEFAULT);
    ok = a >= 0 && H5Awrite(a, type, cls) >= 0;
    if (a >= 0) ok = H5Aclose(a) >= 0 && ok;
  }
  if (ok && std::strcmp(cls, "char") == 0) {
    const int32_t decode = 2;
    const hid_t a =
        H5Acreate2(dataset, "MATLAB_int_decode", H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT);
    ok = a >= 0 && H5Awrite(a, H5T_NATIVE_INT32, &decode) >= 0;
    if (a >= 0) ok = H5Aclose(a) >= 0 && ok;
  }
  if (space >= 0) H5Sclose(space);
  if (type >= 0) H5Tclose(type);
  return ok;
}

// Each of `empties` again as a zero-size dataset of its class, which
// MATLAB, Octave and h5py all read as empty.
bool zeroSizeEmpties(const std::string& path, const std::vector<EmptyArray>& empties) {
  if (empties.empty()) return true;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (file < 0) return false;
  bool ok = true;
  for (const EmptyArray& e : empties) {
    if (!ok) break;
    const bool column = std::strcmp(e.matlabClass, "double") == 0;
    // HDF5 lists MATLAB's dimensions last first.
    const hsize_t dims[2] = {hsize_t(column ? 1 : 0), column ? 0 : hsize_t(e.rows)};
    const hid_t type = column ? H5T_IEEE_F64LE
                       : std::strcmp(e.matlabClass, "char") == 0 ? H5T_STD_U16LE
                                                                 : H5T_STD_U8LE;
    const hid_t space = H5Screate_simple(2, dims, nullptr);
    ok = space >= 0 && H5Ldelete(file, e.path.c_str(), H5P_DEFAULT) >= 0;
    const hid_t set = ok ? H5Dcreate2(file, e.path.c_str(), type, space, H5P_DEFAULT,
                                      H5P_DEFAULT, H5P_DEFAULT)
                         : -1;
    ok = set >= 0 && matlabClass(set, e.matlabClass);
    if (set >= 0) ok = H5Dclose(set) >= 0 && ok;
    if (space >= 0) H5Sclose(space);
  }
  return H5Fclose(file) >= 0 && ok;
}
#endif

// The tables of one subcase, next to each other in the selection.
struct SubcaseTables {
  const Subcase* subcase;
  std::vector<const Table*> tables;
};

std::vector<SubcaseTables> bySubcase(const std::vector<Table>& tables) {
  std::vector<SubcaseTables> out;
  for (const Table& t : tables) {
    if (out.empty() || out.back().subcase != t.subcase) out.push_back({t.subcase, {}});
    out.back().tables.push_back(&t);
  }
  return out;
}

std::string variableSource(const Subcase& s) {
  return s.listed ? std::string(s.name) : "unlisted " + std::to_string(s.index + 1);
}

class MatExport {
 public:
  explicit MatExport(const ExportRequest<MatSettings>& request)
      : settings_(request.settings), filter_(request.filter), input_(request.input) {
    for (const char* name : {"kts_source", "kts_names", "kts_names_utf8"}) {
      variables_.reserve(name);
    }
  }

  // Refuses, before anything is written, a subcase too large for MAT 5.
  bool fits(const std::vector<SubcaseTables>& subcases, std::string& message) const {
    if (settings_.v73) return true;
    for (const SubcaseTables& s : subcases) {
      uint64_t size = 0;
      for (const Table* t : s.tables) {
        for (const Component& c : t->request->components) {
          if (keepsComponent(filter_, c.name)) size += uint64_t(c.count) * 8 + kFieldOverhead;
        }
        size += 2 * kFieldOverhead;
      }
      if (size > kMaxMat5Variable) {
        message = subcaseLabel(*s.subcase) + ": about " + std::to_string(size >> 20) +
                  " MiB, more than a MAT 5 variable holds (2 GiB); write it with --v73";
        return false;
      }
    }
    return true;
  }

  bool write(const std::string& path, const qsn::kts::Reader& reader,
             const std::vector<SubcaseTables>& subcases) {
    const std::string header = std::string(settings_.v73 ? "MATLAB 7.3" : "MATLAB 5.0") +
                               " MAT-file, written by kts " + KTS_IO_VERSION;
    errno = 0;
    mat_ = Mat_CreateVer(path.c_str(), header.c_str(), settings_.v73 ? MAT_FT_MAT73 : MAT_FT_MAT5);
#ifdef KTS_IO_HAVE_HDF5
    if (settings_.v73) hdf5Watch();
#endif
    if (mat_ == nullptr) {
      return fail(settings_.v73 ? "cannot create the file (matio may lack MAT 7.3 support)"
                               : "cannot create the file");
    }
    for (const SubcaseTables& s : subcases) {
      const std::string id = variables_.claim(variableSource(*s.subcase));
      if (!put(subcaseStruct(id, s), id)) return false;
    }
    const std::string source = std::filesystem::u8path(input_).filename().u8string();
    if (settings_.v73 && !putTexts73(source, reader.version())) return false;
    const int closed = Mat_Close(mat_);
    mat_ = nullptr;
    if (closed != 0) return fail("cannot finish the file");
    if (!settings_.v73 && !appendTexts5(path, source, reader.version())) return false;
    // A build without HDF5's C library (no to-hdf5) leaves matio's form.
#ifdef KTS_IO_HAVE_HDF5
    if (settings_.v73 && !zeroSizeEmpties(path, empties_)) {
      return fail("cannot write the empty arrays");
    }
#endif
    return complete(path, subcases.size() + 3);
  }

  ~MatExport() {
    if (mat_ != nullptr) Mat_Close(mat_);
  }
  MatExport(const MatExport&) = delete;
  MatExport& operator=(const MatExport&) = delete;

  const std::string& failure() const { return failure_; }

 private:
  // The system's reason alone where a write left one ("cannot write: No
  // space left on device"), else what failed with matio's message.
  bool fail(const std::string& what) {
    if (failure_.empty()) {
      const int error = systemError();
      failure_ = error != 0 ? std::string("cannot write: ") + std::strerror(error) : what;
      if (error == 0 && !matioMessage().empty()) failure_ += " (" + matioMessage() + ")";
    }
    return false;
  }

  // errno as a failed write left it, or the first failure HDF5 reported.
  int systemError() const {
    int error = errno;
#ifdef KTS_IO_HAVE_HDF5
    int hdf5Error = 0;
    if (settings_.v73 && hdf5Failed(hdf5Error) && hdf5Error != 0) error = hdf5Error;
#endif
    return error;
  }

  // matio leaves failed writes unreported, so the closed file is read back
  // to its end; a failure names the system's reason where a write left one.
  bool complete(const std::string& path, std::size_t variables) {
    const int error = systemError();
    bool failed = false;
#ifdef KTS_IO_HAVE_HDF5
    int ignored = 0;
    failed = settings_.v73 && hdf5Failed(ignored);
#endif
    std::string unread;
    const bool whole = !failed && (settings_.v73 ? verifyMat73(path, unread)
                                                 : verifyMat5(path, variables, unread));
    if (whole) return true;
    errno = error;
    return fail(unread.empty() ? "cannot write" : unread);
  }

  bool put(Var var, const std::string& name) {
    if (var == nullptr) return fail("cannot build the variable " + name);
    const matio_compression compression =
        settings_.compress ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE;
    if (Mat_VarWrite(mat_, var.get(), compression) != 0) {
      return fail("cannot write the variable " + name);
    }
    return true;
  }

  Var column(const std::string& path, const Component& c) {
    values_.emplace_back(c.values());
    std::vector<double>& v = values_.back();
    if (v.empty() && settings_.v73) empties_.push_back({hdf5Path(path), "double", 0});
    size_t dims[2] = {v.size(), 1};
    double none = 0;
    // The values stay ours until the subcase is written.
    return Var(Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                             v.empty() ? &none : v.data(), v.empty() ? 0 : MAT_F_DONT_COPY_DATA));
  }

  // A field path (Load_1.Displacement) as the HDF5 path of MAT 7.3
  // (/Load_1/Displacement); identifiers hold no '.'.
  static std::string hdf5Path(std::string path) {
    std::replace(path.begin(), path.end(), '.', '/');
    return "/" + path;
  }

  // The struct of one request: a column per component the filter keeps.
  Var requestStruct(const std::string& path, const Table& t) {
    Identifiers componentIds;
    std::vector<std::pair<std::string, Var>> components;
    for (const Component& c : t.request->components) {
      if (!keepsComponent(filter_, c.name)) continue;
      const std::string id = componentIds.claim(c.name);
      components.emplace_back(id, column(path + "." + id, c));
      names_.push_back({path + "." + id, std::string(t.subcase->name),
                        std::string(t.datatype->name), std::string(t.request->name),
                        std::string(c.name)});
    }
    return structOf(nullptr, components);
  }

  // A subcase's tables come grouped by datatype, in file order.
  Var subcaseStruct(const std::string& id, const SubcaseTables& s) {
    values_.clear();
    Identifiers datatypeIds;
    std::vector<std::pair<std::string, Var>> datatypes;
    for (std::size_t k = 0; k < s.tables.size();) {
      const qsn::kts::Datatype* datatype = s.tables[k]->datatype;
      const std::string datatypeId = datatypeIds.claim(datatype->name);
      Identifiers requestIds;
      std::vector<std::pair<std::string, Var>> requests;
      for (; k < s.tables.size() && s.tables[k]->datatype == datatype; ++k) {
        const std::string requestId = requestIds.claim(s.tables[k]->request->name);
        const std::string path = id + "." + datatypeId + "." + requestId;
        requests.emplace_back(requestId, requestStruct(path, *s.tables[k]));
      }
      datatypes.emplace_back(datatypeId, structOf(nullptr, requests));
    }
    return structOf(id.c_str(), datatypes);
  }

  // MAT 5's kts_source, kts_names and kts_names_utf8, appended to the
  // closed file.
  bool appendTexts5(const std::string& path, const std::string& source,
                    std::string_view version) {
    const std::vector<uint32_t> file = codePointsOf(source);
    std::vector<std::pair<std::string, std::string>> fields = {
        {"file", mat5::charRow(file)},
        {"version", mat5::charRow(codePointsOf(version))},
        {"file_utf8", mat5::uint8Row(utf8Of(file))}};
    std::string names, bytes;
    // Column-major: cell (row, column) at row + column * rows.
    for (std::size_t column = 0; column < kNameFields.size(); ++column) {
      for (const SeriesNames& n : names_) {
        const std::vector<uint32_t> codes = codePointsOf(n[column]);
        names += mat5::charRow(codes);
        bytes += mat5::uint8Row(utf8Of(codes));
      }
    }
    const std::array<std::pair<const char*, std::string>, 3> variables = {{
        {"kts_source", mat5::structOf("kts_source", fields)},
        {"kts_names", mat5::matrix(mat5::kCellClass, names_.size(), kNameFields.size(),
                                   "kts_names", names)},
        {"kts_names_utf8", mat5::matrix(mat5::kCellClass, names_.size(), kNameFields.size(),
                                        "kts_names_utf8", bytes)},
    }};
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) return fail(std::string("cannot write: ") + std::strerror(errno));
    bool ok = true;
    std::string element;
    for (const auto& [name, matrix] : variables) {
      if (matrix.size() > kMaxMat5Variable) {
        ok = fail(std::string(name) + ": about " + std::to_string(matrix.size() >> 20) +
                  " MiB, more than a MAT 5 variable holds (2 GiB); write it with --v73");
      } else if (!mat5::variable(matrix, settings_.compress, element)) {
        ok = fail(std::string("cannot compress the variable ") + name);
      }
      if (!ok) break;
      ok = std::fwrite(element.data(), 1, element.size(), f) == element.size();
    }
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
      return failure_.empty() ? fail(std::string("cannot write: ") + std::strerror(errno)) : false;
    }
    return true;
  }

  // MAT 7.3's kts_source, and kts_names and kts_names_utf8 as structs of
  // padded matrices.
  bool putTexts73(const std::string& source, std::string_view version) {
    const std::vector<uint32_t> file = codePointsOf(source);
    std::vector<std::pair<std::string, Var>> fields;
    fields.emplace_back("file", paddedRows<uint16_t>(nullptr, {utf16Of(file)}, 0));
    fields.emplace_back("version",
                        paddedRows<uint16_t>(nullptr, {utf16Of(codePointsOf(version))}, 0));
    const std::string fileUtf8 = utf8Of(file);
    fields.emplace_back("file_utf8", paddedRows<uint8_t>(
                                         nullptr, {{fileUtf8.begin(), fileUtf8.end()}}, 0));
    if (!put(structOf("kts_source", fields), "kts_source")) return false;
    std::vector<std::pair<std::string, Var>> texts, bytes;
    for (std::size_t column = 0; column < kNameFields.size(); ++column) {
      std::vector<std::vector<uint16_t>> units;
      std::vector<std::vector<uint8_t>> utf8;
      for (const SeriesNames& n : names_) {
        const std::vector<uint32_t> codes = codePointsOf(n[column]);
        units.push_back(utf16Of(codes));
        const std::string b = utf8Of(codes);
        utf8.emplace_back(b.begin(), b.end());
      }
      texts.emplace_back(kNameFields[column], paddedRows<uint16_t>(nullptr, units, ' '));
      bytes.emplace_back(kNameFields[column], paddedRows<uint8_t>(nullptr, utf8, 0));
      const auto noteEmpty = [&](const Var& v, const char* variable, const char* cls) {
        if (v != nullptr && v->dims[1] == 0) {
          empties_.push_back({std::string("/") + variable + "/" + kNameFields[column], cls,
                              names_.size()});
        }
      };
      noteEmpty(texts.back().second, "kts_names", "char");
      noteEmpty(bytes.back().second, "kts_names_utf8", "uint8");
    }
    return put(structOf("kts_names", texts), "kts_names") &&
           put(structOf("kts_names_utf8", bytes), "kts_names_utf8");
  }

  const MatSettings& settings_;
  const TableFilter& filter_;
  const std::string& input_;  // the KTS file, whose name kts_source holds
  mat_t* mat_ = nullptr;
  Identifiers variables_;
  std::vector<SeriesNames> names_;
  std::vector<EmptyArray> empties_;  // MAT 7.3
  std::vector<std::vector<double>> values_;  // of the subcase being written
  std::string failure_;
};

}  // namespace

std::string matTooLarge(const ExportRequest<MatSettings>& request) {
  std::string message;
  MatExport(request).fits(bySubcase(request.tables), message);
  return message;
}

ExportResult writeMat(const ExportRequest<MatSettings>& request) {
#ifdef KTS_IO_HAVE_HDF5
  // MAT 7.3 is HDF5: its error stack kept from the user, its shutdown the
  // tool's (see hdf5Begin). Before matio's first call, which starts HDF5.
  if (request.settings.v73) hdf5Begin();
#endif
  Mat_LogInitFunc("kts", keepMatioMessage);
  bool written = false;
  std::string failure;
  {
    MatExport out(request);
    written = out.write(request.output.file->path(), request.reader, bySubcase(request.tables));
    if (!written) failure = out.failure();
  }
#ifdef KTS_IO_HAVE_HDF5
  if (request.settings.v73) hdf5End(written);
#endif
  if (!written) return {request.output.file->failure(failure), ""};
  return {};
}

const ExportFormat<MatSettings> kMatFormat{ExportShape::Seekable, writeMat, matTooLarge};

}  // namespace kts_tool
