// Value types of data blocks and the decoding of their little-endian bytes.
#include <cstring>

#include "reader_internal.h"

namespace qsn {
namespace kts {

namespace {

#if defined(_WIN32) || (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
constexpr bool kHostIsLittleEndian = true;
#else
constexpr bool kHostIsLittleEndian = false;
#endif

// Assembles the value arithmetically, lowest byte first, so the result is the same on hosts of
// either byte order and p needs no alignment: bytes 34 12 with width 2 give 0x1234. Each byte is
// widened before the shift because shifts reach 56 bits at width 8.
uint64_t loadLittle(const unsigned char* p, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

double decode(ValueType type, const unsigned char* p) {
  switch (type) {
    case ValueType::Float64: {
      const uint64_t bits = loadLittle(p, 8);
      double v;
      std::memcpy(&v, &bits, 8);
      return v;
    }
    case ValueType::Float32: {
      const uint32_t bits = uint32_t(loadLittle(p, 4));
      float v;
      std::memcpy(&v, &bits, 4);
      return v;
    }
    case ValueType::UInt8:
      return p[0];
    case ValueType::Int16:
      // The unsigned step keeps the low 16 bits and the signed one restores the sign: bytes FE FF
      // load as 0xFFFE and decode to -2.
      return int16_t(uint16_t(loadLittle(p, 2)));
    case ValueType::Int32:
      return int32_t(uint32_t(loadLittle(p, 4)));
  }
  return 0.0;
}

}  // namespace

// Any nonzero flag selects the float types. On false, type keeps its old value, so callers must
// test the result first, as readComponent does.
bool valueTypeOf(int32_t elementSize, int32_t floatFlag, ValueType& type) {
  if (floatFlag != 0) {
    if (elementSize == 8) type = ValueType::Float64;
    else if (elementSize == 4) type = ValueType::Float32;
    else return false;
    return true;
  }
  switch (elementSize) {
    case 1: type = ValueType::UInt8; return true;
    case 2: type = ValueType::Int16; return true;
    case 4: type = ValueType::Int32; return true;
    default: return false;
  }
}

const char* valueTypeName(ValueType type) {
  switch (type) {
    case ValueType::Float64: return "float64";
    case ValueType::Float32: return "float32";
    case ValueType::UInt8: return "uint8";
    case ValueType::Int16: return "int16";
    case ValueType::Int32: return "int32";
  }
  return "?";
}

double Component::value(uint64_t i) const {
  // There is no range check: i must be below count. With elementSize 4, i = 3 decodes from byte
  // 12.
  return decode(type, bytes + i * uint64_t(elementSize));
}

void Component::copyValues(double* out) const {
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (count == 0) return;
  // Only here do the stored bytes already match the host's doubles; other types or hosts convert
  // value by value.
  if (type == ValueType::Float64 && kHostIsLittleEndian) {
    std::memcpy(out, bytes, std::size_t(byteSize()));
    return;
  }
  for (int32_t i = 0; i < count; ++i) out[i] = value(uint64_t(i));
}

std::vector<double> Component::values() const {
  std::vector<double> out(static_cast<std::size_t>(count));
  copyValues(out.data());
  return out;
}

}  // namespace kts
}  // namespace qsn
