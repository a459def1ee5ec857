/*
 * Keeps process-wide note of the first failure HDF5 reports, with an errno where one is known, and
 * reads a finished file back to test it. A callback on the library's error stack fills the note;
 * hdf5Failed hands it out and hdf5End consults it before shutting down. verifyHdf5 visits every
 * object below the root, reads the datasets slab by slab and feeds the one-dimensional float64
 * ones to an optional digest, then drops any note its own reading caused.
 */
#include "convert/hdf5_verify.h"

#include <hdf5.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kts_tool {

namespace {

bool gFailed = false;
int gError = 0;

// HDF5's file drivers name the system's reason in the stack's text:
// "..., errno = 28, error message = 'No space left on device', ...".
herr_t findErrno(unsigned, const H5E_error2_t* entry, void* data) {
  int& error = *static_cast<int*>(data);
  const char* at = entry->desc != nullptr ? std::strstr(entry->desc, "errno = ") : nullptr;
  // The number follows the 8 characters of "errno = ", so "errno = 28" gives 28. The first nonzero
  // one met in the walk stays.
  if (at != nullptr && error == 0) error = std::atoi(at + 8);
  return 0;
}

herr_t noteFailure(hid_t stack, void*) {
  // Later failures are often only consequences of the first, so they don't replace it.
  if (gFailed) return 0;
  gFailed = true;
  // Taken before the walk, whose own calls could change errno; it serves when no stack entry names
  // a number.
  const int before = errno;
  int error = 0;
  H5Ewalk2(stack, H5E_WALK_DOWNWARD, findErrno, &error);
  gError = error != 0 ? error : before;
  return 0;
}

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a, one byte at a time from the state h, so hashing data in pieces gives the same result as
// hashing it at once. The digest therefore doesn't depend on the slab size.
uint64_t fnv(uint64_t h, const void* data, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * kFnvPrime;
  return h;
}

// Bytes read per H5Dread: 1 MiB, whole rows of the first dimension.
constexpr uint64_t kSlabBytes = uint64_t(1) << 20;

struct Walk {
  std::string failure;
  Hdf5Digest* digest;
};

bool readDataset(hid_t dataset, const char* name, Walk& walk) {
  const hid_t fileType = H5Dget_type(dataset);
  const hid_t space = H5Dget_space(dataset);
  bool ok = fileType >= 0 && space >= 0;
  const hid_t memoryType = ok ? H5Tget_native_type(fileType, H5T_DIR_ASCEND) : -1;
  ok = ok && memoryType >= 0;
  const int rank = ok ? H5Sget_simple_extent_ndims(space) : -1;
  ok = ok && rank >= 0;
  // At least one element, so that a scalar's rank 0 or a failed rank of -1 still gives a valid
  // vector.
  std::vector<hsize_t> dims(std::size_t(std::max(rank, 1)), 1);
  if (ok && rank > 0) ok = H5Sget_simple_extent_dims(space, dims.data(), nullptr) >= 0;
  const bool doubles = ok && H5Tget_class(fileType) == H5T_FLOAT && H5Tget_size(fileType) == 8 &&
                       rank == 1 && walk.digest != nullptr;
  const bool variable = ok && (H5Tis_variable_str(fileType) > 0 ||
                               H5Tdetect_class(fileType, H5T_VLEN) > 0);
  const std::size_t unit = ok ? H5Tget_size(doubles ? H5T_NATIVE_DOUBLE : memoryType) : 0;
  if (doubles) walk.digest->begin(name);
  // A first dimension of 0 reads nothing, yet begin and end still count the dataset in the digest.
  // A null dataspace matches neither branch and passes unread.
  if (ok && H5Sget_simple_extent_type(space) == H5S_SIMPLE && rank > 0) {
    uint64_t rowBytes = unit;
    for (int i = 1; i < rank; ++i) rowBytes *= dims[std::size_t(i)];
    // A float64 column has 8-byte rows, so 131072 per slab: 300000 values are read as 131072,
    // 131072 and 37856. A row above 1 MiB is read alone, and a zero-size row doesn't divide by
    // zero.
    const hsize_t rowsPerSlab = std::max<hsize_t>(1, kSlabBytes / std::max<uint64_t>(rowBytes, 1));
    std::vector<char> buffer;
    for (hsize_t row = 0; ok && row < dims[0]; row += rowsPerSlab) {
      std::vector<hsize_t> start(std::size_t(rank), 0), count(dims);
      start[0] = row;
      count[0] = std::min(rowsPerSlab, dims[0] - row);
      buffer.resize(std::size_t(count[0] * rowBytes));
      const hid_t memory = H5Screate_simple(rank, count.data(), nullptr);
      ok = memory >= 0 &&
           H5Sselect_hyperslab(space, H5S_SELECT_SET, start.data(), nullptr, count.data(),
                               nullptr) >= 0 &&
           H5Dread(dataset, doubles ? H5T_NATIVE_DOUBLE : memoryType, memory, space, H5P_DEFAULT,
                   buffer.data()) >= 0;
      // HDF5 allocates variable-length elements itself and leaves pointers in the buffer; they are
      // released before the next slab overwrites them.
      if (ok && variable) H5Dvlen_reclaim(memoryType, memory, H5P_DEFAULT, buffer.data());
      if (ok && doubles) {
        walk.digest->values(reinterpret_cast<const double*>(buffer.data()), count[0]);
      }
      if (memory >= 0) H5Sclose(memory);
    }
  } else if (ok && H5Sget_simple_extent_type(space) == H5S_SCALAR) {
    std::vector<char> buffer(std::max<std::size_t>(unit, 1));
    ok = H5Dread(dataset, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data()) >= 0;
    if (ok && variable) H5Dvlen_reclaim(memoryType, space, H5P_DEFAULT, buffer.data());
  }
  if (doubles) walk.digest->end();
  if (memoryType >= 0) H5Tclose(memoryType);
  if (space >= 0) H5Sclose(space);
  if (fileType >= 0) H5Tclose(fileType);
  return ok;
}

herr_t visit(hid_t root, const char* name, const H5O_info_t* info, void* data) {
  Walk& walk = *static_cast<Walk*>(data);
  if (info->type != H5O_TYPE_DATASET) return 0;
  const hid_t dataset = H5Dopen2(root, name, H5P_DEFAULT);
  const bool ok = dataset >= 0 && readDataset(dataset, name, walk);
  if (dataset >= 0 && H5Dclose(dataset) < 0) walk.failure = "cannot read back the dataset";
  if (!ok) {
    walk.failure = std::string("cannot read back the dataset ") + name;
    // A negative return stops H5Ovisit and makes it fail, so the message names the first dataset
    // that didn't read.
    return -1;
  }
  return 0;
}

}  // namespace

