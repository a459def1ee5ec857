// MAT 5 layout: a 128-byte header (text, then at 124 the version 0x0100
// and the endian mark "IM" as written, "MI" swapped), then elements. An
// element is a tag of two 32-bit words, type and byte count, then its data
// padded to 8 bytes; a small element packs count (upper 16 bits) and type
// (lower 16) into the first word and up to 4 data bytes into the second.
// A compressed element (type 15) holds a zlib stream of further elements
// and is not padded. An array (type 14) holds: array flags (class in the
// low byte, 0x0800 complex), dimensions, name, then by class: a struct's
// field name length and names and a matrix per field and element; a cell's
// matrix per element; a numeric or char array's real (and imaginary) part.
#include "convert/mat_verify.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef KTS_IO_HAVE_HDF5
#include "convert/hdf5_verify.h"
#else
#include <matio.h>
#endif

namespace kts_tool {

namespace {

constexpr uint32_t kMatrix = 14;
constexpr uint32_t kCompressed = 15;
constexpr uint32_t kUtf8 = 16;

// Bytes per value of each data type; 0 for none.
uint64_t typeSize(uint32_t type) {
  switch (type) {
    case 1: case 2: case kUtf8: return 1;  // int8, uint8, utf8 (varying)
    case 3: case 4: case 17: return 2;     // int16, uint16, utf16
    case 5: case 6: case 7: case 18: return 4;  // int32, uint32, single, utf32
    case 9: case 12: case 13: return 8;   // double, int64, uint64
    default: return 0;
  }
}

// A source of bytes: the file, or the inflated contents of a compressed
// element.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool read(void* data, std::size_t size) = 0;
  bool skip(uint64_t size) {
    char scratch[1 << 14];
    while (size > 0) {
      const std::size_t n = std::size_t(std::min<uint64_t>(size, sizeof scratch));
      if (!read(scratch, n)) return false;
      size -= n;
    }
    return true;
  }
};

class FileSource : public Source {
 public:
  explicit FileSource(std::FILE* f) : f_(f) {}
  bool read(void* data, std::size_t size) override {
    return std::fread(data, 1, size, f_) == size;
  }
  // Whether the file ends here.
  bool atEnd() { return std::fgetc(f_) == EOF && !std::ferror(f_); }

 private:
  std::FILE* f_;
};

// The zlib stream of `size` bytes of `in`, inflated as it is read.
class InflateSource : public Source {
 public:
  InflateSource(Source& in, uint64_t size) : in_(in), left_(size) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit(&z_) == Z_OK;
  }
  ~InflateSource() override { inflateEnd(&z_); }
  bool read(void* data, std::size_t size) override {
    z_.next_out = static_cast<Bytef*>(data);
    z_.avail_out = uInt(size);
    while (ok_ && z_.avail_out > 0) {
      if (ended_) return false;  // the stream holds less than its elements say
      if (z_.avail_in == 0 && left_ > 0) {
        const std::size_t n = std::size_t(std::min<uint64_t>(left_, input_.size()));
        if (!in_.read(input_.data(), n)) return ok_ = false;
        left_ -= n;
        z_.next_in = reinterpret_cast<Bytef*>(input_.data());
        z_.avail_in = uInt(n);
      }
      const int result = inflate(&z_, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        ended_ = true;
      } else if (result != Z_OK) {
        ok_ = false;  // damaged, or cut short (Z_BUF_ERROR with no input left)
      }
    }
    return ok_ && z_.avail_out == 0;
  }
  // Whether the stream ends exactly here, at the end of its compressed bytes.
  bool atEnd() {
    if (!ended_) {
      unsigned char extra;
      if (read(&extra, 1)) return false;
    }
    return ended_ && ok_ && z_.avail_in == 0 && left_ == 0;
  }

 private:
  Source& in_;
  uint64_t left_;
  z_stream z_;
  std::vector<char> input_ = std::vector<char>(1 << 16);
  bool ok_ = false;
  bool ended_ = false;
};

class Walker {
 public:
  explicit Walker(bool swapped) : swapped_(swapped) {}

  // One element: its tag, then its contents to their end. `size` is what
  // it took, tag and padding included.
  bool element(Source& in, uint64_t& size, uint32_t* typeOut = nullptr,
               std::vector<unsigned char>* data = nullptr) {
    unsigned char tag[8];
    if (!in.read(tag, 8)) return false;
    const uint32_t first = word(tag);
    uint32_t type = first;
    uint64_t count = word(tag + 4);
    if ((first >> 16) != 0) {  // small element
      type = first & 0xFFFF;
      count = first >> 16;
      if (count > 4 || type == kMatrix || type == kCompressed) return false;
      if (typeOut != nullptr) *typeOut = type;
      if (data != nullptr) data->assign(tag + 4, tag + 4 + count);
      size = 8;
      lastCount_ = count;
      return true;
    }
    if (typeOut != nullptr) *typeOut = type;
    lastCount_ = count;
    if (type == kCompressed) {
      InflateSource inner(in, count);
      uint64_t used = 0;
      if (!element(inner, used) || !inner.atEnd()) return false;
      size = 8 + count;
      return true;
    }
    const uint64_t padded = (count + 7) / 8 * 8;
    size = 8 + padded;
    if (type == kMatrix) return matrix(in, count) && in.skip(padded - count);
    if (data != nullptr && count <= (1u << 16)) {
      data->resize(std::size_t(count));
      return in.read(data->data(), data->size()) && in.skip(padded - count);
    }
    return in.skip(padded);
  }

