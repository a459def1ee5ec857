// kts check as a user runs it: sound and damaged files, several files and
// standard input.
#include "format/layout.h"
#include "kts_io/Reader.h"
#include "roundtrip_model.h"
#include "support.h"
#include "support/file_bytes.h"
#include "tool_run.h"

namespace {

using kts_test::kts;
using kts_test::Bytes;
using kts_test::RoundTrip;
using kts_test::ToolRun;
using qsn::kts::Reader;
using kts_test::writeBytes;
using kts_test::writeSmallFile;
using kts_test::writeText;

class CheckTest : public kts_test::LibraryTest {};

// With a single file the summary line carries no path, unlike the runs on several files further
// down.
TEST_F(CheckTest, SoundFile) {
  const std::string path = writeSmallFile("small.kts");
  const ToolRun run = kts("check " + path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "ok: 2 subcases, 1 series, 2 values\n");
  EXPECT_EQ(run.err, "");
}

// A file of two written subcases, damaged in the ways a file gets damaged.
TEST_F(CheckTest, DamagedFiles) {
  const std::string sound = kts_test::tempPath("sound.kts");
  {
    RoundTrip w(sound);
    w.declare("First", "First");
    w.declare("Second", "Second");
    w.write("Displacement", "Node 1", "X", {1, 2, 3});
    w.write("Displacement", "Node 2", "X", {4});
    w.close();
    // No close follows this write: finish sees it pending and closes the second subcase itself.
    w.write("Velocity", "Node 1", "Z", {5, 6});
    w.finish();
  }
  const Bytes bytes = kts_test::readBytes(sound);
  Reader reader;
  ASSERT_TRUE(reader.open(sound));
  // The slots end the header, so with two subcases the last slot is that of the second one, which
  // the tool calls slot 1.
  const uint64_t secondSlot = reader.headerSize() - qsn::kts::layout::kOffsetSlotBytes;
  const qsn::kts::Component& x =
      reader.subcases()[0].datatypes[0].requests[0].components[0];
  // x refers into the reader's own subcases, so the offset is taken before the reader is closed.
  const uint64_t countAt = kts_test::componentFieldsAt(x.valuesOffset).valueCount;
  reader.close();

  const std::string damaged = kts_test::tempPath("damaged.kts");
  // check names every problem on a line of its own, the first one first.
  const auto expectFault = [&](const Bytes& b, const std::string& start) {
    writeBytes(damaged, b);
    const ToolRun run = kts("check " + damaged);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(run.err.rfind(damaged + ": offset " + start, 0), 0u) << run.err;
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(), '\n');
    std::size_t lines = 0;
    // Each step moves to the character after a newline, so every line is checked for the damaged
    // path followed by ": offset ", whose length is the 9 below.
    for (std::size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1) {
      EXPECT_EQ(run.err.compare(at, damaged.size() + 9, damaged + ": offset "), 0) << run.err;
      ++lines;
    }
    Reader r;
    // When openMemory accepts the bytes, check must print one line for each problem the reader
    // recorded; when it refuses them, exactly one line.
    EXPECT_EQ(lines, r.openMemory(b.data(), b.size()) ? r.problems().size() : 1u) << run.err;
  };
  // The step grows with n: every length up to 16 is tried, then 18, 20 and so on, and from 160 the
  // next is 171. Short cuts are covered closely without running the tool once for every byte of
  // the file.
  for (std::size_t n = 1; n < bytes.size(); n += 1 + n / 16) {
    SCOPED_TRACE("truncated to " + std::to_string(n));
    expectFault(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(n)), "");
  }
  Bytes b = bytes;
  // FF FF FF 7F in little-endian order is 2147483647, the largest int32, which asks for far more
  // bytes than the file has.
  for (int i = 0; i < 4; ++i) b[countAt + i] = i == 3 ? 0x7F : 0xFF;
  expectFault(b, std::to_string(countAt) + ": value count 2147483647 needs ");
  b = bytes;
  // Byte 5 of a little-endian slot counts in units of 2^40; the lower bytes keep the old offset.
  b[secondSlot + 5] = 1;  // 2^40 and more
  expectFault(b, std::to_string(secondSlot) + ": slot 1 points past the end of the file");
  b = bytes;
  b.push_back(0);
  expectFault(b, std::to_string(bytes.size()) +
                     ": expected end of file after the last subcase, found 1 more byte");
  // dump shows what is intact, and with --strict stops at the same fault.
  ToolRun run = kts("dump " + damaged);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("subcase 1 \"Second\"\n"), std::string::npos) << run.out;
  // The damaged file is still the one with the extra byte from the last expectFault, so the offset
  // is the sound file's size.
  EXPECT_EQ(run.err.rfind(damaged + ": warning: offset " + std::to_string(bytes.size()), 0), 0u);
  run = kts("dump --strict " + damaged);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // Under --strict, dump must give the same error text as check, character for character.
  EXPECT_EQ(run.err, kts("check " + damaged).err);
}

// check with several files, "-" for standard input, and the selection of
// dump by index, glob and several names.
TEST_F(CheckTest, SeveralFilesAndStandardInput) {
  const std::string small = writeSmallFile("small.kts");
  const std::string empty = kts_test::tempPath("empty.kts");
  writeText(empty, "");
  const std::string cut = kts_test::tempPath("cut.kts");
  const Bytes bytes = kts_test::readBytes(small);
  writeBytes(cut, Bytes(bytes.begin(), bytes.end() - 4));
  ToolRun run = kts("check " + small + " " + empty);
  // A file of 0 bytes counts as sound, so it does not change the exit status.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, small + ": ok: 2 subcases, 1 series, 2 values\n" + empty +
                         ": empty: 0 bytes, what the Writer leaves when no subcase was written\n");
  // The damaged file stands in the middle to show that check goes on after a fault: the files
  // around it still get their lines on standard output, and the one fault is enough for status 1.
  run = kts("check " + small + " " + cut + " " + empty);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, small + ": ok: 2 subcases, 1 series, 2 values\n" + empty +
                         ": empty: 0 bytes, what the Writer leaves when no subcase was written\n");
  EXPECT_EQ(run.err.rfind(cut + ": offset ", 0), 0u) << run.err;
  run = kts("check " + empty);
  EXPECT_EQ(run.out, "empty: 0 bytes, what the Writer leaves when no subcase was written\n");
  run = kts("check - < " + small);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ok: 2 subcases, 1 series, 2 values\n");
  run = kts("dump --json - < " + small);
  EXPECT_EQ(run.status, 0);
  // Equal output for the path and for standard input means that the JSON cannot carry the name of
  // its input; the plain dump below does print it.
  EXPECT_EQ(run.out, kts("dump --json " + small).out);
  run = kts("dump - < " + cut);
  // Without --strict a damaged input is only a warning, so the status stays 0. The message has
  // "standard input" where the path would be.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.rfind("standard input: warning: offset ", 0), 0u) << run.err;
  EXPECT_EQ(kts("dump - < " + empty).out, "file standard input\nempty: no header, no subcase "
                                           "was written\nsubcases 0\n");
}

}  // namespace