void hdf5Begin() {
  H5dont_atexit();
  H5Eset_auto2(H5E_DEFAULT, noteFailure, nullptr);
}

void hdf5Watch() { H5Eset_auto2(H5E_DEFAULT, noteFailure, nullptr); }

bool hdf5Failed(int& error) {
  error = gError;
  return gFailed;
}

void hdf5End(bool ok) {
  if (ok && !gFailed) H5close();
}

void Hdf5Digest::begin(const std::string& path) {
  hash_ = fnv(kFnvOffset, path.data(), path.size());
}

void Hdf5Digest::values(const double* v, uint64_t count) {
  hash_ = fnv(hash_, v, std::size_t(count) * sizeof(double));
}

void Hdf5Digest::end() {
  ++datasets;
  // Unsigned addition wraps and commutes, so the visiting order doesn't matter.
  sum += hash_;
}

void Hdf5Digest::add(const std::string& path, const double* v, uint64_t count) {
  begin(path);
  values(v, count);
  end();
}

bool verifyHdf5(const std::string& path, std::string& failure, Hdf5Digest* digest) {
  // A reading failure is the file's, not a failure of the writing.
  const bool failedBefore = gFailed;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  Walk walk{"", digest};
  bool ok = file >= 0;
  if (!ok) walk.failure = "cannot read back the file written";
  if (ok && H5Ovisit(file, H5_INDEX_NAME, H5_ITER_INC, visit, &walk) < 0) {
    ok = false;
    if (walk.failure.empty()) walk.failure = "cannot read back the file written";
  }
  if (file >= 0 && H5Fclose(file) < 0 && ok) {
    ok = false;
    walk.failure = "cannot read back the file written";
  }
  // If a failure was noted before, noteFailure has ignored the newer ones, and the earlier note
  // stays as it was.
  if (!failedBefore) gFailed = false, gError = 0;
  if (!ok) failure = walk.failure;
  return ok;
}

}  // namespace kts_tool
