// The Writer's results and its calls into the library, case by case.
#include <string>

#include "kts_io/Writer.h"
#include "model/model.h"
#include "support.h"
#include "support/file_bytes.h"

namespace {

using namespace kts_test;
using qsn::kts::ktsFileProgressNow;
using qsn::kts::ktsOpenTriple;
using qsn::kts::ktsOutputFileName;
using qsn::kts::ktsOutputStream;
using qsn::kts::ktsRequestCount;
using qsn::kts::ktsSubcaseCount;
using qsn::kts::Writer;

using WriterTest = LibraryTest;

TEST_F(WriterTest, EmptyFileNameOpensNothing) {
  Writer w("");
  qsMatrix m(1, 1);
  EXPECT_EQ(w.GetFileName(), "");
  EXPECT_FALSE(w.CreateSubcase("Load"));
  EXPECT_FALSE(w.Write("D", "R", "C", m));
  EXPECT_TRUE(w.CloseSubcase());
  EXPECT_EQ(ktsOutputStream(), stdout);
  EXPECT_EQ(ktsOutputFileName(), nullptr);
}

TEST_F(WriterTest, GetFileNameIsTheNameGiven) {
  const std::string path = tempPath("name with blanks.kts");
  Writer w(path);
  EXPECT_EQ(w.GetFileName(), path);
  w.CreateSubcase("Load");
  qsMatrix m(2, 1);
  w.Write("D", "R", "C", m);
  w.CloseSubcase();
  EXPECT_EQ(w.GetFileName(), path);
}

TEST_F(WriterTest, RefusedNamesAndSizes) {
  const std::string path = tempPath("out.kts");
  Writer w(path);
  w.CreateSubcase("Load");
  const std::string longest(65535, 'n');
  const std::string tooLong(65536, 'n');
  double value = 1.0;
  qsMatrix one = qsMatrix::view(1, 1, &value);
  // Neither product fits a 32-bit count; the values are never read.
  qsMatrix huge = qsMatrix::view(65536, 65536, &value);
  qsMatrix justTooBig = qsMatrix::view(46341, 46341, &value);
  struct Case {
    const char* what;
    std::string datatype, request, component;
    qsMatrix* matrix;
    bool expected;
  } cases[] = {
      {"empty datatype", "", "R", "C", &one, false},
      {"empty request", "D", "", "C", &one, false},
      {"empty component", "D", "R", "", &one, false},
      {"datatype too long", tooLong, "R", "C", &one, false},
      {"request too long", "D", tooLong, "C", &one, false},
      {"component too long", "D", "R", tooLong, &one, false},
      {"count past 32 bits", "D", "R", "C", &huge, false},
      {"count just past 32 bits", "D", "R", "C", &justTooBig, false},
      {"longest names", longest, longest, longest, &one, true},
  };
  for (Case& c : cases) {
    EXPECT_EQ(w.Write(c.datatype, c.request, c.component, *c.matrix), c.expected) << c.what;
    EXPECT_EQ(ktsOpenTriple().datatype, -1) << c.what;
  }
  EXPECT_TRUE(w.CreateSubcase(longest));
  EXPECT_FALSE(w.CreateSubcase(tooLong));
  EXPECT_FALSE(w.CreateSubcase(""));
  EXPECT_EQ(ktsSubcaseCount(), 2);
}

// Beside a known datatype and component, a new request is refused for its
// own name (empty, too long), whether it would extend the order of the
// names before or not, and takes nothing from the catalogue.
TEST_F(WriterTest, ANewRequestBesideKnownNamesIsCheckedItself) {
  Writer w(tempPath("out.kts"));
  ASSERT_TRUE(w.CreateSubcase("Load"));
  double value = 1.0;
  qsMatrix one = qsMatrix::view(1, 1, &value);
  ASSERT_TRUE(w.Write("D", "R1", "C", one));
  const std::string longest(65535, 'n');
  const std::string tooLong(65536, 'n');
  const struct {
    std::string request;
    bool expected;
    int32_t requests;
  } steps[] = {
      {"", false, 1},         // before "R1": past it while one name keeps both orders
      {tooLong, false, 1},    // after it
      {"R2", true, 2},        // the names ascend from here on
      {"", false, 2},         // before the last: searched
      {tooLong, false, 2},    // past the last
      {longest, true, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.request.size());
    EXPECT_EQ(w.Write("D", step.request, "C", one), step.expected);
    EXPECT_EQ(ktsRequestCount(0), step.requests);
    EXPECT_EQ(ktsOpenTriple().datatype, -1);
  }
}

// A value per node and component, as a static load case writes it: the
// store keeps such series as runs, more than one run's block holds. Writes
// that make the runs blocks again come between the batches of nodes: an
// append to the newest series, one to a series inside a run, a component
// out of order (after which the subcase keeps no runs). The first
// subcase's last batch stays in runs to the close. Both subcases are as the
// layout gives them.
TEST_F(WriterTest, OneValuePerNodeInRunsWritesTheFileTheLayoutGives) {
  const std::string path = tempPath("out.kts");
  const int batch = 9000;  // more series than one run's block of 64 KiB holds
  // Only the second subcase names a second component.
  std::vector<GoldenDatatype> expected{GoldenDatatype{"Displacement", {}, {"X"}, {}},
                                       GoldenDatatype{"Displacement", {}, {"X", "Y"}, {}}};
  {
    Writer w(path);
    ASSERT_TRUE(w.CreateSubcase("Load 1"));
    ASSERT_TRUE(w.CreateSubcase("Load 2"));
    for (int c = 0; c < 2; ++c) {
      GoldenDatatype& golden = expected[c];
      auto write = [&](int r, const std::string& component, double value) {
        qsMatrix one = qsMatrix::view(1, 1, &value);
        ASSERT_TRUE(w.Write("Displacement", "N" + std::to_string(r), component, one));
        golden.values[{r, component == "X" ? 0 : 1}].push_back(value);
      };
      for (int step = 0; step < 3; ++step) {
        for (int r = step * batch; r < (step + 1) * batch; ++r) {
          golden.requests.push_back("N" + std::to_string(r));
          write(r, "X", r + 0.25);
        }
        if (c == 0 && step == 0) write(batch - 1, "X", -1.0);
        if (c == 0 && step == 1) write(batch + batch / 2, "X", -2.0);
        if (c == 1 && step == 1) write(5, "Y", -3.0);
      }
      EXPECT_TRUE(w.CloseSubcase());
    }
  }
  EXPECT_BYTES_EQ(goldenFile({"Load 1", "Load 2"}, {{expected[0]}, {expected[1]}}),
                  readBytes(path));
}

// A name is handed on as a C string: one holding a NUL would be cut there
// and file its values under another name. It is refused like an empty one,
// with an error line, and leaves no datatype open.
TEST_F(WriterTest, NamesHoldingANulAreRefused) {
  const std::string nul("\0", 1);
  struct Case {
    const char* what;
    std::string subcase, datatype, request, component;
  } cases[] = {
      {"subcase", "Load" + nul + "B", "D", "R", "X"},
      {"datatype", "", "D" + nul + "Z", "R", "X"},
      {"request", "", "D", "R" + nul + "Z", "X"},
      {"component", "", "D", "R", "X" + nul + "Y"},
      {"only a NUL", "", "D", "R", nul},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tempPath("out.kts");
    {
      Writer w(path);
      ASSERT_TRUE(w.CreateSubcase("Load"));
      qsMatrix first(1, 1, std::vector<double>{1.0}.data());
      qsMatrix refused(1, 1, std::vector<double>{9.0}.data());
      qsMatrix second(1, 1, std::vector<double>{2.0}.data());
      ASSERT_TRUE(w.Write("D", "R", "X", first));
      testing::internal::CaptureStderr();
      if (!c.subcase.empty()) {
        EXPECT_FALSE(w.CreateSubcase(c.subcase));
      } else {
        EXPECT_FALSE(w.Write(c.datatype, c.request, c.component, refused));
      }
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "error:  Name holds a NUL character\n");
      EXPECT_EQ(ktsOpenTriple().datatype, -1);
      EXPECT_EQ(ktsSubcaseCount(), 1);
      EXPECT_TRUE(w.Write("D", "R", "X", second));
    }
    EXPECT_BYTES_EQ(goldenFile({"Load"}, {{{"D", {"R"}, {"X"}, {{{0, 0}, {1.0, 2.0}}}}}}),
                    readBytes(path));
  }
}

