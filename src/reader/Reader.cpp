// qsn::kts::Reader: opens a file, reads its header, follows the offset slots
// to the subcases and checks that header and subcases tile the file.
#include "kts_io/Reader.h"

#include "reader_internal.h"

namespace qsn {
namespace kts {

using reader::Cursor;

struct Reader::Impl {
  reader::MappedFile file;
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  ReadError error;
  reader::Header header;
  bool open = false;

  // Reads the structure of [bytes, bytes + byteCount); on a fault records
  // it in `error` and leaves nothing open.
  bool parse(const void* bytes, std::size_t byteCount);
};

namespace {

const std::vector<Subcase> noSubcases;

std::string slotName(std::size_t k) { return "slot " + std::to_string(k); }

// A written slot must point where the writer puts the next subcase: right
// after the header for the first, right after the previous one otherwise.
bool checkSlot(Cursor& in, const reader::Header& h, std::size_t k, uint64_t expected) {
  const uint64_t at = h.slotTable + 8 * k;
  const uint64_t slot = h.slotValues[k];
  const std::string value = std::to_string(slot);
  if (slot < h.end) {
    return in.fail(at, slotName(k) + " points into the header (offset " + value +
                           ", the header ends at " + std::to_string(h.end) + ")");
  }
  if (slot >= in.size()) {
    return in.fail(at, slotName(k) + " points past the end of the file (offset " + value +
                           ", the file has " + std::to_string(in.size()) + " bytes)");
  }
  if (slot != expected) {
    return in.fail(at, "expected " + slotName(k) + " to hold " + std::to_string(expected) +
                           (k == 0 ? " (the end of the header)"
                                   : " (the end of subcase " + std::to_string(k - 1) + ")") +
                           ", found " + value);
  }
  return true;
}

bool readSubcases(Cursor& in, reader::Header& h) {
  uint64_t end = h.end;
  std::size_t written = 0;
  for (std::size_t k = 0; k < h.subcases.size(); ++k) {
    const uint64_t slot = h.slotValues[k];
    if (slot == 0) continue;
    if (written != k) {
      return in.fail(h.slotTable + 8 * k,
                     "expected " + slotName(k) + " to hold 0 like " + slotName(written) +
                         " before it (slots are filled in write order), found " +
                         std::to_string(slot));
    }
    if (!checkSlot(in, h, k, end)) return false;
    in.seek(slot);
    if (!reader::readSubcase(in, k, h.subcases[k])) return false;
    end = in.pos();
    ++written;
  }
  if (end != in.size()) {
    return in.fail(end, std::string("expected end of file after ") +
                            (written == 0 ? "the header (no subcase is written)"
                                          : "the last subcase") +
                            ", found " + std::to_string(in.size() - end) + " more bytes");
  }
  return true;
}

}  // namespace

std::string ReadError::describe() const {
  if (kind == Kind::Format) return "offset " + std::to_string(offset) + ": " + message;
  return message;
}

Reader::Reader() : impl_(new Impl) {}
Reader::~Reader() = default;
Reader::Reader(Reader&& other) noexcept = default;
Reader& Reader::operator=(Reader&& other) noexcept = default;

bool Reader::Impl::parse(const void* bytes, std::size_t byteCount) {
  Impl& m = *this;
  m.data = static_cast<const unsigned char*>(bytes);
  m.size = byteCount;
  Cursor in(m.data, m.size, m.error);
  m.open = reader::readHeader(in, m.header) && readSubcases(in, m.header);
  if (m.open) return true;
  const std::string where = in.context();
  if (!where.empty()) m.error.message += " (in " + where + ")";
  m.header = reader::Header();
  m.data = nullptr;
  m.size = 0;
  return false;
}

bool Reader::open(const std::string& path) {
  close();
  std::string message;
  if (!impl_->file.open(path, message)) {
    impl_->error.kind = ReadError::Kind::Io;
    impl_->error.message = message;
    return false;
  }
  if (impl_->parse(impl_->file.data(), std::size_t(impl_->file.size()))) return true;
  impl_->file.close();
  return false;
}

bool Reader::openMemory(const void* data, std::size_t size) {
  close();
  return impl_->parse(data, size);
}

void Reader::close() {
  if (!impl_) {
    impl_.reset(new Impl);
    return;
  }
  impl_->file.close();
  impl_->header = reader::Header();
  impl_->data = nullptr;
  impl_->size = 0;
  impl_->open = false;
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

const Subcase* Reader::findSubcase(std::string_view name) const {
  for (const Subcase& s : subcases()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

uint64_t Reader::seriesCount() const {
  uint64_t n = 0;
  for (const Subcase& s : subcases()) n += s.seriesCount();
  return n;
}

uint64_t Reader::valueCount() const {
  uint64_t n = 0;
  for (const Subcase& s : subcases()) n += s.valueCount();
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
