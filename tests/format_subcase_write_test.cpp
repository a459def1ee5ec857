// Subcase write sequence: header, offset slots, values section, tree
// section, and the reporting of write errors and of missing slots.
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "format/format.h"
#include "model/model.h"
#include "support.h"
#include "support/file_bytes.h"

namespace {

using namespace qsn::kts;
using kts_test::Bytes;
using kts_test::joinBytes;

const char kWriteError[] = "error:  Could not write output file\n";
const char kNoSlot[] = "error:  Subcase has no slot in the offset table\n";

void addSeries(const char* datatype, const char* request, const char* component,
               const std::vector<double>& values) {
  ASSERT_EQ(0, ktsCreateDatatype(datatype));
  ASSERT_EQ(0, ktsOpenDatatype(datatype));
  ASSERT_EQ(0, ktsCreateRequest(request));
  ASSERT_EQ(0, ktsOpenRequest(request));
  ASSERT_EQ(0, ktsCreateComponent(component));
  ASSERT_EQ(0, ktsOpenComponent(component));
  ASSERT_EQ(0, ktsAddValues(values.data(), static_cast<int32_t>(values.size())));
  ktsCloseComponent();
  ktsCloseRequest();
  ktsCloseDatatype();
}

// A subcase of one series of (d, r, c), or of none when d is empty.
kts_test::GoldenSubcase oneSeries(const std::string& d, const std::string& r, const std::string& c,
                                  const std::vector<double>& values) {
  if (d.empty()) return {};
  return {{d, {r}, {c}, {{{0, 0}, values}}}};
}

Bytes subcase(const std::string& d, const std::string& r, const std::string& c,
              const std::vector<double>& values) {
  return kts_test::goldenSubcase(oneSeries(d, r, c, values));
}

class SubcaseWriteTest : public kts_test::LibraryTest {
 protected:
  std::string path_ = kts_test::tempPath("subcases.kts");

