// What a host would pick instead: HDF5, one dataset per series in groups
// /subcase/datatype/request, written straight from the host's buffers.
#include <hdf5.h>

#include <string>

#include "bench.h"

namespace kts_bench {

namespace {

// Returns a negative id on failure, including when parent is itself a failed id; the caller closes
// a valid one.
hid_t createGroup(hid_t parent, const qsString& name) {
  return H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
}

// Run a of the series into its part of the dataset.
bool writeRun(hid_t dataset, hid_t fileSpace, const HostData& host, const double* series, int a) {
  // With 10 values in 3 runs the starts are 0, 3 and 6 and the lengths 3, 3 and 4.
  const hsize_t start[1] = {host.runStart(a)};
  const hsize_t count[1] = {host.runLength(a)};
  // More runs than values leave some empty: 2 values in 4 runs make runs 0 and 2 empty.
  if (count[0] == 0) return true;
  hid_t memory = H5Screate_simple(1, count, nullptr);
  // H5S_SELECT_SET replaces the selection of the run before, so one file space serves every run of
  // the series.
  herr_t status = H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
  if (status >= 0) {
    // The memory space covers this run alone, so the source pointer is advanced to match the
    // offset selected in the file.
    status = H5Dwrite(dataset, H5T_NATIVE_DOUBLE, memory, fileSpace, H5P_DEFAULT,
                      series + start[0]);
  }
  H5Sclose(memory);
  return status >= 0;
}

bool writeSeries(hid_t group, const qsString& name, const HostData& host, const double* series) {
  const hsize_t dims[1] = {hsize_t(host.shape.values)};
  const hid_t space = H5Screate_simple(1, dims, nullptr);
  const hid_t dataset =
      H5Dcreate2(group, name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  bool ok = dataset >= 0;
  if (ok && host.shape.appends == 1) {
    ok = H5Dwrite(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, series) >= 0;
  } else {
    // Also reached when the dataset could not be created; ok then keeps the loop from running.
    for (int a = 0; ok && a < host.shape.appends; ++a) {
      ok = writeRun(dataset, space, host, series, a);
    }
  }
  if (dataset >= 0) H5Dclose(dataset);
  H5Sclose(space);
  return ok;
}

}  // namespace

namespace {

// Requests go in creation order under the one datatype, whatever shape.order says.
bool writeSubcase(hid_t file, const HostData& host, int c) {
  const std::string name = std::string(host.subcase.c_str()) + " " + std::to_string(c + 1);
  const hid_t subcase = H5Gcreate2(file, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t datatype = createGroup(subcase, host.datatype);
  bool ok = subcase >= 0 && datatype >= 0;
  for (int r = 0; ok && r < host.shape.requests; ++r) {
    const hid_t request = createGroup(datatype, host.requests[r]);
    ok = request >= 0;
    for (int k = 0; ok && k < host.shape.components; ++k) {
      ok = writeSeries(request, host.components[k], host, host.series(r, k));
    }
    // Closed even after a failed series, since an id left open would delay the file's real close.
    if (request >= 0) H5Gclose(request);
  }
  if (datatype >= 0) H5Gclose(datatype);
  if (subcase >= 0) H5Gclose(subcase);
  return ok;
}

}  // namespace

bool writeHdf5(const HostData& host, const std::string& path) {
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file < 0) return false;
  bool ok = true;
  for (int c = 0; ok && c < host.shape.subcases; ++c) ok = writeSubcase(file, host, c);
  // The close comes first in the expression so that it also runs after a failed subcase.
  return H5Fclose(file) >= 0 && ok;
}

}  // namespace kts_bench
