/// @file
/// qsn::kts::Reader: reads files of the KTS format, version 10.01, as the
/// kts_io Writer writes them to a named file.
///
/// The file is memory-mapped, not loaded: opening it reads the header and the
/// records of every subcase, while the value bytes stay in the mapping until
/// they are asked for. Names and value bytes are views into the mapping and
/// stay valid until the Reader is closed or destroyed (moving it keeps them).
/// The file must not be cut short while it is open: reading a mapped page
/// past its new end ends the process (SIGBUS on POSIX).
///
/// The input is untrusted. Every read is bounds-checked, and a count taken
/// from the file is checked against the bytes left before anything is
/// allocated for it.
///
/// What a sound file is:
///   - the header: the magic line with version 10.01, the fixed fields, the
///     subcase table and one 8-byte offset slot per subcase;
///   - slot k holds the offset of the k-th subcase written, or 0 when fewer
///     subcases were written; written slots come first;
///   - the subcases follow each other with nothing between them: the first
///     right after the header, each later one right after the one before,
///     and the file ends with the last one.
/// A file of 0 bytes is what a Writer leaves when no subcase held data: it
/// opens as a file without header and without subcases (fileSize() 0).
///
/// Unlisted subcases. A host that closes more subcases than it declared gets
/// them appended after the listed ones, with no name in the subcase table and
/// no slot. The Reader reads them as unlistedSubcases(): each with its offset
/// and an empty name. They are not damage; both modes read them. They can
/// only follow once every slot is taken: bytes after the last subcase of a
/// file with a free slot are damage.
///
/// Damage. open() reads in one of two modes:
///   - ReadMode::Salvage (the default) keeps every subcase that is intact and
///     skips the damaged ones: a subcase cut short, a tree whose records
///     contradict each other, a slot that points nowhere sound. A skipped
///     listed subcase stays in subcases() with `damaged` set and no
///     datatypes. Bytes that trail the last subcase are skipped too.
///     problems() lists what was wrong, subcase by subcase, with offsets;
///     open() returns true.
///   - ReadMode::Strict refuses a file with any problem: open() returns
///     false and error() holds the first problem.
/// In both modes a header that cannot be read (not a KTS file, cut short
/// inside the header) makes open() fail: nothing after it can be placed.
///
/// A stream written to standard output has no offset table, so nothing in it
/// ties a subcase to its name: the Reader does not read such streams and
/// refuses them where the slots should be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qsn {
namespace kts {

/// The element type of a data block, named by its element size and float flag.
enum class ValueType { Float64, Float32, UInt8, Int16, Int32 };

/// The value type of (element size, float flag): (8, non-zero) Float64,
/// (4, non-zero) Float32, (1, 0) UInt8, (2, 0) Int16, (4, 0) Int32. Returns
/// false for every other pair.
bool valueTypeOf(int32_t elementSize, int32_t floatFlag, ValueType& type);

/// "float64", "float32", "uint8", "int16" or "int32".
const char* valueTypeName(ValueType type);

/// How open() treats a damaged file; see the top of this header.
enum class ReadMode { Salvage, Strict };

/// Why open() failed. `offset` is meaningful for format faults only.
struct ReadError {
  /// None: no failure; Io: the file could not be opened or mapped; Format:
  /// its bytes are not a KTS file the Reader can read.
  enum class Kind { None, Io, Format };
  Kind kind = Kind::None;  ///< what failed
  uint64_t offset = 0;     ///< byte offset of a format fault
  std::string message;     ///< what was expected and what was found

  /// "offset N: message" for a format fault, the message for an I/O error.
  std::string describe() const;
};

/// One series: a component record under a request, with its data block.
struct Component {
  std::string_view name;      ///< the component's name, as stored
  uint64_t offset = 0;        ///< first byte of the component record
  uint64_t valuesOffset = 0;  ///< first value byte
  int32_t count = 0;          ///< values in the data block
  int32_t elementSize = 8;    ///< bytes per value, as the record says
  int32_t floatFlag = 1;      ///< non-zero: floating-point values
  ValueType type = ValueType::Float64;  ///< of (elementSize, floatFlag)
  /// count x elementSize bytes, little-endian, at no particular alignment.
  const unsigned char* bytes = nullptr;

  /// Bytes of the data block: count x elementSize.
  uint64_t byteSize() const { return uint64_t(count) * uint64_t(elementSize); }
  /// Value i (i < count) converted to double; exact for every value type.
  double value(uint64_t i) const;
  /// Writes the count values, converted to double, to out.
  void copyValues(double* out) const;
  /// The count values, converted to double.
  std::vector<double> values() const;
};

/// A request record of a datatype: one series per component.
struct Request {
  std::string_view name;  ///< the request's name, as stored
  uint64_t offset = 0;  ///< first byte of the request record
  /// One record for each component of the datatype, in index order.
  std::vector<Component> components;

