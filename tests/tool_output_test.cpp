// Every file the tool writes, for every writing command, against every kind
// of target and fault: a missing file, a regular one (its permission bits
// kept), a symlink, a FIFO with a reader, a full device, an output that is
// an input (by name, through a link, through a second hard link), a write
// that fails part-way, a missing folder and a folder. The old content stays
// byte for byte wherever the write failed, a device stays a device, a link a
// link, and no temporary file is left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "roundtrip_model.h"
#include "support.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using kts_test::leftovers;
using kts_test::ToolRun;

// Values enough that every output passes the part-way limit below.
constexpr int kValues = 3000;
// The part-way fault: a file size limit of this many 1 KiB blocks, with
// SIGXFSZ ignored so that the write past it fails with EFBIG.
constexpr int kLimitBlocks = 4;
const std::string kOld = "old content\n";

struct Command {
  const char* name;
  bool hasInput;  // demo has none
  bool stream;    // written as a stream, not made in a file first
  // The command line writing the file `out` from `in`.
  std::function<std::string(const std::string& in, const std::string& out)> line;
};

std::string q(const std::string& s) { return "'" + s + "'"; }

// The name to-csv gives the one table of the input files below.
const char* const kCsvName = "Run.Data.Series.csv";

std::vector<Command> commands() {
  std::vector<Command> list = {
      {"demo", false, false, [](auto&, auto& out) { return "demo " + q(out); }},
      {"from-csv", true, false,
       // The dialect given: no note on standard error beside the one tested.
       [](auto& in, auto& out) {
         return "from-csv --delimiter , --decimal . -o " + q(out) + " " + q(in);
       }},
      {"merge", true, false,
       [](auto& in, auto& out) { return "merge -o " + q(out) + " " + q(in); }},
      {"plot", true, true, [](auto& in, auto& out) { return "plot " + q(in) + " -o " + q(out); }},
      // to-csv -o names a folder; the file in it is named after the table.
      {"to-csv", true, true,
       [](auto& in, auto& out) {
         return "to-csv " + q(in) + " -o " + (out == "-" ? out : q(fs::path(out).parent_path()));
       }},
#ifdef KTS_IO_HAVE_HDF5
      {"to-hdf5", true, false,
       [](auto& in, auto& out) { return "to-hdf5 " + q(in) + " " + q(out); }},
#endif
#ifdef KTS_IO_HAVE_VIEW
      {"view", true, true, [](auto& in, auto& out) { return "view " + q(in) + " -o " + q(out); }},
#endif
#ifdef KTS_IO_HAVE_MATIO
      {"to-mat", true, false,
       [](auto& in, auto& out) { return "to-mat " + q(in) + " " + q(out); }},
#endif
#ifdef KTS_IO_HAVE_XLSXWRITER
      {"to-xlsx", true, false,
       [](auto& in, auto& out) { return "to-xlsx " + q(in) + " " + q(out); }},
#endif
  };
  return list;
}

enum class Target {
  Missing, Regular, Symlink, Fifo, Device, Input, LinkToInput, HardLinkToInput, PartWay,
  NoFolder, Folder
};

struct Case {
  const char* name;
  Target target;
};

const Case kCases[] = {
    {"missing file", Target::Missing},
    {"regular file 0600", Target::Regular},
    {"symlink to a regular file", Target::Symlink},
    {"FIFO with a reader", Target::Fifo},
    {"full device", Target::Device},
    {"the input", Target::Input},
    {"a symlink to the input", Target::LinkToInput},
    {"a second hard link of the input", Target::HardLinkToInput},
    {"write failing part-way", Target::PartWay},
    {"a folder that does not exist", Target::NoFolder},
    {"a folder", Target::Folder},
};

std::string typeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISCHR(st.st_mode)) return "device";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "folder";
  return "file";
}

unsigned modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The inputs: a KTS file and a CSV file of one table, Run / Data / Series.
void writeInputs(const std::string& kts, const std::string& csv) {
  std::vector<double> values(kValues);
  std::string text = "t,v\n";
  for (int i = 0; i < kValues; ++i) {
    values[i] = i * 0.25;
    text += std::to_string(i) + "," + std::to_string(i * 0.25) + "\n";
  }
  kts_test::RoundTrip w(kts);
  w.declare("Run", "Run");
  w.write("Data", "Series", "t", values);
  w.write("Data", "Series", "v", values);
  w.finish();
  kts_test::writeText(csv, text);
}

