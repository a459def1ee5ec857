// A KTS file as HDF5, for h5py, MATLAB, ParaView:
//
//   /                          attributes kts_version "10.01", source "IN"
//   /Load                      a group per listed subcase, attributes
//                              index (its position in the table), name
//   /Load/Displacement         a group per datatype
//   /Load/Displacement/Node 1  a group per request
//   /Load/Displacement/Node 1/X  a 1-D float64 dataset per component
//   /unlisted 1                with --unlisted, a group per subcase after the
//                              header's table, attribute offset
//
// A damaged subcase, skipped by the reader, keeps its group, empty like that of a subcase never written.
// A selection keeps the groups of the subcases it names (--subcase; all
// without it), and in them the groups on the way to the series it selects:
// a datatype or request left with nothing selected is left out, unless no
// option narrowed what lies below it.
// Link names keep each name's bytes, but "%" is written "%25", "/" "%2F" and
// a zero byte "%00"; the name "." becomes "%2E" and the empty name "%" (a
// bare "%" stands for nothing else). A name met again at its level gets
// " (2)", " (3)", ...; the subcase's `name` attribute holds it unchanged.
// Groups track the creation order of their links, which is file order.
#include <hdf5.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "kts_io/Reader.h"
#include "convert/hdf5_export.h"
#include "convert/hdf5_verify.h"
#include "common/streams.h"
#include "common/utf8.h"

namespace kts_tool {

namespace {

using qsn::kts::Component;
using qsn::kts::Reader;
using qsn::kts::Subcase;

// Values converted and written per H5Dwrite: 1 MiB of doubles.
constexpr uint64_t kSlabValues = uint64_t(1) << 17;
// Chunks of compressed datasets: 256 KiB of doubles.
constexpr hsize_t kChunkValues = hsize_t(1) << 15;
constexpr unsigned kDeflateLevel = 4;

// An HDF5 identifier closed with the closer of its kind.
class Id {
 public:
  Id(hid_t id, herr_t (*closer)(hid_t)) : id_(id), closer_(closer) {}
  ~Id() {
    if (id_ >= 0) closer_(id_);
  }
  Id(Id&& other) noexcept : id_(other.id_), closer_(other.closer_) { other.id_ = -1; }
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  Id& operator=(Id&&) = delete;
  bool ok() const { return id_ >= 0; }
  operator hid_t() const { return id_; }
  // Closes now; false when closing failed (for the file: the final flush).
  bool close() {
    const herr_t result = id_ >= 0 ? closer_(id_) : -1;
    id_ = -1;
    return result >= 0;
  }

 private:
  hid_t id_;
  herr_t (*closer_)(hid_t);
};

std::string hdf5LinkName(std::string_view name) {
  if (name.empty()) return "%";
  if (name == ".") return "%2E";
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c == '%') {
      out += "%25";
    } else if (c == '/') {
      out += "%2F";
    } else if (c == '\0') {
      out += "%00";
    } else {
      out += c;
    }
  }
  return out;
}

// The link names taken at one level: a name met again gets " (2)", " (3)",
// ... whichever is free first.
class LinkNames {
 public:
  std::string claim(std::string_view name) {
    const std::string base = hdf5LinkName(name);
    std::string link = base;
    for (int k = 2; !taken_.insert(link).second; ++k) link = base + " (" + std::to_string(k) + ")";
    return link;
  }

 private:
  std::set<std::string> taken_;
};

class Hdf5Export {
 public:
  explicit Hdf5Export(const ExportRequest<Hdf5Settings>& request)
      : path_(request.output.file->path()), request_(request) {}

