// The tool's hold on HDF5: its error stack kept from the user, its failures
// noted with the system's reason, its shutdown done by the tool; and a
// finished HDF5 file read back whole through the library's reading path.
#pragma once

#include <cstdint>
#include <string>

namespace kts_tool {

// Before any other HDF5 call of a command: HDF5's own clean-up at exit is
// turned off (after a failed final flush it would crash on the file it
// still holds), and its error stack is never printed; instead the first
// failure HDF5 reports from here on is noted, with the system's reason of a
// failed write where the library names one.
void hdf5Begin();
// Puts the noting of failures back in place, after a library that uses
// HDF5 set its own.
void hdf5Watch();
// Whether HDF5 reported a failure since hdf5Begin, and the errno of it (0
// when none is known).
bool hdf5Failed(int& error);
// Shuts HDF5 down after success. After a failure a file may be left open
// inside the library, which shutting down would crash on: the process's
// end then takes it.
void hdf5End(bool ok);

// What a file's float64 datasets hold, independent of order: their number
// and the sum of a hash of each one's path and values' bits.
struct Hdf5Digest {
  uint64_t datasets = 0;
  uint64_t sum = 0;
  // Adds one dataset, its path below the root ("a/b/c") and values.
  void add(const std::string& path, const double* values, uint64_t count);
  // The same, added in pieces: begin, values (in order), then end.
  void begin(const std::string& path);
  void values(const double* values, uint64_t count);
  void end();
  bool operator==(const Hdf5Digest& o) const { return datasets == o.datasets && sum == o.sum; }

 private:
  uint64_t hash_ = 0;
};

// Opens the file at `path` read-only and reads every dataset to its end;
// false with `failure` ("cannot read back: ...") when the file or any of
// them does not read. With `digest`, the float64 datasets are added to it.
bool verifyHdf5(const std::string& path, std::string& failure, Hdf5Digest* digest = nullptr);

}  // namespace kts_tool
