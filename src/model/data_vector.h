// Internal header of the data vectors: the abstract vector that hosts call,
// the interface the data store relies on and the value array behind it. Not
// installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/core.h"

namespace qsn {
namespace kts {

// Abstract value vector. The slot order is part of the design: hosts of the
// same family call vectors through these slots, so keep it as it is.
class ktsVector {
 public:
  virtual ~ktsVector() {}                                   // slot 0
  virtual void* Data() = 0;                                 // slot 1
  virtual void Reserve(std::size_t count) = 0;              // slot 2
  virtual void Resize(std::size_t count) = 0;               // slot 3
  virtual std::size_t ByteSize() = 0;                       // slot 4
  virtual std::size_t Count() = 0;                          // slot 5
  virtual void PushBackInteger(int32_t value) = 0;          // slot 6
  virtual void PushBackDouble(double value) = 0;            // slot 7
  virtual int32_t PopBackInteger() = 0;                     // slot 8
  virtual double PopBackDouble() = 0;                       // slot 9
  virtual void Insert(const void* first, const void* last) = 0;  // slot 10
  virtual void CopyTo(void* destination) = 0;               // slot 11
  virtual int32_t FindInteger(int32_t value) = 0;           // slot 12
  virtual int32_t FindDouble(double value) = 0;             // slot 13
};

// Destroys a vector of the data store: one that the store cut from the
// subcase arena is destroyed in place and its memory given back to the
// arena; any other one (a vector made with new) is deleted.
struct ktsVectorDeleter {
  ktsVectorDeleter() = default;
  template <class T>
  ktsVectorDeleter(const std::default_delete<T>&) noexcept {}
  void operator()(ktsVector* vector) const;
};

using ktsVectorPtr = std::unique_ptr<ktsVector, ktsVectorDeleter>;

// Whether a vector of the data store lies wholly in the subcase arena,
// object and values: destroying it then does nothing but give its blocks
// back, which the arena's releaseAll does for all of them at once. False for
// a vector made with new and for one whose values have a block of their own.
bool ktsVectorInArena(const ktsVector* vector);

// The vectors the data store makes. Slots 0 to 13 are those of ktsVector;
// the capacity follows them, so that the store can sum the room its vectors
// hold and bound what a new vector reserves. Every vector in the store is
// one of these (ktsNewDataVector makes no other kind).
class ktsStoreVector : public ktsVector {
 public:
  virtual std::size_t Capacity() const = 0;  // slot 14, in values
  // Slot 15: gives unused room back where that costs no copy, keeping at
  // least one value of room; later appends grow the array again. A vector
  // that cannot do so keeps its room.
  virtual void Trim() {}
  // Slot 16: whether the values lie in the subcase arena (or there are no
  // values' block at all).
  virtual bool ValuesInArena() const { return false; }
};

// One growable array of T: first_ holds count_ values and room for
// capacity_, both counted in values. T is trivially copyable, so the array
// is moved as bytes. Where it lives follows from its size in bytes: from
// kLargeBlockBytes on, a large block of its own that grows by remapping
// (never existing twice); below that, for a pooled vector, a block of the
// subcase arena while it fits one; otherwise a heap block grown with
// realloc.
//
// Pooled: a vector of the data store, whose object and small arrays come
// from the subcase arena and so must not outlive the subcase: one a routine
// handed out, or a series too long for a block of the arena. The object is
// 24 bytes: counts are 32-bit, so an array holds at most
// 4,294,967,295 values (a data block's count is smaller still). A pooled
// vector made with its first room (Placed) has its array right behind the
// object, in the object's block: one block per series, its array still the
// last bytes cut, so that it can shrink and grow in place. Such an array is
// never released by itself; when it must move, its room stays with the
// object.
template <class T, bool Pooled = false>
class ktsVectorImpl final : public ktsStoreVector {
 public:
  ktsVectorImpl() = default;
  // A pooled vector in a block of sizeof(*this) + capacity * sizeof(T)
  // bytes, its array the block's tail.
  struct Placed {};
  ktsVectorImpl(Placed, std::size_t capacity)
      : first_(capacity ? reinterpret_cast<T*>(this + 1) : nullptr),
        capacity_(static_cast<uint32_t>(capacity)) {}
  ~ktsVectorImpl() override;
  ktsVectorImpl(const ktsVectorImpl&) = delete;
  ktsVectorImpl& operator=(const ktsVectorImpl&) = delete;

  void* Data() override;
  void Reserve(std::size_t count) override;
  void Resize(std::size_t count) override;
  std::size_t ByteSize() override;
  std::size_t Count() override;
  void PushBackInteger(int32_t value) override;
  void PushBackDouble(double value) override;
  int32_t PopBackInteger() override;
  double PopBackDouble() override;
  void Insert(const void* first, const void* last) override;
  void CopyTo(void* destination) override;
  int32_t FindInteger(int32_t value) override;
  int32_t FindDouble(double value) override;
  std::size_t Capacity() const override;
  // Only an array that is the last block cut from the subcase arena shrinks.
  void Trim() override;
  bool ValuesInArena() const override;

 private:
  // Reallocates the array to exactly capacity values; false when the block
  // cannot be had (the array is then unchanged).
  bool reallocate(std::size_t capacity);
  // Makes room for extra more values with the growth policy; false on failure.
  bool grow(std::size_t extra);
  template <class V>
  void pushBack(V value, const char* routine);
  // Whether the array is the tail of the object's block.
  bool placed() const {
    return Pooled && first_ == reinterpret_cast<const T*>(this + 1);
  }

  T* first_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

extern template class ktsVectorImpl<float>;
extern template class ktsVectorImpl<double>;
extern template class ktsVectorImpl<unsigned char>;
extern template class ktsVectorImpl<short>;
extern template class ktsVectorImpl<int>;
extern template class ktsVectorImpl<float, true>;
extern template class ktsVectorImpl<double, true>;
extern template class ktsVectorImpl<unsigned char, true>;
extern template class ktsVectorImpl<short, true>;
extern template class ktsVectorImpl<int, true>;

}  // namespace kts
}  // namespace qsn