  bool write() {
    const Reader& reader = request_.reader;
    const TableFilter& filter = request_.filter;
    errno = 0;
    Id fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
    if (!fcpl.ok() ||
        H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED) < 0) {
      return fail("cannot set up the file");
    }
    Id file(H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT), H5Fclose);
    if (!file.ok()) return fail("cannot create the file");
    const std::string source = std::filesystem::u8path(request_.input).filename().u8string();
    if (!text(file, "kts_version", reader.version()) || !text(file, "source", source)) {
      return false;
    }
    LinkNames links;
    const auto& subcases = reader.subcases();
    for (std::size_t k = 0; k < subcases.size(); ++k) {
      if (!keepsSubcase(reader, filter, subcases[k])) continue;
      if (!subcase(file, links.claim(subcases[k].name), subcases[k], k)) return false;
    }
    if (filter.unlisted) {
      for (const Subcase& s : reader.unlistedSubcases()) {
        if (!keepsSubcase(reader, filter, s)) continue;
        if (!unlisted(file, links.claim("unlisted " + std::to_string(s.index + 1)), s)) {
          return false;
        }
      }
    }
    if (!file.close()) return fail("cannot finish the file");
    // A failed write HDF5 reported only where a result is not returned (an
    // object closed by its identifier's end) still fails the file.
    int error = 0;
    if (hdf5Failed(error)) {
      errno = error;
      return fail("cannot write");
    }
    // Read back through the library: every dataset whole, and their values
    // those written.
    Hdf5Digest found;
    std::string unread;
    if (!verifyHdf5(path_, unread, &found)) return fail(unread);
    if (!(found == digest_)) return fail("the file written does not read back as written");
    return true;
  }

  const std::string& failure() const { return failure_; }

 private:
  // HDF5 keeps no reason of its own for a failed write: the system's is
  // errno, which write() clears before it starts.
  bool fail(const std::string& what) {
    int error = errno;
    if (error == 0) hdf5Failed(error);
    // The system's reason alone where there is one: "cannot write: No
    // space left on device".
    if (failure_.empty()) {
      failure_ = error != 0 ? "cannot write: " + std::string(std::strerror(error)) : what;
    }
    return false;
  }

  // Link names of valid UTF-8 are marked as such; others stay bytes.
  Id linkProperties(std::string_view name) {
    Id lcpl(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
    if (lcpl.ok()) {
      H5Pset_char_encoding(lcpl, isUtf8(name) ? H5T_CSET_UTF8 : H5T_CSET_ASCII);
      H5Pset_create_intermediate_group(lcpl, 0);
    }
    return lcpl;
  }

  Id group(hid_t parent, const std::string& link) {
    Id lcpl = linkProperties(link);
    Id gcpl(H5Pcreate(H5P_GROUP_CREATE), H5Pclose);
    if (gcpl.ok()) {
      H5Pset_link_creation_order(gcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    }
    Id g(H5Gcreate2(parent, link.c_str(), lcpl, gcpl, H5P_DEFAULT), H5Gclose);
    if (!g.ok()) fail("cannot create the group " + kts_tool::quoted(link));
    return g;
  }

  // A variable-length string attribute. A zero byte ends its text.
  bool text(hid_t object, const char* name, std::string_view value) {
    Id type(H5Tcopy(H5T_C_S1), H5Tclose);
    Id space(H5Screate(H5S_SCALAR), H5Sclose);
    if (!type.ok() || !space.ok() || H5Tset_size(type, H5T_VARIABLE) < 0 ||
        H5Tset_cset(type, isUtf8(value) ? H5T_CSET_UTF8 : H5T_CSET_ASCII) < 0) {
      return fail(std::string("cannot write the attribute ") + name);
    }
    const std::string copy(value);
    const char* data = copy.c_str();
    Id attribute(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!attribute.ok() || H5Awrite(attribute, type, &data) < 0) {
      return fail(std::string("cannot write the attribute ") + name);
    }
    return true;
  }

  template <class T>
  bool number(hid_t object, const char* name, hid_t fileType, hid_t memoryType, T value) {
    Id space(H5Screate(H5S_SCALAR), H5Sclose);
    Id attribute(H5Acreate2(object, name, fileType, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!space.ok() || !attribute.ok() || H5Awrite(attribute, memoryType, &value) < 0) {
      return fail(std::string("cannot write the attribute ") + name);
    }
    return true;
  }

  bool subcase(hid_t file, const std::string& link, const Subcase& s, std::size_t index) {
    Id g = group(file, link);
    if (!g.ok() || !number(g, "index", H5T_STD_I64LE, H5T_NATIVE_INT64, int64_t(index)) ||
        !text(g, "name", s.name)) {
      return false;
    }
    return contents(g, link, s);
  }

  bool unlisted(hid_t file, const std::string& link, const Subcase& s) {
    Id g = group(file, link);
    return g.ok() && number(g, "offset", H5T_STD_U64LE, H5T_NATIVE_UINT64, uint64_t(s.offset)) &&
           contents(g, link, s);
  }

  // Whether the selection keeps anything of a request, and of a datatype.
  // A level below which no option narrowed keeps its group even when empty.
  bool keeps(const qsn::kts::Request& r) const {
    const TableFilter& filter = request_.filter;
    if (!keepsRequest(filter, r.name)) return false;
    if (filter.components.empty()) return true;
    return std::any_of(r.components.begin(), r.components.end(),
                       [&](const Component& c) { return keepsComponent(filter, c.name); });
  }
  bool keeps(const qsn::kts::Datatype& d) const {
    const TableFilter& filter = request_.filter;
    if (!keepsDatatype(filter, d.name)) return false;
    if (filter.requests.empty() && filter.components.empty()) return true;
    return std::any_of(d.requests.begin(), d.requests.end(),
                       [&](const qsn::kts::Request& r) { return keeps(r); });
  }

  // `where` is the subcase group's path, for the digest of what is written.
  bool contents(hid_t subcaseGroup, const std::string& where, const Subcase& s) {
    LinkNames datatypes;
    for (const qsn::kts::Datatype& d : s.datatypes) {
      if (!keeps(d)) continue;
      const std::string datatypeLink = datatypes.claim(d.name);
      Id dg = group(subcaseGroup, datatypeLink);
      if (!dg.ok()) return false;
      LinkNames requests;
      for (const qsn::kts::Request& r : d.requests) {
        if (!keeps(r)) continue;
        const std::string requestLink = requests.claim(r.name);
        Id rg = group(dg, requestLink);
        if (!rg.ok()) return false;
        LinkNames components;
        for (const Component& c : r.components) {
          if (!keepsComponent(request_.filter, c.name)) continue;
          const std::string link = components.claim(c.name);
          digest_.begin(where + "/" + datatypeLink + "/" + requestLink + "/" + link);
          if (!dataset(rg, link, c)) return false;
          digest_.end();
        }
      }
    }
    return true;
  }

  Id datasetProperties(const Component& c) {
    Id dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    // A chunk may not exceed a fixed extent: an empty series stays contiguous.
    if (dcpl.ok() && request_.settings.compress && c.count > 0) {
      const hsize_t chunk = std::min(hsize_t(c.count), kChunkValues);
      H5Pset_chunk(dcpl, 1, &chunk);
      // Shuffling the bytes of the doubles first lets deflate find their
      // common sign and exponent bytes.
      H5Pset_shuffle(dcpl);
      H5Pset_deflate(dcpl, kDeflateLevel);
    }
    return dcpl;
  }

  // Values go out in slabs converted to doubles, so that memory stays
  // bounded whatever the series' length and value type.
  bool values(hid_t dataset, const Component& c) {
    const uint64_t count = uint64_t(c.count);
    std::vector<double> buffer(std::size_t(std::min(count, kSlabValues)));
    Id fileSpace(H5Dget_space(dataset), H5Sclose);
    for (uint64_t begin = 0; begin < count; begin += kSlabValues) {
      const hsize_t start = begin;
      const hsize_t n = std::min(kSlabValues, count - begin);
      Component slab = c;
      slab.bytes = c.bytes + begin * uint64_t(c.elementSize);
      slab.count = int32_t(n);
      slab.copyValues(buffer.data());
      Id memorySpace(H5Screate_simple(1, &n, nullptr), H5Sclose);
      if (!fileSpace.ok() || !memorySpace.ok() ||
          H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, &start, nullptr, &n, nullptr) < 0 ||
          H5Dwrite(dataset, H5T_NATIVE_DOUBLE, memorySpace, fileSpace, H5P_DEFAULT,
                   buffer.data()) < 0) {
        return false;
      }
      digest_.values(buffer.data(), n);
    }
    return true;
  }

  bool dataset(hid_t requestGroup, const std::string& link, const Component& c) {
    const hsize_t extent = hsize_t(c.count);
    Id space(H5Screate_simple(1, &extent, nullptr), H5Sclose);
    Id lcpl = linkProperties(link);
    Id dcpl = datasetProperties(c);
    Id d(H5Dcreate2(requestGroup, link.c_str(), H5T_IEEE_F64LE, space, lcpl, dcpl, H5P_DEFAULT),
         H5Dclose);
    // Closing writes what HDF5 still holds of the values: its result counts.
    if (!d.ok() || !values(d, c) || !d.close()) {
      return fail("cannot write the dataset " + kts_tool::quoted(link));
    }
    return true;
  }

  const std::string path_;
  const ExportRequest<Hdf5Settings>& request_;
  std::string failure_;
  Hdf5Digest digest_;  // of the datasets written
};

}  // namespace

ExportResult writeHdf5(const ExportRequest<Hdf5Settings>& request) {
  // Failures are reported as one line, not as HDF5's own error stack; the
  // library is shut down here (see hdf5End).
  hdf5Begin();
  Hdf5Export out(request);
  const bool written = out.write();
  hdf5End(written);
  if (!written) return {request.output.file->failure(out.failure()), ""};
  return {};
}

const ExportFormat<Hdf5Settings> kHdf5Format{ExportShape::Seekable, writeHdf5};

}  // namespace kts_tool
