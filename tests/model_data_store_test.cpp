#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "model/data_vector.h"
#include "model/model.h"
#include "model/short_series.h"
#include "support.h"

namespace {

using namespace qsn::kts;
using Values = std::vector<double>;

class DataStoreTest : public kts_test::LibraryTest {
 protected:
  void TearDown() override {
    ktsSetTrace(0, ktsTraceStream());
    ktsFreeMemory();
    LibraryTest::TearDown();
  }

  // Opens the three names as the Writer does, creating each that is missing.
  static void open(const char* datatype, const char* request, const char* component) {
    if (ktsOpenDatatype(datatype) != 0) {
      ASSERT_EQ(ktsCreateDatatype(datatype), 0);
      ASSERT_EQ(ktsOpenDatatype(datatype), 0);
    }
    if (ktsOpenRequest(request) != 0) {
      ASSERT_EQ(ktsCreateRequest(request), 0);
      ASSERT_EQ(ktsOpenRequest(request), 0);
    }
    if (ktsOpenComponent(component) != 0) {
      ASSERT_EQ(ktsCreateComponent(component), 0);
      ASSERT_EQ(ktsOpenComponent(component), 0);
    }
  }

  static void close() {
    ktsCloseComponent();
    ktsCloseRequest();
    ktsCloseDatatype();
  }

  static void write(const char* datatype, const char* request, const char* component,
                    const Values& values) {
    open(datatype, request, component);
    ASSERT_EQ(ktsAddValues(values.data(), static_cast<int32_t>(values.size())), 0);
    close();
  }

  // The series as the store keeps it: a block stays a block.
  static Values stored(int32_t datatype, int32_t request, int32_t component) {
    const ktsSeriesView series = ktsFindSeries(datatype, request, component);
    if (!series.data) return {};
    const double* const first = static_cast<const double*>(series.data);
    return Values(first, first + series.count);
  }

  static std::size_t capacity(int32_t datatype, int32_t request, int32_t component) {
    return ktsFindSeries(datatype, request, component).capacity;
  }

  // Sums over the store, checked against the running totals the store keeps.
  static std::size_t totalCapacity() {
    std::size_t held = 0;
    std::size_t room = 0;
    for (const auto& entry : ktsStoredSeriesInOrder()) {
      const ktsSeriesView series = ktsViewSeries(entry.second);
      held += series.count;
      room += series.capacity;
    }
    EXPECT_EQ(static_cast<int64_t>(held), ktsMeasureStore().storedValues);
    EXPECT_EQ(static_cast<int64_t>(room), ktsMeasureStore().reservedValues);
    return room;
  }
};

// Stands in for a vector too large to build in a test: it only records what
// it is asked to append.
class RecordingVector final : public ktsStoreVector {
 public:
  explicit RecordingVector(std::size_t count, int* destroyed = nullptr)
      : count_(count), destroyed_(destroyed) {}
  ~RecordingVector() override {
    if (destroyed_) ++*destroyed_;
  }
  void* Data() override { return nullptr; }
  void Reserve(std::size_t) override {}
  void Resize(std::size_t count) override { count_ = count; }
  std::size_t ByteSize() override { return count_ * 8; }
  std::size_t Count() override { return count_; }
  void PushBackInteger(int32_t) override {}
  void PushBackDouble(double) override {}
  int32_t PopBackInteger() override { return 0; }
  double PopBackDouble() override { return 0; }
  void Insert(const void* first, const void* last) override {
    insertedBytes = reinterpret_cast<uintptr_t>(last) - reinterpret_cast<uintptr_t>(first);
    count_ += insertedBytes / 8;
    ++inserts;
  }
  void CopyTo(void*) override {}
  int32_t FindInteger(int32_t) override { return -1; }
  int32_t FindDouble(double) override { return -1; }
  std::size_t Capacity() const override { return count_; }

  uint64_t insertedBytes = 0;
  int inserts = 0;

