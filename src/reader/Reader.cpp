// qsn::kts::Reader: opens a file, reads its header and the subcases after it
// (layout_reader.cpp), and in strict mode refuses a file with any problem.
#include "kts_io/Reader.h"

#include "reader_internal.h"

namespace qsn {
namespace kts {

using reader::Cursor;

// Turns the bytes of a file, mapped by open() or lent by openMemory(), into a header, its subcases
// and a list of problems, then answers queries about them. Both entry points reset the reader
// through close(), which empties the recorded error, since a Cursor refuses to read while one is
// set; parse() then fills header and layout. The version and the subcase names are views into the
// bytes, which must outlive their use. Queries on the contents test isOpen(), directly or through
// subcases(), and so give empty results on a closed or moved-from reader.
struct Reader::Impl {
  reader::MappedFile file;
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  ReadError error;
  reader::Header header;
  reader::Layout layout;
  bool open = false;

  // Reads the structure of [bytes, bytes + byteCount); on a fault records
  // it in `error` and leaves nothing open.
  bool parse(const void* bytes, std::size_t byteCount, ReadMode mode);
  // Leaves `error` as it is, so the reason for a failed open can still be read, and leaves the
  // mapping to the caller.
  void clear() {
    header = reader::Header();
    layout = reader::Layout();
    data = nullptr;
    size = 0;
    open = false;
  }
};

namespace {

const std::vector<Subcase> noSubcases;
const std::vector<Problem> noProblems;

}  // namespace

std::string Problem::describe() const {
  return "offset " + std::to_string(offset) + ": " + message;
}

// An Io message already begins with the path and has no offset to show.
std::string ReadError::describe() const {
  if (kind == Kind::Format) return "offset " + std::to_string(offset) + ": " + message;
  return message;
}

Reader::Reader() : impl_(new Impl) {}
Reader::~Reader() = default;
// A move leaves the source's impl_ null: isOpen() and error() test for that, and close() builds a
// fresh Impl. The Impl itself keeps its address, so the subcase pointers held by problems stay
// valid.
Reader::Reader(Reader&& other) noexcept = default;
Reader& Reader::operator=(Reader&& other) noexcept = default;

bool Reader::Impl::parse(const void* bytes, std::size_t byteCount, ReadMode mode) {
  data = static_cast<const unsigned char*>(bytes);
  size = byteCount;
  // What a Writer leaves when no subcase held data: no header, no subcases.
  if (size == 0) return open = true;
  Cursor in(data, size, error);
  if (!reader::readHeader(in, header)) {
    clear();
    return false;
  }
  reader::readLayout(data, size, header, layout);
  if (mode == ReadMode::Strict && !layout.problems.empty()) {
    // This is the first problem found, which need not have the lowest offset. Its fields are
    // copied before clear(), which destroys the list that `first` refers to.
    const Problem& first = layout.problems.front();
    error.kind = ReadError::Kind::Format;
    error.offset = first.offset;
    error.message = first.message;
    clear();
    return false;
  }
  return open = true;
}

bool Reader::open(const std::string& path, ReadMode mode) {
  close();
  std::string message;
  if (!impl_->file.open(path, message)) {
    impl_->error.kind = ReadError::Kind::Io;
    impl_->error.message = message;
    return false;
  }
  // A failed parse() has already dropped its pointer into the mapping, so the file can be unmapped
  // next; the recorded error stays.
  if (impl_->parse(impl_->file.data(), std::size_t(impl_->file.size()), mode)) return true;
  impl_->file.close();
  return false;
}

bool Reader::openMemory(const void* data, std::size_t size, ReadMode mode) {
  close();
  return impl_->parse(data, size, mode);
}

void Reader::close() {
  if (!impl_) {
    impl_.reset(new Impl);
    return;
  }
  impl_->file.close();
  impl_->clear();
  impl_->error = ReadError();
}

bool Reader::isOpen() const { return impl_ && impl_->open; }

const ReadError& Reader::error() const {
  static const ReadError none;
  return impl_ ? impl_->error : none;
}

std::string_view Reader::version() const { return isOpen() ? impl_->header.version : ""; }
uint64_t Reader::fileSize() const { return isOpen() ? impl_->size : 0; }
uint64_t Reader::headerSize() const { return isOpen() ? impl_->header.end : 0; }

const std::vector<Subcase>& Reader::subcases() const {
  return isOpen() ? impl_->header.subcases : noSubcases;
}

const std::vector<Subcase>& Reader::unlistedSubcases() const {
  return isOpen() ? impl_->layout.unlisted : noSubcases;
}

const std::vector<Problem>& Reader::problems() const {
  return isOpen() ? impl_->layout.problems : noProblems;
}

// Takes the first exact match in table order; unlisted subcases are not searched. The pointer is
// good until the reader is closed or opened again.
const Subcase* Reader::findSubcase(std::string_view name) const {
  for (const Subcase& s : subcases()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// A listed subcase that was skipped as damaged adds 0, since its datatypes were cleared.
uint64_t Reader::seriesCount() const {
  uint64_t n = 0;
  for (const Subcase& s : subcases()) n += s.seriesCount();
  for (const Subcase& s : unlistedSubcases()) n += s.seriesCount();
  return n;
}

uint64_t Reader::valueCount() const {
  uint64_t n = 0;
  for (const Subcase& s : subcases()) n += s.valueCount();
  for (const Subcase& s : unlistedSubcases()) n += s.valueCount();
  return n;
}

const Datatype* Subcase::findDatatype(std::string_view name) const {
  for (const Datatype& d : datatypes) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

uint64_t Subcase::seriesCount() const {
  uint64_t n = 0;
  for (const Datatype& d : datatypes) {
    for (const Request& r : d.requests) n += r.components.size();
  }
  return n;
}

// Each count is widened to 64 bits before it is added: components of 100 and 50 values give 150.
uint64_t Subcase::valueCount() const {
  uint64_t n = 0;
  for (const Datatype& d : datatypes) {
    for (const Request& r : d.requests) {
      for (const Component& c : r.components) n += uint64_t(c.count);
    }
  }
  return n;
}

const Request* Datatype::findRequest(std::string_view name) const {
  for (const Request& r : requests) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

const Component* Request::findComponent(std::string_view name) const {
  for (const Component& c : components) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace kts
}  // namespace qsn