 private:
  uint32_t word(const unsigned char* b) const {
    return swapped_ ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                    : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  }

  // An element inside an array, within what is left of the array's bytes.
  bool inner(Source& in, uint64_t& left, uint32_t* type = nullptr,
             std::vector<unsigned char>* data = nullptr) {
    uint64_t size = 0;
    if (left < 8 || !element(in, size, type, data) || size > left) return false;
    left -= size;
    return true;
  }

  bool matrix(Source& in, uint64_t count) {
    uint64_t left = count;
    std::vector<unsigned char> flags, dims;
    uint32_t type = 0;
    if (!inner(in, left, &type, &flags) || flags.size() != 8 ||
        !inner(in, left, &type, &dims) || dims.size() % 4 != 0 || dims.size() < 8 ||
        !inner(in, left)) {  // the name
      return false;
    }
    const uint32_t arrayClass = word(flags.data()) & 0xFF;
    const bool complex = (word(flags.data()) & 0x0800) != 0;
    uint64_t elements = 1;
    for (std::size_t i = 0; i < dims.size(); i += 4) elements *= word(dims.data() + i);
    if (arrayClass == 2 || arrayClass == 3) {  // struct, object
      std::vector<unsigned char> length, names;
      if (arrayClass == 3 && !inner(in, left)) return false;  // the class name
      if (!inner(in, left, &type, &length) || length.size() != 4) return false;
      const uint32_t nameLength = word(length.data());
      if (!inner(in, left, &type, &names) || nameLength == 0) return false;
      const uint64_t fields = names.size() / nameLength;
      for (uint64_t i = 0; i < fields * elements; ++i) {
        if (!inner(in, left, &type) || type != kMatrix) return false;
      }
    } else if (arrayClass == 1) {  // cell
      for (uint64_t i = 0; i < elements; ++i) {
        if (!inner(in, left, &type) || type != kMatrix) return false;
      }
    } else if (arrayClass == 4 || (arrayClass >= 6 && arrayClass <= 15)) {
      for (int part = 0; part < (complex ? 2 : 1); ++part) {
        if (!inner(in, left, &type)) return false;
        // The data's size is the one its dimensions give (UTF-8 varies).
        const uint64_t unit = typeSize(type);
        if (unit == 0 || (type != kUtf8 && lastCount_ != elements * unit)) return false;
      }
    }
    // Anything else the class holds (a sparse array's indices): whole
    // elements to the array's end.
    while (left > 0) {
      if (!inner(in, left)) return false;
    }
    return true;
  }

  bool swapped_;
  uint64_t lastCount_ = 0;  // the byte count of the last element read
};

}  // namespace

bool verifyMat5(const std::string& path, std::size_t variables, std::string& failure) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    failure = std::string("cannot read back the file written: ") + std::strerror(errno);
    return false;
  }
  unsigned char header[128];
  FileSource in(f);
  bool whole = in.read(header, sizeof header);
  const bool swapped = whole && header[126] == 'M' && header[127] == 'I';
  whole = whole && (swapped || (header[126] == 'I' && header[127] == 'M'));
  Walker walker(swapped);
  std::size_t found = 0;
  while (whole && found < variables) {
    uint64_t size = 0;
    whole = walker.element(in, size);
    ++found;
  }
  whole = whole && in.atEnd();
  std::fclose(f);
  if (!whole) failure = "the file written is incomplete or does not read back";
  return whole;
}

bool verifyMat73(const std::string& path, std::string& failure) {
  // The 128 bytes of MAT header text before HDF5's superblock at 512.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  char header[128];
  const bool read = f != nullptr && std::fread(header, 1, sizeof header, f) == sizeof header;
  if (f != nullptr) std::fclose(f);
  if (!read || std::memcmp(header, "MATLAB 7.3", 10) != 0) {
    failure = "the file written is incomplete or does not read back";
    return false;
  }
#ifdef KTS_IO_HAVE_HDF5
  return verifyHdf5(path, failure);
#else
  mat_t* check = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (check != nullptr) Mat_Close(check);
  if (check == nullptr) failure = "the file written is incomplete or does not read back";
  return check != nullptr;
#endif
}

}  // namespace kts_tool
