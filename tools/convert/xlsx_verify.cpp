// The zip layout read: the end of central directory record (signature
// 0x06054b50, 22 bytes and a comment at the end of the file; with ZIP64 a
// locator 0x07064b50 before it points to a 0x06064b50 record), the central
// directory of 0x02014b50 entries (method, CRC-32, sizes, local header
// offset, name; sizes and offset of 0xFFFFFFFF in a ZIP64 extra field 0x0001),
// and each member's local header 0x04034b50 followed by its data.
#include "convert/xlsx_verify.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kts_tool {

namespace {

// Accepts a zip file only when its directory parses, every listed member matches its recorded size
// and CRC-32, and a [Content_Types].xml member is present. verifyXlsx drives this: ZipReader first
// collects the directory into Member records, then checks them one by one through 64 KiB buffers,
// feeding XML text to an XmlCheck in the same pass. Reads share one FILE position, so header reads
// seek first and member data follows on from there. Separately, LibraryLinesHidden redirects the
// whole process's standard error for its lifetime.
uint64_t le(const unsigned char* b, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

// Tag nesting of an XML text fed in pieces: each start tag closed by its
// end tag, and the root closed at the end.
class XmlCheck {
 public:
  // State carries over between calls, so a tag may be cut anywhere between two pieces. Once ok_ is
  // false the rest is ignored.
  void feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && ok_; ++i) {
      const char c = data[i];
      if (!inTag_) {
        if (c == '<') {
          inTag_ = true;
          tag_.clear();
        } else if (done_ && !std::strchr(" \t\r\n", c)) {
          ok_ = false;  // text after the root
        }
        continue;
      }
      // Inside a quoted attribute value '>' does not end the tag: <a b="x>y"> is one tag.
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
        tag_ += c;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote_ = c;
        tag_ += c;
      } else if (c == '>') {
        inTag_ = false;
        closeTag();
      } else {
        tag_ += c;
      }
    }
  }
  // done_ is set only when the root closes, so an empty text is not complete.
  bool complete() const { return ok_ && !inTag_ && done_ && open_.empty(); }

 private:
  void closeTag() {
    if (tag_.empty()) {
      ok_ = false;
    } else if (tag_[0] == '?' || tag_[0] == '!') {
      // A declaration or a comment.
    } else if (done_) {
      ok_ = false;  // a second root
    } else if (tag_[0] == '/') {
      const std::string name = nameOf(tag_.substr(1));
      ok_ = !open_.empty() && open_.back() == name;
      if (ok_) open_.pop_back();
      done_ = open_.empty();
    } else if (tag_.back() == '/') {
      // An empty element is never pushed; with nothing open it is the whole root, as in <a/>.
      done_ = open_.empty();
    } else {
      open_.push_back(nameOf(tag_));
    }
  }
  static std::string nameOf(const std::string& tag) {
    return tag.substr(0, tag.find_first_of(" \t\r\n/"));
  }

  bool ok_ = true, inTag_ = false, done_ = false;
  char quote_ = 0;
  std::string tag_;
  std::vector<std::string> open_;
};

struct Member {
  std::string name;
  uint32_t method = 0, crc = 0;
  uint64_t packed = 0, size = 0, offset = 0;
};

class ZipReader {
 public:
  explicit ZipReader(std::FILE* f) : f_(f) {}

