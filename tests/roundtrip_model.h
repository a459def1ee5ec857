// What a sequence of Writer calls should leave in a file, for round-trip
// tests: subcases in declaration order, datatypes, requests and components
// in order of first use, and each (request, component) pair with the values
// of every Write to it, concatenated.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kts_io/Reader.h"
#include "kts_io/Writer.h"

namespace kts_test {

struct ModelDatatype {
  std::string name;
  std::vector<std::string> requests;
  std::vector<std::string> components;
  std::map<std::pair<std::size_t, std::size_t>, std::vector<double>> values;
};

struct ModelSubcase {
  std::string name;  // as stored: a repeated name carries its suffix
  bool written = false;
  std::vector<ModelDatatype> datatypes;
};

// Drives a Writer and records what each call should put into the file.
class RoundTrip {
 public:
  explicit RoundTrip(const std::string& path) : writer_(new qsn::kts::Writer(qsString(path))) {}

  // `stored` is the name the file lists ("A (2)" for a second "A").
  void declare(const std::string& name, const std::string& stored);
  void write(const std::string& datatype, const std::string& request,
             const std::string& component, std::vector<double> values);
  void close();
  // Destroys the Writer, which finishes the file; returns what it holds.
  std::vector<ModelSubcase> finish();

 private:
  std::unique_ptr<qsn::kts::Writer> writer_;
  std::vector<ModelSubcase> subcases_;
  ModelSubcase current_;
  std::size_t next_ = 0;  // the subcase the next close fills
  bool pending_ = false;
};

// Checks, as test expectations, that the reader holds exactly `expected`:
// every name, count and value (values compared bit for bit).
void expectReaderHolds(const qsn::kts::Reader& reader, const std::vector<ModelSubcase>& expected);

}  // namespace kts_test