// A refused Write keeps the subcase pending: the destructor still writes it.
TEST_F(WriterTest, FailedWriteKeepsPendingData) {
  const std::string path = tempPath("out.kts");
  {
    Writer w(path);
    w.CreateSubcase("Load");
    qsMatrix m(1, 1, std::vector<double>{4.0}.data());
    qsMatrix none;
    EXPECT_TRUE(w.Write("D", "R", "C", m));
    EXPECT_FALSE(w.Write("D", "R", "", m));
    EXPECT_FALSE(w.Write("D", "R", "C", none));
  }
  EXPECT_BYTES_EQ(goldenFile({"Load"}, {{{"D", {"R"}, {"C"}, {{{0, 0}, {4.0}}}}}}), readBytes(path));
}

TEST_F(WriterTest, CloseSubcaseTwiceWritesOnce) {
  const std::string path = tempPath("out.kts");
  Writer w(path);
  w.CreateSubcase("A");
  w.CreateSubcase("B");
  qsMatrix m(1, 1);
  w.Write("D", "R", "C", m);
  EXPECT_TRUE(w.CloseSubcase());
  EXPECT_TRUE(w.CloseSubcase());
  EXPECT_EQ(ktsFileProgressNow().subcasesWritten, 1);
}

TEST_F(WriterTest, TraceOfOneWriteOfANewTriple) {
  Writer w(tempPath("out.kts"));
  w.CreateSubcase("Load");
  captureTrace();
  qsMatrix m(2, 1);
  EXPECT_TRUE(w.Write("D", "R", "C", m));
  const std::string realloc8 = "ktsRealloc(num == 1, size == 8)\nktsRealloc(exit)\n";
  const std::string realloc4 = "ktsRealloc(num == 1, size == 4)\nktsRealloc(exit)\n";
  EXPECT_EQ(trace(),
            "ktsOpenDatatype(name == D)\n"
            "ktsCreateDatatype(name == D)\n" +
                realloc8 + realloc8 + realloc8 +
                "ktsOpenDatatype(name == D)\nktsOpenDatatype(exit)\n"
                "ktsOpenRequest(name == R)\n"
                "ktsCreateRequest(name == R)\n" +
                realloc4 + realloc4 +
                "ktsOpenRequest(name == R)\nktsOpenRequest(exit)\n"
                "ktsOpenComponent(name == C)\n"
                "ktsCreateComponent(name == C)\n"
                "ktsOpenComponent(name == C)\nktsOpenComponent()\n"
                "ktsAddValues(length == 2)\nktsAddValues(exit)\n"
                "ktsCloseComponent(enter)\nktsCloseComponent(exit)\n"
                "ktsCloseRequest(enter)\nktsCloseRequest(exit)\n"
                "ktsCloseDatatype(enter)\nktsCloseDatatype(exit)\n");
}

