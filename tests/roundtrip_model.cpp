/*
 * Mirrors Writer calls in an in-memory model and compares what a Reader finds against that model.
 * declare appends a subcase, write gathers series in current_, and close moves them into the
 * subcase at next_, so the first close with data fills the first declared subcase, the second
 * close the second. finish closes what is still pending, destroys the Writer and returns the model
 * for expectReaderHolds. At least as many subcases must be declared as are closed with data, or
 * close fails the test.
 */
#include "roundtrip_model.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

namespace kts_test {

namespace {

// Numbers names by first use: "X", "Y", "X" give 0, 1, 0 and leave two entries in the list. The
// index stays valid because names are only appended.
std::size_t indexOf(std::vector<std::string>& names, const std::string& name) {
  const auto it = std::find(names.begin(), names.end(), name);
  if (it != names.end()) return std::size_t(it - names.begin());
  names.push_back(name);
  return names.size() - 1;
}

}  // namespace

void RoundTrip::declare(const std::string& name, const std::string& stored) {
  EXPECT_TRUE(writer_->CreateSubcase(name));
  ModelSubcase s;
  s.name = stored;
  subcases_.push_back(s);
}

void RoundTrip::write(const std::string& datatype, const std::string& request,
                      const std::string& component, std::vector<double> values) {
  double none = 0;
  // data() of an empty vector may be null, so a view of zero rows gets the address of a local
  // instead.
  qsMatrix m = qsMatrix::view(int(values.size()), 1, values.empty() ? &none : values.data());
  // A failed ASSERT returns from write here, so a refused Write leaves the model unchanged.
  ASSERT_TRUE(writer_->Write(datatype, request, component, m));
  auto it = std::find_if(current_.datatypes.begin(), current_.datatypes.end(),
                         [&](const ModelDatatype& d) { return d.name == datatype; });
  if (it == current_.datatypes.end()) {
    current_.datatypes.push_back(ModelDatatype{datatype, {}, {}, {}});
    it = current_.datatypes.end() - 1;
  }
  const std::size_t r = indexOf(it->requests, request);
  const std::size_t k = indexOf(it->components, component);
  // operator[] creates the series even for an empty write; later writes to the pair append, so {1,
  // 2} and then {3} give {1, 2, 3}.
  std::vector<double>& series = it->values[{r, k}];
  series.insert(series.end(), values.begin(), values.end());
  pending_ = true;
}

void RoundTrip::close() {
  EXPECT_TRUE(writer_->CloseSubcase());
  // Without a write since the last close, next_ stays put and the same subcase waits for the next
  // data.
  if (!pending_) return;
  ASSERT_LT(next_, subcases_.size());
  subcases_[next_].written = true;
  subcases_[next_].datatypes = std::move(current_.datatypes);
  // The datatypes were moved out; a fresh model makes the next subcase start its lists and indices
  // from nothing.
  current_ = ModelSubcase();
  ++next_;
  pending_ = false;
}

std::vector<ModelSubcase> RoundTrip::finish() {
  if (pending_) close();
  // writer_ is null from here on, so declare, write and close must not be called after finish.
  writer_.reset();
  return subcases_;
}

void expectReaderHolds(const qsn::kts::Reader& reader, const std::vector<ModelSubcase>& expected) {
  ASSERT_EQ(reader.subcases().size(), expected.size());
  for (std::size_t s = 0; s < expected.size(); ++s) {
    const qsn::kts::Subcase& got = reader.subcases()[s];
    const ModelSubcase& want = expected[s];
    SCOPED_TRACE("subcase " + std::to_string(s));
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.written, want.written);
    ASSERT_EQ(got.datatypes.size(), want.datatypes.size());
    for (std::size_t d = 0; d < want.datatypes.size(); ++d) {
      const qsn::kts::Datatype& gd = got.datatypes[d];
      const ModelDatatype& wd = want.datatypes[d];
      SCOPED_TRACE("datatype " + wd.name);
      EXPECT_EQ(gd.name, wd.name);
      EXPECT_EQ(gd.componentCount, int32_t(wd.components.size()));
      ASSERT_EQ(gd.requests.size(), wd.requests.size());
      for (std::size_t r = 0; r < wd.requests.size(); ++r) {
        EXPECT_EQ(gd.requests[r].name, wd.requests[r]);
        ASSERT_EQ(gd.requests[r].components.size(), wd.components.size());
        for (std::size_t k = 0; k < wd.components.size(); ++k) {
          const qsn::kts::Component& c = gd.requests[r].components[k];
          SCOPED_TRACE("request " + wd.requests[r] + ", component " + wd.components[k]);
          EXPECT_EQ(c.name, wd.components[k]);
          EXPECT_EQ(c.elementSize, 8);
          EXPECT_EQ(c.floatFlag, 1);
          // A pair that was never written has no map entry, yet the reader must still list its
          // component, with a count of 0.
          const auto it = wd.values.find({r, k});
          const std::vector<double> none;
          const std::vector<double>& values = it == wd.values.end() ? none : it->second;
          ASSERT_EQ(c.count, int32_t(values.size()));
          const std::vector<double> read = c.values();
          if (!values.empty()) {
            // Comparing bytes lets a NaN match itself and tells -0.0 from 0.0, which == would not.
            EXPECT_EQ(std::memcmp(read.data(), values.data(), values.size() * 8), 0);
          }
        }
      }
    }
  }
}

}  // namespace kts_test