// Reads a FIFO to its end on a thread of its own, as a shell's `cat` would.
class FifoReader {
 public:
  explicit FifoReader(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      std::ifstream in(path_, std::ios::binary);
      got_.assign(std::istreambuf_iterator<char>(in), {});
    });
  }
  std::string finish() {
    // A writer that never came: open the write end so the reader ends.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    thread_.join();
    return got_;
  }

 private:
  std::string path_;
  std::string got_;
  std::thread thread_;
};

class ToolOutputTest : public kts_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    inputs_ = kts_test::tempDir("inputs");
    input_ = inputs_ + "/" + kCsvName;  // to-csv's file name, so that it can be its own output
    csv_ = inputs_ + "/table.csv";
    writeInputs(input_, csv_);
  }

  std::string inputOf(const Command& c) const { return c.name == std::string("from-csv") ? csv_ : input_; }

  std::string inputs_, input_, csv_;
};

// Whether this process may make device nodes (root in most containers).
bool canMakeDevices(const std::string& dir) {
  const std::string probe = dir + "/probe";
  if (::mknod(probe.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) return false;
  ::unlink(probe.c_str());
  return true;
}

TEST_F(ToolOutputTest, EveryCommandAgainstEveryTarget) {
  const bool devices = canMakeDevices(kts_test::tempDir("probe"));
  if (!devices) std::printf("full-device cases skipped: mknod needs root\n");
  for (const Command& command : commands()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(command.name) + ", " + c.name);
      if (c.target == Target::Device && !devices) continue;
      if (!command.hasInput && (c.target == Target::Input || c.target == Target::LinkToInput ||
                                c.target == Target::HardLinkToInput)) {
        continue;
      }
      const std::string dir = kts_test::tempDir("case");
      const std::string tmp = kts_test::tempDir("tmpdir");
      std::string out = dir + "/" + kCsvName;
      std::string in = inputOf(command);
      const std::string written = out;
      std::string setup = "export TMPDIR=" + q(tmp);
      std::unique_ptr<FifoReader> reader;
      int status = 0;
      std::string reason;  // in the message, with the path
      switch (c.target) {
        case Target::Missing:
          break;
        case Target::Regular:
          kts_test::writeText(written, kOld);
          ::chmod(written.c_str(), 0600);
          break;
        case Target::Symlink:
          kts_test::writeText(dir + "/real", kOld);
          fs::create_symlink("real", written);
          break;
        case Target::Fifo:
          ASSERT_EQ(::mkfifo(written.c_str(), 0600), 0);
          reader = std::make_unique<FifoReader>(written);
          break;
        case Target::Device:
          ASSERT_EQ(::mknod(written.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
          status = 2;
          reason = "cannot write: No space left on device";
          break;
        case Target::Input:
        case Target::LinkToInput:
        case Target::HardLinkToInput: {
          // The input where the output goes (to-csv too: it names its file
          // after the table, whatever its input's name), or a link to it.
          const std::string copy = c.target == Target::Input ? out : dir + "/input-copy";
          fs::copy_file(in, copy);
          in = copy;
          if (c.target == Target::LinkToInput) fs::create_symlink("input-copy", out);
          if (c.target == Target::HardLinkToInput) fs::create_hard_link(copy, out);
          status = 2;
          reason = "is the input";
          break;
        }
        case Target::PartWay:
          kts_test::writeText(written, kOld);
          setup += "; ulimit -f " + std::to_string(kLimitBlocks) + "; trap '' XFSZ";
          status = 2;
          reason = "File too large";
          break;
        case Target::NoFolder:
          out = dir + "/missing/" + kCsvName;
          // to-csv makes the folder it is told to write into.
          status = command.name == std::string("to-csv") ? 0 : 2;
          reason = "No such file or directory";
          break;
        case Target::Folder:
          fs::create_directories(written);
          status = 2;
          reason = "is a directory";
          break;
      }
      const std::string target = out;
      const std::string before = typeOf(target);
      const std::string oldBytes = before == "file" || before == "link" ? kts_test::readText(target) : "";
      const std::string inBytes = kts_test::readText(in);
      const ToolRun run = kts_test::runKtsLine(command.line(in, out), setup);
      const std::string fifoBytes = reader ? reader->finish() : "";

      EXPECT_EQ(run.status, status) << run.err;
      EXPECT_EQ(typeOf(target), before == "missing" && status == 0 ? "file" : before);
      EXPECT_EQ(kts_test::readText(in), inBytes);
      EXPECT_TRUE(leftovers(fs::exists(fs::path(target).parent_path()) ? target : written).empty());
      EXPECT_TRUE(kts_test::listDir(tmp).empty());
      if (status != 0) {
        EXPECT_NE(run.err.find(target), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        if (before == "file" || before == "link") {
          EXPECT_EQ(kts_test::readText(target), oldBytes);
        }
        continue;
      }
      if (c.target == Target::Fifo) {
        EXPECT_GT(fifoBytes.size(), 100u);
      } else {
        EXPECT_GT(kts_test::readText(target).size(), 100u);
      }
      if (c.target == Target::Regular) {
        EXPECT_EQ(modeOf(target), 0600u);
      }
      if (c.target == Target::Symlink) {
        EXPECT_EQ(fs::read_symlink(target), "real");
        EXPECT_NE(kts_test::readText(dir + "/real"), kOld);
      }
    }
  }
}

// "-" is standard output, for every command; a failed write there is
// "kts: cannot write standard output: REASON", status 2. The fault is a full
// device where this process can make one, else (for the stream formats
// only, since the others are made in a file first) a file size limit.
TEST_F(ToolOutputTest, StandardOutput) {
  const std::string dir = kts_test::tempDir("faults");
  const std::string full = dir + "/full";
  const bool devices = ::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  for (const Command& command : commands()) {
    SCOPED_TRACE(command.name);
    const std::string line = command.line(inputOf(command), "-");
    const ToolRun run = kts_test::runKtsLine(line);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(run.out.size(), 100u);
    if (!devices && !command.stream) continue;
    const std::string tmp = kts_test::tempDir("tmpdir");
    const std::string fault = devices ? "exec >" + q(full)
                                      : "exec >" + q(dir + "/sink") + "; ulimit -f 1; trap '' XFSZ";
    const ToolRun failed = kts_test::runKtsLine(line, fault + "; export TMPDIR=" + q(tmp));
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, std::string("kts: cannot write standard output: ") +
                              (devices ? "No space left on device\n" : "File too large\n"));
    EXPECT_TRUE(kts_test::listDir(tmp).empty());
  }
}

// SIGTERM and SIGINT while the output is being made remove the temporary
// file and leave the old one; the command ends by the signal.
TEST_F(ToolOutputTest, SignalsLeaveTheOldFile) {
  const std::string dir = kts_test::tempDir("signal");
  const std::string out = dir + "/out.kts";
  kts_test::writeText(out, kOld);
  const std::string fifo = dir + "/input";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // from-csv makes its output before it reads the input, which blocks on
    // the FIFO with no writer until the signal comes.
    ToolRun run;
    std::thread thread([&] { run = kts_test::runKtsLine("from-csv -o " + q(out) + " " + q(fifo)); });
    std::vector<std::string> temps;
    for (int i = 0; i < 500 && temps.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      temps = leftovers(out);
    }
    ASSERT_EQ(temps.size(), 1u);
    // The temporary file's name ends in the process id.
    const pid_t pid = std::stoi(temps[0].substr(temps[0].rfind('-') + 1));
    ::kill(pid, signal);
    thread.join();
    // Ended by the signal: the shell passes it on as 128 + signal when it
    // did not hand its process over to the tool.
    EXPECT_TRUE(run.status == -1 || run.status == 128 + signal) << run.status;
    EXPECT_TRUE(leftovers(out).empty());
    EXPECT_EQ(kts_test::readText(out), kOld);
  }
}

}  // namespace
