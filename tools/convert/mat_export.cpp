// A KTS file as a MAT file for MATLAB, Octave and scipy.io.loadmat, written
// with matio:
//
//   Load_1                  a struct per subcase (unlisted_1, ... with --unlisted)
//   Load_1.Displacement     a struct per datatype,
//   Load_1.Displacement.Node_1      per request,
//   Load_1.Displacement.Node_1.X    and a double column vector per component
//   kts_names               cell array, a row per series: the field path,
//                           then the subcase, datatype, request and
//                           component names as the file holds them
//   kts_source              struct: file (the input's name), version
//
// Names become MATLAB identifiers (see matlabIdentifier); the original names
// stay in kts_names. A subcase is one variable, held in memory while it is
// written (MAT 5 writes a variable's size before its contents), so memory
// grows with the largest subcase, not with the file.
#include <matio.h>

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

// Text as a MATLAB char row: UTF-16 code units. Valid UTF-8 is decoded; a
// byte that starts no UTF-8 sequence stands for the character of that code
// (Latin-1), so that no name is lost.
std::vector<uint16_t> utf16Of(std::string_view text) {
  std::vector<uint16_t> out;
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
        if (code < 0x10000) {
          out.push_back(uint16_t(code));
        } else {
          code -= 0x10000;
          out.push_back(uint16_t(0xD800 | (code >> 10)));
          out.push_back(uint16_t(0xDC00 | (code & 0x3FF)));
        }
      },
      [&](unsigned char c) { out.push_back(c); });
  return out;
}

struct VarFree {
  void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using Var = std::unique_ptr<matvar_t, VarFree>;

Var charRow(std::string_view text) {
  std::vector<uint16_t> units = utf16Of(text);
  size_t dims[2] = {1, units.size()};
  uint16_t none = 0;
  return Var(Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UTF16, 2, dims,
                           units.empty() ? &none : units.data(), 0));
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

struct SeriesNames {
  std::string path;
  std::string subcase, datatype, request, component;
};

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
  MatExport(const MatSettings& settings, const TableFilter& filter)
      : settings_(settings), filter_(filter) {
    variables_.reserve("kts_names");
    variables_.reserve("kts_source");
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
    const std::string source = std::filesystem::u8path(settings_.input).filename().u8string();
    std::vector<std::pair<std::string, Var>> fields;
    fields.emplace_back("file", charRow(source));
    fields.emplace_back("version", charRow(reader.version()));
    if (!put(structOf("kts_source", fields), "kts_source")) return false;
    for (const SubcaseTables& s : subcases) {
      const std::string id = variables_.claim(variableSource(*s.subcase));
      if (!put(subcaseStruct(id, s), id)) return false;
    }
    if (!put(namesCell(), "kts_names")) return false;
    const int closed = Mat_Close(mat_);
    mat_ = nullptr;
    if (closed != 0) return fail("cannot finish the file");
    return complete(path, subcases.size() + 2);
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

  Var column(const Component& c) {
    values_.emplace_back(c.values());
    std::vector<double>& v = values_.back();
    size_t dims[2] = {v.size(), 1};
    double none = 0;
    // The values stay ours until the subcase is written.
    return Var(Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                             v.empty() ? &none : v.data(), v.empty() ? 0 : MAT_F_DONT_COPY_DATA));
  }

  // The struct of one request: a column per component the filter keeps.
  Var requestStruct(const std::string& path, const Table& t) {
    Identifiers componentIds;
    std::vector<std::pair<std::string, Var>> components;
    for (const Component& c : t.request->components) {
      if (!keepsComponent(filter_, c.name)) continue;
      const std::string id = componentIds.claim(c.name);
      components.emplace_back(id, column(c));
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

  Var namesCell() {
    size_t dims[2] = {names_.size(), 5};
    std::vector<matvar_t*> cells(names_.size() * 5, nullptr);
    // Column-major: cell (row, column) at row + column * rows.
    for (std::size_t row = 0; row < names_.size(); ++row) {
      const SeriesNames& n = names_[row];
      const std::array<const std::string*, 5> texts = {&n.path, &n.subcase, &n.datatype,
                                                       &n.request, &n.component};
      for (std::size_t column = 0; column < 5; ++column) {
        cells[row + column * names_.size()] = charRow(*texts[column]).release();
      }
    }
    matvar_t* none = nullptr;
    Var cell(Mat_VarCreate("kts_names", MAT_C_CELL, MAT_T_CELL, 2, dims,
                           cells.empty() ? &none : cells.data(), 0));
    if (cell == nullptr) {
      for (matvar_t* c : cells) Mat_VarFree(c);
    }
    return cell;
  }

  const MatSettings& settings_;
  const TableFilter& filter_;
  mat_t* mat_ = nullptr;
  Identifiers variables_;
  std::vector<SeriesNames> names_;
  std::vector<std::vector<double>> values_;  // of the subcase being written
  std::string failure_;
};

}  // namespace

std::string matTooLarge(const std::vector<Table>& tables, const MatSettings& settings,
                        const TableFilter& filter) {
  std::string message;
  MatExport(settings, filter).fits(bySubcase(tables), message);
  return message;
}

bool writeMat(const qsn::kts::Reader& reader, const std::vector<Table>& tables,
              const MatSettings& settings, const TableFilter& filter, const std::string& path,
              std::string& failure) {
#ifdef KTS_IO_HAVE_HDF5
  // MAT 7.3 is HDF5: its error stack kept from the user, its shutdown the
  // tool's (see hdf5Begin). Before matio's first call, which starts HDF5.
  if (settings.v73) hdf5Begin();
#endif
  Mat_LogInitFunc("kts", keepMatioMessage);
  bool written = false;
  {
    MatExport out(settings, filter);
    written = out.write(path, reader, bySubcase(tables));
    if (!written) failure = out.failure();
  }
#ifdef KTS_IO_HAVE_HDF5
  if (settings.v73) hdf5End(written);
#endif
  return written;
}

}  // namespace kts_tool