  bool members(std::vector<Member>& out) {
    if (std::fseek(f_, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(f_);
    if (end < 22) return false;
    // The record's 22 bytes plus the longest comment a 2-byte length allows, so its start falls
    // within the bytes read.
    const long tail = std::min<long>(end, 22 + 65535 + 20);
    std::vector<unsigned char> b(std::size_t(tail), 0);
    if (!at(end - tail, b.data(), b.size())) return false;
    long eocd = -1;
    // Scans backwards from the last place where a whole record fits, so the match nearest the end
    // of the file wins.
    for (long i = tail - 22; i >= 0; --i) {
      if (le(&b[std::size_t(i)], 4) == 0x06054b50) {
        eocd = i;
        break;
      }
    }
    if (eocd < 0) return false;
    const unsigned char* e = &b[std::size_t(eocd)];
    uint64_t count = le(e + 10, 2), dirSize = le(e + 12, 4), dirOffset = le(e + 16, 4);
    if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
      // ZIP64: the locator just before the record points to the real one.
      unsigned char loc[20], z[56];
      // Index eocd in the buffer is file position end - tail + eocd; the locator takes the 20
      // bytes before it.
      const long locAt = end - tail + eocd - 20;
      if (locAt < 0 || !at(locAt, loc, 20) || le(loc, 4) != 0x07064b50 ||
          !at(long(le(loc + 8, 8)), z, 56) || le(z, 4) != 0x06064b50) {
        return false;
      }
      count = le(z + 32, 8);
      dirSize = le(z + 40, 8);
      dirOffset = le(z + 48, 8);
    }
    // Checked before the allocation, so a damaged size cannot ask for more memory than the file
    // has bytes.
    if (dirSize > uint64_t(end) || dirOffset > uint64_t(end)) return false;
    std::vector<unsigned char> dir(static_cast<std::size_t>(dirSize));
    if (!at(long(dirOffset), dir.data(), dir.size())) return false;
    std::size_t p = 0;
    for (uint64_t k = 0; k < count; ++k) {
      // 46 is the fixed part of an entry; the name, extra field and comment follow it, and their
      // lengths are checked below before the name is taken.
      if (p + 46 > dir.size() || le(&dir[p], 4) != 0x02014b50) return false;
      const unsigned char* c = &dir[p];
      Member m;
      m.method = uint32_t(le(c + 10, 2));
      m.crc = uint32_t(le(c + 16, 4));
      m.packed = le(c + 20, 4);
      m.size = le(c + 24, 4);
      m.offset = le(c + 42, 4);
      const std::size_t nameLength = le(c + 28, 2), extraLength = le(c + 30, 2),
                        commentLength = le(c + 32, 2);
      if (p + 46 + nameLength + extraLength + commentLength > dir.size()) return false;
      m.name.assign(reinterpret_cast<const char*>(c + 46), nameLength);
      // The ZIP64 extra field holds, in order, those of the three that are
      // 0xFFFFFFFF.
      for (std::size_t x = 46 + nameLength; x + 4 <= 46 + nameLength + extraLength;) {
        const uint64_t id = le(c + x, 2), length = le(c + x + 2, 2);
        std::size_t v = x + 4;
        if (id == 1) {
          for (uint64_t* field : {&m.size, &m.packed, &m.offset}) {
            // v moves only past values that were present: with just the offset at 0xFFFFFFFF, the
            // first 8 bytes are the offset.
            if (*field == 0xFFFFFFFF && v + 8 <= x + 4 + length) *field = le(c + v, 8), v += 8;
          }
        }
        x += 4 + length;
      }
      p += 46 + nameLength + extraLength + commentLength;
      out.push_back(m);
    }
    // An archive without entries counts as unreadable.
    return !out.empty();
  }

  // Inflates one member, checking its size and CRC-32, and its XML where
  // it is XML.
  bool member(const Member& m) {
    unsigned char h[30];
    if (!at(long(m.offset), h, 30) || le(h, 4) != 0x04034b50) return false;
    // at() left the position just after the 30 fixed bytes. The local header's own name and extra
    // lengths are skipped, as its extra field may differ in length from the directory's.
    if (std::fseek(f_, long(le(h + 26, 2) + le(h + 28, 2)), SEEK_CUR) != 0) return false;
    const bool xml = m.name.size() > 4 && (m.name.compare(m.name.size() - 4, 4, ".xml") == 0 ||
                                           m.name.compare(m.name.size() - 5, 5, ".rels") == 0);
    XmlCheck check;
    uLong crc = crc32(0, nullptr, 0);
    uint64_t produced = 0;
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    const auto take = [&](const unsigned char* data, std::size_t n) {
      crc = crc32(crc, data, uInt(n));
      produced += n;
      if (xml) check.feed(reinterpret_cast<const char*>(data), n);
    };
    // Sizes and CRC come from the directory entry; those in the local header are not consulted.
    uint64_t left = m.packed;
    if (m.method == 0) {
      while (left > 0) {
        const std::size_t n = std::size_t(std::min<uint64_t>(left, in.size()));
        if (std::fread(in.data(), 1, n, f_) != n) return false;
        take(in.data(), n);
        left -= n;
      }
    } else if (m.method == 8) {
      z_stream z;
      std::memset(&z, 0, sizeof z);
      // Negative window bits select raw deflate, since zip members carry no zlib header or
      // trailer.
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
      int result = Z_OK;
      while (result == Z_OK) {
        // Refills only once inflate has used up the previous piece, as next_in points into the
        // same buffer.
        if (z.avail_in == 0 && left > 0) {
          const std::size_t n = std::size_t(std::min<uint64_t>(left, in.size()));
          // Leaves the loop rather than returning, so that inflateEnd still frees the stream;
          // result stays Z_OK and the member fails below.
          if (std::fread(in.data(), 1, n, f_) != n) break;
          left -= n;
          z.next_in = in.data();
          z.avail_in = uInt(n);
        }
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        result = inflate(&z, Z_NO_FLUSH);
        take(out.data(), out.size() - z.avail_out);
      }
      // The stream must end exactly with the packed bytes: leftover input fails as well as a
      // stream cut short, which stops the loop with Z_BUF_ERROR.
      const bool ended = result == Z_STREAM_END && z.avail_in == 0 && left == 0;
      inflateEnd(&z);
      if (!ended) return false;
    } else {
      return false;
    }
    return produced == m.size && crc == m.crc && (!xml || check.complete());
  }

 private:
  bool at(long offset, void* data, std::size_t size) {
    return std::fseek(f_, offset, SEEK_SET) == 0 && std::fread(data, 1, size, f_) == size;
  }

  // Borrowed: verifyXlsx opens and closes it.
  std::FILE* f_;
};

}  // namespace

LibraryLinesHidden::LibraryLinesHidden() {
  // Text already buffered goes out to the real standard error before the switch.
  std::fflush(stderr);
  // The copy is numbered 3 or higher, so it never takes the place of a standard stream.
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Redirects only when a copy exists to restore from; otherwise standard error stays as it was.
  if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
  if (null >= 0) ::close(null);
}

LibraryLinesHidden::~LibraryLinesHidden() {
  // Flushed while still redirected, or the library's buffered lines would appear after the
  // restore.
  std::fflush(stderr);
  if (saved_ >= 0) {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
}

bool verifyXlsx(const std::string& path, std::string& failure) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    failure = "cannot read back the file written";
    return false;
  }
  ZipReader zip(f);
  std::vector<Member> members;
  bool ok = zip.members(members);
  bool types = false;
  std::string broken;
  for (const Member& m : members) {
    // A directory that failed partway may have left entries in the list; none is checked, and
    // broken stays empty.
    if (!ok) break;
    types = types || m.name == "[Content_Types].xml";
    ok = zip.member(m);
    if (!ok) broken = m.name;
  }
  std::fclose(f);
  if (ok && types) return true;
  // Without a named part, either the directory did not read or [Content_Types].xml is absent.
  failure = broken.empty() ? "the file written is incomplete or does not read back"
                           : "the file written does not read back: its part " + broken +
                                 " is incomplete";
  return false;
}

}  // namespace kts_tool