 private:
  std::size_t count_;
  int* destroyed_;
};

TEST_F(DataStoreTest, AppendsToATripleConcatenateInCallOrder) {
  write("D", "R", "C", {1, 2, 3});
  write("D", "R", "C", {4, 5, 6, 7});
  EXPECT_EQ(stored(0, 0, 0), (Values{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ktsMeasureStore().largestCount, 7);
  EXPECT_EQ(ktsMeasureStore().series, 1u);
}

TEST_F(DataStoreTest, TriplesAreKeptApartAndInKeyOrder) {
  write("D", "R1", "X", {1});
  write("D", "R2", "X", {2});
  write("D", "R1", "Y", {3});
  write("E", "R1", "X", {4});
  EXPECT_EQ(stored(0, 0, 0), (Values{1}));
  EXPECT_EQ(stored(0, 1, 0), (Values{2}));
  EXPECT_EQ(stored(0, 0, 1), (Values{3}));
  EXPECT_EQ(stored(1, 0, 0), (Values{4}));
  std::vector<double> order;
  for (const auto& entry : ktsStoredSeriesInOrder()) {
    order.push_back(*static_cast<const double*>(ktsViewSeries(entry.second).data));
  }
  EXPECT_EQ(order, (Values{1, 3, 2, 4}));
}

TEST_F(DataStoreTest, LargestCountFollowsTheLongestVector) {
  const struct {
    const char* component;
    std::size_t length;
    int32_t largest;
  } steps[] = {{"A", 10, 10}, {"B", 5, 10}, {"B", 6, 11}, {"C", 0, 11}, {"A", 1, 11}, {"A", 1, 12}};
  for (const auto& step : steps) {
    write("D", "R", step.component, Values(step.length, 1.0));
    EXPECT_EQ(ktsMeasureStore().largestCount, step.largest) << step.component << " " << step.length;
  }
  ktsFreeMemory();
  EXPECT_EQ(ktsMeasureStore().largestCount, 0);
  EXPECT_TRUE(ktsMeasureStore().series == 0);
  EXPECT_EQ(ktsMeasureStore().storedValues, 0);
  EXPECT_EQ(ktsMeasureStore().reservedValues, 0);
}

TEST_F(DataStoreTest, AnEmptyRunMakesAnEmptyVectorWithItsReservation) {
  write("D", "R", "A", {});
  ktsVector* const vector = ktsGetDataVector(0, 0, 0, 0);
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(vector->Count(), 0u);
  EXPECT_EQ(vector->Data(), nullptr);
  EXPECT_EQ(capacity(0, 0, 0), 32u);

  ktsFreeMemory();
  write("D", "R", "B", Values(100, 2.0));
  write("D", "R", "C", {});
  EXPECT_EQ(capacity(0, 0, 1), 100u);
  EXPECT_EQ(stored(0, 0, 1), Values{});
  EXPECT_EQ(ktsMeasureStore().largestCount, 100);
}

TEST_F(DataStoreTest, RefusedAppendsStoreNothing) {
  const double value = 1.0;
  open("D", "R", "C");
  ktsCloseComponent();
  captureTrace();
  EXPECT_EQ(ktsAddValues(&value, 1), 1);
  EXPECT_EQ(takeTrace(), "ktsAddValues(length == 1)\n");

  ASSERT_EQ(ktsOpenComponent("C"), 0);
  ktsCloseRequest();
  EXPECT_EQ(ktsAddValues(&value, 1), 1);

  ASSERT_EQ(ktsOpenRequest("R"), 0);
  for (const int32_t length : {-1, -8, INT_MIN}) {
    takeTrace();
    EXPECT_EQ(ktsAddValues(&value, length), 1) << length;
    EXPECT_EQ(takeTrace(), "ktsAddValues(length == " + std::to_string(length) + ")\n");
  }
  EXPECT_TRUE(ktsMeasureStore().series == 0);
  EXPECT_EQ(ktsMeasureStore().largestCount, 0);

  EXPECT_EQ(ktsAddValues(&value, 1), 0);
  EXPECT_EQ(takeTrace(), "ktsAddValues(length == 1)\nktsAddValues(exit)\n");
}

// A data block's count carries at most 2,147,483,647 values.
TEST_F(DataStoreTest, AVectorHoldsAtMostInt32MaxValues) {
  const struct {
    std::size_t held;
    int32_t length;
    int32_t result;
  } cases[] = {
      {INT_MAX - 2u, 3, 1},
      {INT_MAX - 2u, INT_MAX, 1},
      {INT_MAX - 2u, 2, 0},
      {INT_MAX, 0, 0},
      {INT_MAX, 1, 1},
  };
  const double value = 1.0;
  open("D", "R", "C");
  for (const auto& c : cases) {
    ktsVectorPtr vector(new RecordingVector(c.held));
    RecordingVector* const recorder = static_cast<RecordingVector*>(vector.get());
    ktsPutDataVector(0, 0, 0, vector);
    EXPECT_EQ(ktsAddValues(&value, c.length), c.result) << c.held << " + " << c.length;
    EXPECT_EQ(recorder->inserts, c.result == 0 ? 1 : 0) << c.held << " + " << c.length;
    EXPECT_EQ(recorder->Count(), c.result == 0 ? c.held + c.length : c.held);
  }
  EXPECT_EQ(ktsMeasureStore().largestCount, INT_MAX);
}

// 300,000,000 values of 8 bytes are 2,400,000,000 bytes: past a 32-bit count.
TEST_F(DataStoreTest, TheByteCountOfARunIsNotCutTo32Bits) {
  const double value = 1.0;
  open("D", "R", "C");
  ktsVectorPtr vector(new RecordingVector(0));
  RecordingVector* const recorder = static_cast<RecordingVector*>(vector.get());
  ktsPutDataVector(0, 0, 0, vector);
  EXPECT_EQ(ktsAddValues(&value, 300000000), 0);
  EXPECT_EQ(recorder->insertedBytes, 2400000000u);
  EXPECT_EQ(ktsMeasureStore().largestCount, 300000000);
}

TEST_F(DataStoreTest, LookupsWithoutCreateAndFreesOfMissingTriplesChangeNothing) {
  write("D", "R", "C", {1, 2});
  EXPECT_EQ(ktsGetDataVector(0, 0, 1, 0), nullptr);
  EXPECT_EQ(ktsGetDataVector(0, 1, 0, 0), nullptr);
  ktsFreeDataVector(0, 0, 1);
  ktsFreeDataVector(1, 0, 0);
  EXPECT_EQ(ktsMeasureStore().series, 1u);
  EXPECT_EQ(ktsMeasureStore().storedValues, 2);

  ktsFreeDataVector(0, 0, 0);
  EXPECT_TRUE(ktsMeasureStore().series == 0);
  EXPECT_EQ(ktsMeasureStore().storedValues, 0);
  EXPECT_EQ(ktsMeasureStore().reservedValues, 0);
}

// Keys order by datatype, then request, then component, each signed.
TEST(DataKeyTest, OrderIsLexicographicOverSignedFields) {
  const struct {
    ktsDataKey lower;
    ktsDataKey higher;
  } pairs[] = {
      {{-1, 0, 0}, {0, 0, 0}},
      {{0, 0, 0}, {0, 0, 1}},
      {{0, -5, 3}, {0, 0, 0}},
      {{0, 0, -32768}, {0, 0, 32767}},
      {{0, INT32_MIN, 0}, {0, INT32_MAX, 0}},
      {{0, INT32_MAX, 32767}, {1, INT32_MIN, -32768}},
      {{-32768, INT32_MAX, 32767}, {32767, INT32_MIN, -32768}},
      {{3, 7, -1}, {3, 8, -32768}},
  };
  for (const auto& p : pairs) {
    EXPECT_TRUE(p.lower < p.higher) << p.lower.datatype << "," << p.lower.request << ","
                                    << p.lower.component;
    EXPECT_FALSE(p.higher < p.lower);
    EXPECT_FALSE(p.lower < p.lower);
  }
}

// Lookups and frees in the middle of the store, not only at its ends.
TEST_F(DataStoreTest, TriplesAnywhereInKeyOrderAreFoundAndFreed) {
  write("D", "R0", "C0", {1});  // (0, 0, 0)
  write("D", "R1", "C0", {2});  // (0, 1, 0)
  write("D", "R0", "C1", {3});  // (0, 0, 1), between the two
  write("D", "R0", "C2", {4});  // (0, 0, 2)
  write("D", "R0", "C1", {5});  // appended in the middle
  EXPECT_EQ(stored(0, 0, 1), (Values{3, 5}));
  EXPECT_EQ(stored(0, 0, 2), (Values{4}));
  EXPECT_EQ(ktsGetDataVector(0, 0, 3, 0), nullptr);   // between two entries
  EXPECT_EQ(ktsGetDataVector(0, 1, 1, 0), nullptr);   // past the last
  EXPECT_EQ(ktsGetDataVector(-1, 0, 0, 0), nullptr);  // before the first
  ASSERT_EQ(ktsMeasureStore().series, 4u);

  ktsFreeDataVector(0, 0, 1);
  ktsFreeDataVector(0, 0, 3);
  ktsFreeDataVector(0, 1, 0);
  ktsFreeDataVector(0, 0, 0);
  ASSERT_EQ(ktsMeasureStore().series, 1u);
  EXPECT_EQ(stored(0, 0, 2), (Values{4}));
  EXPECT_EQ(stored(0, 0, 1), Values{});
  totalCapacity();
}

// As a series grows, a store vector's array moves from the subcase arena to
// the heap and then to a large block of its own; a caller's vector from the
// heap to a large block. The values come along each time.
TEST_F(DataStoreTest, ValuesSurviveEveryMoveOfTheirArray) {
  Values expected;
  Values run(5000);
  open("D", "R", "C");
  for (int i = 0; i < 70; ++i) {  // 350,000 values: 2.8 MB
    for (std::size_t j = 0; j < run.size(); ++j) run[j] = i * 1e4 + static_cast<double>(j);
    ASSERT_EQ(ktsAddValues(run.data(), static_cast<int32_t>(run.size())), 0);
    expected.insert(expected.end(), run.begin(), run.end());
  }
  close();
  EXPECT_EQ(stored(0, 0, 0), expected);
  totalCapacity();

  ktsVectorImpl<double> own;
  for (std::size_t at = 0; at < expected.size(); at += run.size()) {
    own.Insert(expected.data() + at, expected.data() + at + run.size());
  }
  const double* const first = static_cast<const double*>(own.Data());
  EXPECT_EQ(Values(first, first + own.Count()), expected);

  ktsVectorImpl<double> reserved;
  reserved.Reserve(expected.size());
  EXPECT_EQ(reserved.Capacity(), expected.size());
  reserved.Insert(expected.data(), expected.data() + expected.size());
  EXPECT_EQ(reserved.Capacity(), expected.size());
  EXPECT_EQ(std::memcmp(reserved.Data(), expected.data(), expected.size() * sizeof(double)), 0);
}

// A short series is kept without a vector until a routine asks for one:
// the vector then holds its values and room, is the same on every later
// call, takes further appends, and the store's totals do not move.
TEST_F(DataStoreTest, AVectorIsMadeOfAShortSeriesOnlyWhenAskedFor) {
  write("D", "R", "A", {1, 2, 3});
  write("D", "R", "B", {4});
  const ktsSeriesRef kept = ktsStoredSeries(0, 0, 0);
  ASSERT_TRUE(ktsIsBlock(kept));
  const std::size_t room = capacity(0, 0, 0);
  const int64_t reserved = ktsMeasureStore().reservedValues;

  ktsVector* const vector = ktsGetDataVector(0, 0, 0, 0);
  ASSERT_NE(vector, nullptr);
  EXPECT_FALSE(ktsIsBlock(ktsStoredSeries(0, 0, 0)));
  EXPECT_EQ(ktsGetDataVector(0, 0, 0, 1), vector);
  EXPECT_EQ(vector->Count(), 3u);
  EXPECT_EQ(static_cast<ktsStoreVector*>(vector)->Capacity(), room);
  EXPECT_EQ(ktsMeasureStore().reservedValues, reserved);
  EXPECT_EQ(stored(0, 0, 0), (Values{1, 2, 3}));

  write("D", "R", "A", {5, 6});
  vector->PushBackDouble(7);
  EXPECT_EQ(stored(0, 0, 0), (Values{1, 2, 3, 5, 6, 7}));
  EXPECT_TRUE(ktsIsBlock(ktsStoredSeries(0, 0, 1)));
  EXPECT_EQ(stored(0, 0, 1), (Values{4}));
  ktsFreeDataVector(0, 0, 1);
  EXPECT_FALSE(ktsFindSeries(0, 0, 1).present);
}

// The end of a subcase destroys every vector among its short series,
// however the vector came into the store: in a block's place, past the last
// key, before it, or made of a block that then outgrew the arena (its array,
// a large block of its own, is then unmapped). Each case is a subcase of its
// own, since one vector anywhere makes the whole table walked.
TEST_F(DataStoreTest, TheSubcasesEndDestroysEveryVectorAmongShortSeries) {
  enum class Way { inPlaceOfABlock, pastTheLast, beforeTheFirst, madeOfABlock };
  for (const Way way : {Way::inPlaceOfABlock, Way::pastTheLast, Way::beforeTheFirst,
                        Way::madeOfABlock}) {
    const int c = static_cast<int>(way);
    int destroyed = 0;
    for (int r = 1; r <= 100; ++r) write("D", ("R" + std::to_string(r)).c_str(), "C", {1.0 * r});
    ktsVectorPtr vector(new RecordingVector(1, &destroyed));
    [[maybe_unused]] const void* largeArray = nullptr;  // looked up on Linux only
    switch (way) {
      case Way::inPlaceOfABlock: ktsPutDataVector(0, 50, 0, vector); break;
      case Way::pastTheLast: ktsPutDataVector(0, 100, 0, vector); break;
      case Way::beforeTheFirst: ktsPutDataVector(0, -1, 0, vector); break;
      case Way::madeOfABlock:
        ASSERT_NE(ktsGetDataVector(0, 10, 0, 0), nullptr);
        write("D", "R11", "C", Values(300000, 2.0));
        ASSERT_FALSE(ktsSeriesInArena(ktsStoredSeries(0, 10, 0)));
        largeArray = ktsFindSeries(0, 10, 0).data;
        break;
    }
    ktsModel.store.clearSeries();
    EXPECT_EQ(destroyed, way == Way::madeOfABlock ? 0 : 1) << c;
#if defined(__linux__)
    if (largeArray) {
      const auto pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
      void* const page =
          reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(largeArray) & ~(pageSize - 1));
      errno = 0;
      EXPECT_EQ(msync(page, 1, MS_ASYNC), -1) << "the large array is still mapped";
      EXPECT_EQ(errno, ENOMEM);
    }
#endif
    EXPECT_EQ(ktsMeasureStore().series, 0u) << c;
    ktsFreeMemory();
  }
}

// Series of similar length are allocated once each.
TEST_F(DataStoreTest, SeriesOfOneLengthReserveTheirLengthOnce) {
  for (int i = 0; i < 20; ++i) write("D", "R", ("c" + std::to_string(i)).c_str(), Values(1000, 1));
  for (int32_t c = 1; c < 20; ++c) EXPECT_EQ(capacity(0, 0, c), 1000u) << c;
  EXPECT_EQ(totalCapacity(), 20000u);
}

// One long series, then many short ones: reserving the longest length for
// every new vector would take 50,000 x 1,001 values.
TEST_F(DataStoreTest, ASkewedSubcaseKeepsItsCapacityNearItsValues) {
  write("D", "R", "long", Values(50000, 1));
  const int shortSeries = 1000;
  for (int i = 0; i < shortSeries; ++i) {
    write("D", "R", ("s" + std::to_string(i)).c_str(), Values(10, 2));
  }
  const std::size_t values = 50000 + 10 * shortSeries;
  EXPECT_EQ(static_cast<std::size_t>(ktsMeasureStore().storedValues), values);
  EXPECT_LE(totalCapacity(), 2 * values + 32 * static_cast<std::size_t>(shortSeries));
  EXPECT_EQ(ktsMeasureStore().largestCount, 50000);
}

// Series written one after another: each new vector gives the unused room
// of the one before back to the arena, so short series lie densely. A
// trimmed vector still takes appends, after its values; an empty one keeps
// room for one value.
TEST_F(DataStoreTest, ShortSeriesWrittenInTurnKeepOnlyTheRoomTheyUse) {
  const int series = 2000;
  for (int i = 0; i < series; ++i) {
    write("D", "R", ("c" + std::to_string(i)).c_str(), Values(8, i));
  }
  ASSERT_TRUE(ktsInSubcaseArena(ktsGetDataVector(0, 0, 0, 0)->Data()));
  for (int32_t c = 0; c + 1 < series; ++c) ASSERT_EQ(capacity(0, 0, c), 8u) << c;
  const std::size_t values = 8 * static_cast<std::size_t>(series);
  EXPECT_LE(totalCapacity(), values + static_cast<std::size_t>(ktsMeasureStore().leastRoom));

  write("D", "R", "c10", Values{-1, -2, -3});
  Values expected(8, 10);
  expected.insert(expected.end(), {-1, -2, -3});
  EXPECT_EQ(stored(0, 0, 10), expected);
  EXPECT_EQ(stored(0, 0, 9), Values(8, 9));
  EXPECT_EQ(stored(0, 0, 11), Values(8, 11));

  open("D", "R", "empty");
  ASSERT_NE(ktsGetDataVector(0, 0, series, 1), nullptr);
  close();
  write("D", "R", "after", Values(8, 5));
  EXPECT_EQ(capacity(0, 0, series), 1u);
  write("D", "R", "empty", Values{7, 8});
  EXPECT_EQ(stored(0, 0, series), (Values{7, 8}));
  EXPECT_EQ(stored(0, 0, series + 1), Values(8, 5));
  totalCapacity();
}

// Short series in key order, more than the arena's first chunk of 2 MB
// holds (200 x 200 series of 72 bytes): the series that finds the chunk
// full, and the one after it, are stored as every other, values and room.
TEST_F(DataStoreTest, ShortSeriesInKeyOrderCrossArenaChunksUnchanged) {
  const int32_t requests = 200;
  const int32_t components = 200;
  for (int32_t r = 0; r < requests; ++r) {
    open("D", ("R" + std::to_string(r)).c_str(), "C0");
    close();
  }
  for (int32_t k = 1; k < components; ++k) {
    open("D", "R0", ("C" + std::to_string(k)).c_str());
    close();
  }
  auto valuesOf = [](int32_t r, int32_t k) { return Values(8, r * 1000.0 + k); };
  for (int32_t r = 0; r < requests; ++r) {
    for (int32_t k = 0; k < components; ++k) {
      ASSERT_EQ(ktsAddTripleValues(ktsDataKey32{0, r, k}, valuesOf(r, k).data(), 8), 0);
    }
  }
  for (int32_t r = 0; r < requests; ++r) {
    for (int32_t k = 0; k < components; ++k) {
      ASSERT_EQ(stored(0, r, k), valuesOf(r, k)) << r << " " << k;
      const bool last = r + 1 == requests && k + 1 == components;
      ASSERT_EQ(capacity(0, r, k), last ? 32u : 8u) << r << " " << k;
    }
  }
  const std::size_t values = 8 * static_cast<std::size_t>(requests * components);
  EXPECT_EQ(totalCapacity(), values + 32 - 8);
}

// A value per request under one component, as hosts write results per
// node: the store keeps such series as runs, a few entries for 20,000
// series (a run's block holds at most 64 KiB). Whatever comes after them
// (an append to the newest series or to one inside a run, a key out of
// order, a free, a vector handed out, a series of another length) every
// value stays where it was, and the totals match the series.
TEST_F(DataStoreTest, RunsOfOneValueSeriesKeepEveryValueThroughWhatFollows) {
  const int32_t requests = 20000;
  enum class Then { nothing, appendNewest, appendInside, outOfOrder, freeInside, vectorInside,
                    otherLength };
  const Then cases[] = {Then::nothing,      Then::appendNewest, Then::appendInside,
                        Then::outOfOrder,   Then::freeInside,   Then::vectorInside,
                        Then::otherLength};
  for (const Then then : cases) {
    SCOPED_TRACE(static_cast<int>(then));
    ktsFreeMemory();
    open("D", "R0", "C0");
    close();
    open("D", "R0", "C1");
    close();
    // Each request new, as the Writer makes them.
    ktsCatalogue& catalogue = ktsModel.catalogue;
    auto addNew = [&](const Values& values) {
      const std::string name = "R" + std::to_string(catalogue.requestNames[0].size());
      const int32_t r = ktsAppendRequest(catalogue, catalogue.requestNames[0], 0, name.data(),
                                         name.size(), true, false);
      return ktsAddNewRequestValues(ktsDataKey32{0, r, 0}, values.data(),
                                    static_cast<int32_t>(values.size()));
    };
    std::vector<Values> expected(static_cast<std::size_t>(requests) + 2);
    for (int32_t r = 0; r < requests; ++r) {
      expected[r] = Values{r + 0.5};
      ASSERT_EQ(r == 0 ? ktsAddTripleValues(ktsDataKey32{0, 0, 0}, expected[r].data(), 1)
                       : addNew(expected[r]),
                0)
          << r;
    }
    EXPECT_LT(ktsMeasureStore().tableBytes, static_cast<std::size_t>(requests));

    const double more[] = {-1.0, -2.0};
    const int32_t inside = requests / 2;
    switch (then) {
      case Then::nothing:
        break;
      case Then::appendNewest:
        ASSERT_EQ(ktsAddTripleValues(ktsDataKey32{0, requests - 1, 0}, more, 1), 0);
        expected[requests - 1].push_back(-1.0);
        break;
      case Then::appendInside:
        ASSERT_EQ(ktsAddTripleValues(ktsDataKey32{0, inside, 0}, more, 2), 0);
        expected[inside].insert(expected[inside].end(), more, more + 2);
        break;
      case Then::outOfOrder:
        ASSERT_EQ(ktsAddTripleValues(ktsDataKey32{0, inside, 1}, more, 2), 0);
        EXPECT_EQ(stored(0, inside, 1), Values(more, more + 2));
        break;
      case Then::freeInside:
        ktsFreeDataVector(0, inside, 0);
        expected[inside].clear();
        break;
      case Then::vectorInside: {
        ktsVector* const vector = ktsGetDataVector(0, inside, 0, 0);
        ASSERT_NE(vector, nullptr);
        ASSERT_EQ(vector->Count(), 1u);
        EXPECT_EQ(*static_cast<const double*>(vector->Data()), inside + 0.5);
        ASSERT_EQ(ktsAddTripleValues(ktsDataKey32{0, inside, 0}, more, 1), 0);
        EXPECT_EQ(vector->Count(), 2u);
        expected[inside].push_back(-1.0);
        break;
      }
      case Then::otherLength:
        expected[requests] = Values(more, more + 2);
        expected[requests + 1] = Values{7.0};
        ASSERT_EQ(addNew(expected[requests]), 0);
        ASSERT_EQ(addNew(expected[requests + 1]), 0);
        break;
    }
    for (int32_t r = 0; r < ktsRequestCount(0); ++r) {
      ASSERT_EQ(stored(0, r, 0), expected[r]) << r;
    }
    totalCapacity();
  }
}

// The facade's append of a triple leaves the store as ktsAddValues on the
// open triple does: every series' values and room, the totals, in call
// orders that make new series past the last key (one pass), append to
// earlier ones, start one out of key order, outgrow the first room or are
// empty.
TEST_F(DataStoreTest, TheFacadesAppendLeavesTheStoreAsTheRoutineDoes) {
  struct Call {
    int32_t request;
    int32_t component;
    std::size_t length;
  };
  const Call calls[] = {{0, 0, 8}, {0, 1, 0},  {0, 2, 1},  {1, 0, 32}, {1, 1, 33}, {1, 2, 8},
                        {0, 1, 5}, {2, 0, 8},  {2, 2, 100}, {2, 1, 2}, {3, 0, 8},  {3, 0, 40},
                        {3, 1, 0}, {3, 2, 70000}, {4, 0, 3}};
  struct Snapshot {
    std::vector<std::pair<Values, std::size_t>> series;
    ktsStoreUsage usage;
  };
  auto run = [&](bool facade) {
    open("D", "R0", "C0");
    close();
    for (const char* request : {"R1", "R2", "R3", "R4"}) {
      open("D", request, "C0");
      close();
    }
    for (const char* component : {"C1", "C2"}) {
      open("D", "R0", component);
      close();
    }
    for (const Call& call : calls) {
      const Values values(call.length, static_cast<double>(call.request * 10 + call.component));
      if (facade) {
        EXPECT_EQ(ktsAddTripleValues(ktsDataKey32{0, call.request, call.component}, values.data(),
                                     static_cast<int32_t>(call.length)),
                  0);
        close();
      } else {
        open("D", ("R" + std::to_string(call.request)).c_str(),
             ("C" + std::to_string(call.component)).c_str());
        EXPECT_EQ(ktsAddValues(values.data(), static_cast<int32_t>(call.length)), 0);
        close();
      }
    }
    Snapshot snapshot;
    for (int32_t r = 0; r < 5; ++r) {
      for (int32_t k = 0; k < 3; ++k) {
        snapshot.series.emplace_back(stored(0, r, k), capacity(0, r, k));
      }
    }
    snapshot.usage = ktsMeasureStore();
    totalCapacity();
    ktsFreeMemory();
    return snapshot;
  };
  const Snapshot routine = run(false);
  const Snapshot facade = run(true);
  ASSERT_EQ(facade.series.size(), routine.series.size());
  for (std::size_t i = 0; i < routine.series.size(); ++i) {
    EXPECT_EQ(facade.series[i].first, routine.series[i].first) << i;
    EXPECT_EQ(facade.series[i].second, routine.series[i].second) << i;
  }
  EXPECT_EQ(facade.usage.series, routine.usage.series);
  EXPECT_EQ(facade.usage.storedValues, routine.usage.storedValues);
  EXPECT_EQ(facade.usage.reservedValues, routine.usage.reservedValues);
  EXPECT_EQ(facade.usage.largestCount, routine.usage.largestCount);
}

TEST_F(DataStoreTest, GrowthKeepsCapacityWithinTwiceTheValues) {
  open("D", "R", "C");
  const Values run(7, 3.0);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(ktsAddValues(run.data(), 7), 0);
    const std::size_t count = 7 * static_cast<std::size_t>(i + 1);
    if (count >= 32) {
      ASSERT_LE(capacity(0, 0, 0), 2 * count) << count;
    }
  }
  EXPECT_EQ(stored(0, 0, 0), Values(21000, 3.0));
  totalCapacity();
}

TEST_F(DataStoreTest, ElementSizeAndFloatFlagPickTheElementType) {
  const struct {
    int32_t size;
    int32_t floatFlag;
    const std::type_info* type;  // null: no vector
  } cases[] = {
      {4, 1, &typeid(ktsVectorImpl<float>)},
      {8, 1, &typeid(ktsVectorImpl<double>)},
      {8, 7, &typeid(ktsVectorImpl<double>)},
      {1, 0, &typeid(ktsVectorImpl<unsigned char>)},
      {2, 0, &typeid(ktsVectorImpl<short>)},
      {4, 0, &typeid(ktsVectorImpl<int>)},
      {8, 0, nullptr},
      {1, 1, nullptr},
      {2, 1, nullptr},
      {0, 0, nullptr},
      {16, 1, nullptr},
      {-8, 1, nullptr},
  };
  open("D", "R", "C");
  for (const auto& c : cases) {
    ktsSetElementType(0, 0, {c.size, c.floatFlag});
    const std::unique_ptr<ktsVector> vector(ktsNewDataVector(0, 0));
    const std::string pair = std::to_string(c.size) + "/" + std::to_string(c.floatFlag);
    if (!c.type) {
      EXPECT_EQ(vector, nullptr) << pair;
      continue;
    }
    ASSERT_NE(vector, nullptr) << pair;
    const ktsVector& made = *vector;
    EXPECT_TRUE(typeid(made) == *c.type) << pair;
    vector->PushBackInteger(1);
    EXPECT_EQ(vector->ByteSize(), static_cast<std::size_t>(c.size)) << pair;
  }
  // A pair that names no type makes no vector, so nothing is stored.
  const double value = 1.0;
  EXPECT_EQ(ktsAddValues(&value, 1), 1);
  EXPECT_TRUE(ktsMeasureStore().series == 0);
  EXPECT_EQ(ktsNewDataVector(0, 1), nullptr);
  EXPECT_EQ(ktsNewDataVector(-1, 0), nullptr);
}

TEST(DataVectorTest, ReserveAndInsert) {
  ktsVectorImpl<double> v;
  EXPECT_EQ(v.Data(), nullptr);
  EXPECT_EQ(v.Count(), 0u);
  EXPECT_EQ(v.Capacity(), 0u);
  v.Reserve(10);
  EXPECT_EQ(v.Capacity(), 10u);
  EXPECT_EQ(v.Data(), nullptr);
  v.Reserve(4);
  EXPECT_EQ(v.Capacity(), 10u);

  const double run[] = {1.5, -2.5, 3.5};
  v.Insert(run, run + 3);
  v.Insert(run, run);
  v.Insert(run + 1, run + 3);
  EXPECT_EQ(v.Count(), 5u);
  EXPECT_EQ(v.ByteSize(), 40u);
  EXPECT_EQ(v.Capacity(), 10u);
  const double* const data = static_cast<const double*>(v.Data());
  EXPECT_EQ(Values(data, data + 5), (Values{1.5, -2.5, 3.5, -2.5, 3.5}));

  v.Reserve(20);
  EXPECT_EQ(v.Capacity(), 20u);
  double copy[5] = {};
  v.CopyTo(copy);
  EXPECT_EQ(Values(copy, copy + 5), (Values{1.5, -2.5, 3.5, -2.5, 3.5}));
}

TEST(DataVectorTest, TheSlotsTheLibraryDoesNotCall) {
  ktsVectorImpl<short> v;
  EXPECT_EQ(v.PopBackInteger(), 0);
  EXPECT_EQ(v.PopBackDouble(), 0.0);
  v.PushBackInteger(7);
  v.PushBackDouble(-3.75);
  v.PushBackDouble(1e9);
  v.PushBackDouble(std::nan(""));
  EXPECT_EQ(v.Count(), 4u);
  EXPECT_EQ(v.ByteSize(), 8u);
  EXPECT_EQ(v.FindInteger(7), 0);
  EXPECT_EQ(v.FindInteger(-3), 1);
  EXPECT_EQ(v.FindDouble(32767.0), 2);
  EXPECT_EQ(v.FindDouble(0.5), -1);
  EXPECT_EQ(v.PopBackInteger(), 0);
  EXPECT_EQ(v.PopBackDouble(), 32767.0);
  v.Resize(5);
  EXPECT_EQ(v.Count(), 5u);
  EXPECT_EQ(v.FindInteger(0), 2);
  v.Resize(1);
  EXPECT_EQ(v.Count(), 1u);
  EXPECT_EQ(v.PopBackInteger(), 7);
  EXPECT_EQ(v.Data(), nullptr);

  ktsVectorImpl<double> d;
  d.PushBackInteger(-4);
  d.PushBackDouble(2.5);
  EXPECT_EQ(d.FindDouble(2.5), 1);
  EXPECT_EQ(d.PopBackInteger(), 2);
  EXPECT_EQ(d.PopBackDouble(), -4.0);
}

class DataVectorDeathTest : public kts_test::LibraryTest {};

// The numbers of the message are the count asked for and the element size.
TEST_F(DataVectorDeathTest, AFailedReserveEndsTheProcess) {
  ktsSetTrace(1, ktsTraceStream());
  EXPECT_EXIT(ktsVectorImpl<double>().Reserve(SIZE_MAX), ::testing::ExitedWithCode(1),
              "error:  Out of memory in translator:  ktsVector::Reserve\\(2147483647, 8\\)");
  EXPECT_EXIT(ktsVectorImpl<short>().Reserve(SIZE_MAX / 2), ::testing::ExitedWithCode(1),
              "error:  Out of memory in translator:  ktsVector::Reserve\\(2147483647, 2\\)");
  ktsSetTrace(0, ktsTraceStream());
  EXPECT_EXIT(ktsVectorImpl<double>().Reserve(SIZE_MAX), ::testing::ExitedWithCode(1),
              "error:  Out of memory in translator\n");
}

}  // namespace