  /// The first component of that name, or null.
  const Component* findComponent(std::string_view name) const;
};

/// A datatype record of a subcase, with its requests.
struct Datatype {
  std::string_view name;  ///< the datatype's name, as stored
  uint64_t offset = 0;  ///< first byte of the datatype record
  /// The datatype's component count; every request lists that many records.
  int32_t componentCount = 0;
  std::vector<Request> requests;  ///< in file order

  /// The first request of that name, or null.
  const Request* findRequest(std::string_view name) const;
};

/// A subcase: an entry of the header's table (listed), or a data block
/// after the listed subcases (unlisted), with its tree of records.
struct Subcase {
  std::string_view name;   ///< from the subcase table; empty when unlisted
  std::size_t index = 0;   ///< in subcases(), or in unlistedSubcases()
  bool listed = true;      ///< false: after the listed subcases, in no table
  bool written = false;    ///< false: its slot holds 0, it has no data
  /// Written, but skipped (salvage mode): problems() says why. It has no
  /// datatypes. Unlisted subcases are never damaged: unreadable bytes after
  /// the listed subcases are a problem of the file.
  bool damaged = false;
  uint64_t offset = 0;     ///< where the values section begins (the slot's value)
  uint64_t end = 0;        ///< one past the tree section (intact subcases only)
  int32_t largestCount = 0;  ///< the tree's largest value count
  double factor = 1.0;       ///< the tree's factor field
  std::vector<Datatype> datatypes;  ///< in file order

  /// The first datatype of that name, or null.
  const Datatype* findDatatype(std::string_view name) const;
  uint64_t seriesCount() const;  ///< component records in all datatypes
  uint64_t valueCount() const;   ///< values in all data blocks
};

/// Something wrong in a file opened in salvage mode.
struct Problem {
  uint64_t offset = 0;  ///< where it was found
  /// The subcase skipped for it (one of subcases(), valid while the Reader
  /// is open), or null when the problem
  /// lies outside any subcase (bytes after the last subcase or between two,
  /// slots out of write order) and costs no subcase.
  const Subcase* subcase = nullptr;
  /// What is wrong, naming the record that holds it, e.g. "expected values
  /// (16 bytes), found only 3 bytes before the end of the file (in subcase 9
  /// \"Load 9\", datatype \"D\", request \"R\", component \"X\")".
  std::string message;

  /// "offset N: message", as ReadError::describe().
  std::string describe() const;
};

/// Reads a KTS 10.01 file (or bytes in memory): see the top of this header
/// for what it checks and how it treats damage.
class Reader {
 public:
  /// A Reader with nothing open.
  Reader();
  /// Closes what is open.
  ~Reader();
  /// Takes over what `other` has open; views into it stay valid.
  Reader(Reader&& other) noexcept;
  /// Closes what is open, then takes over what `other` has open.
  Reader& operator=(Reader&& other) noexcept;
  Reader(const Reader&) = delete;             ///< a mapping has one owner
  Reader& operator=(const Reader&) = delete;  ///< a mapping has one owner

  /// Maps the file at path (UTF-8) and reads its structure. Returns false on
  /// an I/O error, a header that cannot be read, or (strict mode) the first
  /// problem; error() tells which. Whatever was open before is closed first.
  bool open(const std::string& path, ReadMode mode = ReadMode::Salvage);
  /// The same for size bytes in memory, which the caller keeps alive and
  /// unchanged while the Reader is open. Nothing is copied.
  bool openMemory(const void* data, std::size_t size, ReadMode mode = ReadMode::Salvage);
  /// Unmaps the file; every view handed out becomes invalid.
  void close();

  /// Whether a file (or memory) is open.
  bool isOpen() const;
  /// Why the last open() failed; Kind::None after a successful one.
  const ReadError& error() const;

  std::string_view version() const;  ///< "10.01"; empty for a file of 0 bytes
  uint64_t fileSize() const;  ///< bytes of the file
  /// Bytes of the header: magic line, fixed fields, subcase table, slots.
  uint64_t headerSize() const;
  /// Every subcase of the subcase table, in table order.
  const std::vector<Subcase>& subcases() const;
  /// The subcases after the listed ones, in file order: no name, no slot.
  const std::vector<Subcase>& unlistedSubcases() const;
  /// What salvage mode skipped, subcase by subcase; empty for a sound file.
  const std::vector<Problem>& problems() const;
  /// The first listed subcase of that name, or null.
  const Subcase* findSubcase(std::string_view name) const;
  /// Series (component records) of every intact subcase, listed and unlisted.
  uint64_t seriesCount() const;
  /// Values of every intact subcase, listed and unlisted.
  uint64_t valueCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kts
}  // namespace qsn