#ifndef _WIN32
TEST_F(WriterTest, CloseSubcaseReportsAWriteError) {
  Writer w("/dev/full");
  w.CreateSubcase("Load");
  qsMatrix m(1000, 10);
  ASSERT_TRUE(w.Write("D", "R", "C", m));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(w.CloseSubcase());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error:  Could not write output file\n");
  EXPECT_TRUE(w.CloseSubcase());  // nothing pending any more
}
#endif

// Data written before any subcase was declared has no slot in the offset
// table: the subcase is written, and the close reports it.
TEST_F(WriterTest, CloseSubcaseReportsASubcaseWithoutSlot) {
  const std::string path = tempPath("out.kts");
  Writer w(path);
  qsMatrix m(1, 1);
  w.Write("D", "R", "C", m);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(w.CloseSubcase());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error:  Subcase has no slot in the offset table\n");
}

TEST_F(WriterTest, SecondLiveWriterIsRefused) {
  const std::string firstPath = tempPath("first.kts");
  const std::string secondPath = tempPath("second.kts");
  {
    Writer first(firstPath);
    first.CreateSubcase("Load");
    qsMatrix m(1, 1, std::vector<double>{2.0}.data());
    first.Write("D", "R", "C", m);
    {
      testing::internal::CaptureStderr();
      Writer second(secondPath);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "error:  Another Writer is already open\n");
      EXPECT_EQ(second.GetFileName(), secondPath);
      EXPECT_FALSE(second.CreateSubcase("Other"));
      EXPECT_FALSE(second.Write("D", "R", "C", m));
      EXPECT_TRUE(second.CloseSubcase());
    }
    EXPECT_FALSE(fileExists(secondPath));
    EXPECT_TRUE(first.CloseSubcase());
  }
  EXPECT_BYTES_EQ(goldenFile({"Load"}, {{{"D", {"R"}, {"C"}, {{{0, 0}, {2.0}}}}}}),
                  readBytes(firstPath));
  Writer third(secondPath);  // allowed again once the first is gone
  EXPECT_TRUE(third.CreateSubcase("Load"));
}

}  // namespace