namespace {

// The ordered map the store used to be, kept as the reference: random puts
// (by appendPast where the key is past the newest), lookups, frees and
// re-creations on keys from a small range (negative fields included), in
// runs that ascend and runs that do not, and the store's answers and its key
// order compared with the map's after every step. At the end of a round the
// tree writer's walk of each datatype must answer as the map does.
TEST(DataStoreTableTest, AgreesWithAnOrderedMapOnRandomCalls) {
  uint64_t state = 0x73746f72652d3031ull;
  auto next = [&state]() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  for (int round = 0; round < 20; ++round) {
    ktsDataStore store;
    std::map<ktsDataKey, ktsVector*> reference;
    ktsDataKey ascending{0, 0, 0};
    for (int step = 0; step < 2000; ++step) {
      const uint64_t pick = next();
      ktsDataKey key{static_cast<int16_t>(static_cast<int>(pick % 5) - 1),
                     static_cast<int32_t>((pick >> 8) % 40) - 3,
                     static_cast<int16_t>(static_cast<int>((pick >> 16) % 7) - 2)};
      if (round % 2 == 0 && (pick >> 24) % 4 != 0) {
        // Mostly ascending: the next key after the last one made this way.
        ascending.component = static_cast<int16_t>(ascending.component + 1);
        if (ascending.component > 4) {
          ascending.component = 0;
          ++ascending.request;
        }
        key = ascending;
      }
      switch ((pick >> 32) % 4) {
        case 0:
        case 1: {
          ktsVectorPtr vector(new ktsVectorImpl<double>());
          ktsVector* const made = vector.get();
          // A value each, so that the views of the walk of runs tell the
          // vectors apart.
          made->PushBackDouble(static_cast<double>(step));
          if ((pick >> 32) % 4 == 1 && store.isPastNewest(key)) {
            ASSERT_EQ(reference.count(key), 0u) << round << "/" << step;
            store.appendPast(key, ktsRefOf(vector.release()));
          } else {
            store.put(key, vector);
          }
          reference[key] = made;
          break;
        }
        case 2:
          store.erase(key);
          reference.erase(key);
          break;
        default: {
          const auto known = reference.find(key);
          ASSERT_EQ(store.find(key), known == reference.end() ? 0 : ktsRefOf(known->second))
              << round << "/" << step;
        }
      }
      ASSERT_EQ(store.size(), reference.size()) << round << "/" << step;
      if (step % 97 == 0) {
        const auto ordered = store.ordered();
        ASSERT_EQ(ordered.size(), reference.size());
        std::size_t i = 0;
        for (const auto& entry : reference) {
          ASSERT_TRUE(ordered[i].first == entry.first) << round << "/" << step << " at " << i;
          ASSERT_EQ(ordered[i].second, ktsRefOf(entry.second));
          ++i;
        }
      }
      if (step == 1500) store.restoreKeyOrder();
    }
    for (const auto& entry : reference) {
      ASSERT_EQ(store.find(entry.first), ktsRefOf(entry.second));
    }
    store.restoreKeyOrder();
    for (int16_t d = -1; d < 4; ++d) {
      ktsDataTable::Walk walk = store.walkFrom(ktsDataKey{d, 0, 0});
      // The same keys, stepped through by request.
      ktsDataTable::Walk stepped = store.walkFrom(ktsDataKey{d, 0, 0});
      // The walk of a table with runs, which answers with views.
      ktsDataTable::RunWalk viewed = store.runWalkFrom(ktsDataKey{d, 0, 0});
      for (int32_t r = 0; r < 37; ++r) {
        for (int16_t k = 0; k < 5; ++k) {
          const ktsDataKey key{d, r, k};
          const auto known = reference.find(key);
          ASSERT_EQ(walk.series(key), known == reference.end() ? 0 : ktsRefOf(known->second))
              << round << ": " << d << "/" << r << "/" << k;
          ASSERT_EQ(stepped.seriesOf(k), known == reference.end() ? 0 : ktsRefOf(known->second))
              << round << ": " << d << "/" << r << "/" << k;
          const ktsSeriesView seen = viewed.series(key);
          ASSERT_EQ(seen.present, known != reference.end())
              << round << ": " << d << "/" << r << "/" << k;
          if (seen.present) {
            ASSERT_EQ(seen.data, known->second->Data());
          }
        }
        stepped.nextRequest();
      }
    }
  }
}

}  // namespace