  void open(const std::vector<std::string>& names) {
    ktsCreateFile(path_.c_str());
    for (const std::string& name : names) ASSERT_EQ(0, ktsCreateSubcase(name.c_str()));
  }
  Bytes closeAndRead() {
    ktsCloseFile();
    return kts_test::readBytes(path_);
  }
  // Only the lines written whatever the trace switch says.
  void captureErrorLines() {
    captureTrace();
    ktsSetTrace(0, ktsTraceStream());
  }
};

TEST_F(SubcaseWriteTest, TwoSubcasesFillTheirSlotsInWriteOrder) {
  open({"Load 1", "Load 2"});
  addSeries("D", "R", "C", {1.0, 2.0});
  ASSERT_EQ(0, ktsWriteHeaderAndData());
  const Bytes first = kts_test::readBytes(path_);
  ASSERT_EQ(124u + 4 + 116, first.size());
  EXPECT_BYTES_EQ((Bytes{0x7C, 0, 0, 0, 0, 0, 0, 0}),
                  Bytes(first.begin() + 108, first.begin() + 116));
  EXPECT_BYTES_EQ(Bytes(4, 0), Bytes(first.begin() + 124, first.begin() + 128));

  addSeries("E", "S", "K", {3.0});
  ASSERT_EQ(0, ktsWriteHeaderAndData());
  const Bytes expected = joinBytes({kts_test::fileHeader({"Load 1", "Load 2"}, {124, 244}),
                                    subcase("D", "R", "C", {1.0, 2.0}),
                                    subcase("E", "S", "K", {3.0})});
  EXPECT_BYTES_EQ(expected, closeAndRead());
}

TEST_F(SubcaseWriteTest, TraceOfAFirstAndOfALaterSubcase) {
  open({"A", "B"});
  captureTrace();
  const std::string tree =
      "ktsWriteTree(write_data == 1)\n"
      "ktsFreeMemory(enter)\n"
      "ktsInitMemory(exit)\n"
      "ktsFreeMemory(exit)\n"
      "ktsWriteTree(exit)\n";
  const std::string offsetAndValues =
      "ktsWriteSubcaseOffset(enter)\n"
      "ktsWriteSubcaseOffset(exit)\n"
      "ktsWriteValues(enter)\n"
      "ktsWriteValues(exit)\n";
  takeTrace();
  ASSERT_EQ(0, ktsWriteHeaderAndData());
  EXPECT_EQ(
      "ktsWriteHeaderAndData(enter)\n"
      "ktsWriteFileHeader(delayed == 0)\n"
      "ktsWriteFileHeader(exit)\n" +
          offsetAndValues + tree + "ktsWriteHeaderAndData(exit)\n",
      takeTrace());
  ASSERT_EQ(0, ktsWriteHeaderAndData());
  EXPECT_EQ(
      "ktsWriteHeaderAndData(enter)\n"
      "ktsWriteFileHeader(delayed == 0)\n" +
          offsetAndValues + tree + "ktsWriteHeaderAndData(exit)\n",
      takeTrace());
}

// A subcase beyond the declared ones is written without a slot, the table
// stays as it was, and the caller learns of it.
// A stream write that takes no value bytes but sets no error indicator, as
// a runtime that cannot do a call of that size may answer.
std::size_t dropValueBlocks(const void* data, std::size_t size, std::size_t count, FILE* stream) {
  return size == 8 ? 0 : std::fwrite(data, size, count, stream);
}

// A short value block fails the subcase's write like any write error, and
// the next file starts clean.
TEST_F(SubcaseWriteTest, ShortValueBlockIsReported) {
  open({"Load"});
  addSeries("D", "R", "C", {1.0, 2.0});
  captureErrorLines();
  ktsSetBlockWrite(dropValueBlocks);
  EXPECT_EQ(1, ktsWriteHeaderAndData());
  ktsSetBlockWrite(nullptr);
  EXPECT_EQ(kWriteError, takeTrace());
  EXPECT_EQ(1, ktsFileProgressNow().writeFailed);
  ktsCloseFile();
  open({"Load"});
  EXPECT_EQ(0, ktsFileProgressNow().writeFailed);
  addSeries("D", "R", "C", {1.0, 2.0});
  EXPECT_EQ(0, ktsWriteHeaderAndData());
}

TEST_F(SubcaseWriteTest, SubcaseWithoutSlotIsWrittenAndReported) {
  open({"Load 1"});
  addSeries("D", "R", "C", {1.0, 2.0});
  ASSERT_EQ(0, ktsWriteHeaderAndData());
  const Bytes afterFirst = kts_test::readBytes(path_);

  captureTrace();
  addSeries("E", "S", "K", {3.0});
  takeTrace();
  EXPECT_EQ(1, ktsWriteHeaderAndData());
  const std::string lines = takeTrace();
  EXPECT_NE(std::string::npos,
            lines.find("ktsWriteSubcaseOffset(enter)\nktsWriteSubcaseOffset(exit)\n"));
  EXPECT_EQ(std::string::npos, lines.find("ktsWriteHeaderAndData(exit)"));
  EXPECT_EQ(std::string("ktsWriteTree(exit)\n") + kNoSlot,
            lines.substr(lines.find("ktsWriteTree(exit)")));
  EXPECT_EQ(2, ktsFileProgressNow().subcasesWritten);

  EXPECT_BYTES_EQ(joinBytes({afterFirst, subcase("E", "S", "K", {3.0})}), closeAndRead());
}

TEST_F(SubcaseWriteTest, DataBeforeAnyDeclaredSubcaseHasNoSlot) {
  open({});
  captureErrorLines();
  EXPECT_EQ(1, ktsWriteHeaderAndData());
  EXPECT_EQ(kNoSlot, trace());
  const Bytes bytes = closeAndRead();
  EXPECT_EQ(84u + 4 + 26, bytes.size());
  EXPECT_BYTES_EQ(joinBytes({kts_test::fileHeader({}, {}), subcase("", "", "", {})}), bytes);
}

// Standard output has no offset table: nothing to fill, nothing to report.
TEST_F(SubcaseWriteTest, StandardOutputWritesSubcasesWithoutSlots) {
  FILE* const capture = std::tmpfile();
  ASSERT_NE(nullptr, capture);
  ktsSetOutputStream(capture);
  ASSERT_EQ(0, ktsCreateSubcase("A"));
  captureErrorLines();
  addSeries("D", "R", "C", {1.0});
  EXPECT_EQ(0, ktsWriteHeaderAndData());
  EXPECT_EQ(0, ktsWriteHeaderAndData());
  EXPECT_EQ(0, ktsWriteHeaderAndData());
  ktsSetOutputStream(stdout);
  EXPECT_EQ("", trace());

  Bytes expected = joinBytes({kts_test::fileHeader({"A"}, {}), subcase("D", "R", "C", {1.0}),
                              subcase("", "", "", {}), subcase("", "", "", {})});
  Bytes actual(expected.size() + 16, 0);
  std::rewind(capture);
  actual.resize(std::fread(actual.data(), 1, actual.size(), capture));
  std::fclose(capture);
  EXPECT_BYTES_EQ(expected, actual);
}

// The slot of a subcase that begins past 4 GiB, found by seeking there
// without writing anything that far.
TEST_F(SubcaseWriteTest, OffsetPast4GiB) {
  open({"S"});
  ktsWriteFileHeader(0);
  const int64_t end = outputTell();
  const int64_t far = 4294967298ll;
  ASSERT_EQ(0, outputSeek(far));
  ktsWriteSubcaseOffset();
  EXPECT_EQ(far, outputTell());
  ASSERT_EQ(0, outputSeek(end));
  EXPECT_EQ(0, ktsFileProgressNow().positionFailed);
  EXPECT_BYTES_EQ(kts_test::fileHeader({"S"}, {4294967298ull}), closeAndRead());
}

#ifndef _WIN32
TEST_F(SubcaseWriteTest, FullDeviceIsReported) {
  if (!kts_test::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* what;
    bool traceOn;
    std::vector<std::string> names;
    bool named;          // else the stream stands in for standard output
    std::size_t values;  // few enough to stay in the stream's buffer, or not
  };
  const Case cases[] = {
      {"trace off", false, {"A"}, true, 5000},
      {"trace on", true, {"A"}, true, 5000},
      {"no slot either: only the write error", false, {}, true, 5000},
      // No position call and no full buffer: only the flush finds the error.
      {"unnamed, buffered", false, {"A"}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.named) {
      ktsCreateFile("/dev/full");
    } else {
      ktsInit();  // no header written yet
      ktsSetOutputStream(std::fopen("/dev/full", "wb"));
      ASSERT_NE(nullptr, ktsOutputStream());
    }
    for (const std::string& name : c.names) ktsCreateSubcase(name.c_str());
    addSeries("D", "R", "C", std::vector<double>(c.values, 1.5));
    captureTrace();
    ktsSetTrace(c.traceOn ? 1 : 0, ktsTraceStream());
    takeTrace();
    EXPECT_EQ(1, ktsWriteHeaderAndData());
    const std::string lines = takeTrace();
    if (c.traceOn) {
      EXPECT_EQ(std::string("ktsWriteTree(exit)\n") + kWriteError,
                lines.substr(lines.find("ktsWriteTree(exit)")));
    } else {
      EXPECT_EQ(kWriteError, lines);
    }
    ktsSetTrace(0, ktsTraceStream());
    if (c.named) {
      ktsCloseFile();
    } else {
      std::fclose(ktsOutputStream());
      ktsSetOutputStream(stdout);
      ktsCloseFile();  // empties the subcase list
    }
    takeTrace();
  }
}

// A stream without positions (a pipe) cannot take an offset table.
TEST_F(SubcaseWriteTest, FailedPositionCallIsReported) {
  const std::string fifo = kts_test::tempPath("pipe");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ktsCreateFile(fifo.c_str());
  ASSERT_EQ(0, ktsCreateSubcase("A"));
  addSeries("D", "R", "C", {1.0});
  captureErrorLines();
  EXPECT_EQ(1, ktsWriteHeaderAndData());
  EXPECT_EQ(kWriteError, takeTrace());
  EXPECT_EQ(1, ktsFileProgressNow().positionFailed);
  ktsCloseFile();
  ::close(reader);
  std::remove(fifo.c_str());
}
#endif

}  // namespace
