// Every file the tool writes, for every writing command, against every kind
// of target and fault: a missing file, a regular one (its permission bits
// kept), a symlink, a FIFO with a reader, a full device, an output that is
// an input (by name, through a link, through a second hard link), a write
// that fails part-way, a missing folder and a folder. The old content stays
// byte for byte wherever the write failed, a device stays a device, a link a
// link, and no temporary file is left behind. Where the test runs as root:
// every step of free space on a small file system, a link planted by
// another user in a sticky folder, another user racing on the folder, and
// the owner of a replaced file.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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
  SizeLimit, NoFolder, Folder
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
    {"file size limit, SIGXFSZ at its default", Target::SizeLimit},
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

class OutputFilesTest : public kts_test::LibraryTest {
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

TEST_F(OutputFilesTest, EveryCommandAgainstEveryTarget) {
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
        case Target::SizeLimit:
          kts_test::writeText(written, kOld);
          setup += "; ulimit -f " + std::to_string(kLimitBlocks);
          if (c.target == Target::PartWay) setup += "; trap '' XFSZ";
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
TEST_F(OutputFilesTest, StandardOutput) {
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

// Standard output closed (`>&-`) fails every command with the usual line;
// a terminal is refused for the binary formats, with what to do instead.
TEST_F(OutputFilesTest, ClosedStandardOutputAndTerminal) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  const bool pty = terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0;
  for (const Command& command : commands()) {
    SCOPED_TRACE(command.name);
    const std::string line = command.line(inputOf(command), "-");
    const ToolRun closed = kts_test::runKtsLine(line, "exec >&-");
    EXPECT_EQ(closed.status, 2);
    EXPECT_EQ(closed.err, "kts: cannot write standard output: Bad file descriptor\n");
    if (!pty || command.stream) continue;
    const ToolRun shown = kts_test::runKtsLine(line, std::string("exec >") + ::ptsname(terminal));
    EXPECT_EQ(shown.status, 2);
    EXPECT_NE(shown.err.find("standard output is a terminal"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("redirect it"), std::string::npos) << shown.err;
  }
  if (terminal >= 0) ::close(terminal);
}

// A target name as long as the system allows: the temporary folder beside
// it takes a short name.
TEST_F(OutputFilesTest, LongTargetName) {
  const std::string dir = kts_test::tempDir("long");
  const std::string out = dir + "/" + std::string(NAME_MAX - 4, 'n') + ".out";
  for (const Command& command : commands()) {
    if (command.name == std::string("to-csv")) continue;  // names its file itself
    SCOPED_TRACE(command.name);
    const ToolRun run = kts_test::runKtsLine(command.line(inputOf(command), out));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(fs::file_size(out), 100u);
    EXPECT_EQ(kts_test::listDir(dir).size(), 1u);
  }
}

// SIGTERM and SIGINT while the output is being made remove the temporary
// file and leave the old one; the command ends by the signal.
TEST_F(OutputFilesTest, SignalsLeaveTheOldFile) {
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
    // The temporary folder's name holds the process id: ".NAME.kts-tmp-PID-XXXXXX".
    const std::string tail = temps[0].substr(temps[0].find(".kts-tmp-") + 9);
    const pid_t pid = std::stoi(tail.substr(0, tail.find('-')));
    ::kill(pid, signal);
    thread.join();
    // Ended by the signal: the shell passes it on as 128 + signal when it
    // did not hand its process over to the tool.
    EXPECT_TRUE(run.status == -1 || run.status == 128 + signal) << run.status;
    EXPECT_TRUE(leftovers(out).empty());
    EXPECT_EQ(kts_test::readText(out), kOld);
  }
}

// A folder that cannot be written is named as the cause with the system's
// reason (to-csv's own folder too), and a control character in a printed
// path is escaped.
TEST_F(OutputFilesTest, MessagesNameTheCause) {
  const std::string dir = kts_test::tempDir("messages");
  const ToolRun run = kts_test::runKtsLine("demo " + q(dir + "/missing/a\nb\x1b.kts"));
  EXPECT_EQ(run.err, dir + "/missing/a\\nb\\x1b.kts: cannot write: No such file or directory\n");
  if (::geteuid() == 0) GTEST_SKIP() << "read-only folder cases skipped: root writes there";
  const std::string locked = dir + "/rodir";
  fs::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  for (const Command& command : commands()) {
    SCOPED_TRACE(command.name);
    const std::string out = locked + "/" + kCsvName;
    const bool csv = command.name == std::string("to-csv");
    const ToolRun failed =
        kts_test::runKtsLine(command.line(inputOf(command), csv ? locked + "/sub/x" : out));
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, (csv ? locked + "/sub: Permission denied"
                               : locked + "/: cannot create a file: Permission denied") + "\n");
  }
  ::chmod(locked.c_str(), 0755);
}

// ---- Where the test runs as root ----

// Ids of no user of the system, for another user's files and processes.
constexpr uid_t kOtherUser = 54321;
constexpr gid_t kOtherGroup = 54322;
constexpr uid_t kThirdUser = 54323;

bool isRoot() { return ::geteuid() == 0; }

// What an independent reader sees in the output of `command`: h5py, scipy
// and openpyxl for HDF5, MAT and XLSX, the tool's dump (the reader) for KTS,
// the bytes for the text formats.
// The reading script of a format a library writes (not the KTS Writer).
const char* script(const Command& command) {
  const std::string name = command.name;
  return name == "to-hdf5" ? H5_READER
         : name == "to-mat" ? MAT_READER
         : name == "to-xlsx" ? XLSX_READER
                             : nullptr;
}

std::string readBack(const Command& command, const std::string& path) {
  ToolRun run;
  if (script(command) != nullptr) {
    run = kts_test::runProgram({READBACK_PYTHON, script(command), path});
  } else if (!command.stream) {
    run = kts_test::runKtsLine("dump - < " + q(path));
  } else {
    return kts_test::readText(path);
  }
  return std::to_string(run.status) + "\n" + run.out;
}

// A tmpfs of 1 MiB mounted on a folder of the test for its lifetime.
class SmallDisk {
 public:
  explicit SmallDisk(std::string dir) : dir_(std::move(dir)) {
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Empties the disk but for `keep`, then leaves `free` bytes free.
  void leave(uint64_t free, const std::string& keep = "") {
    for (const std::string& name : kts_test::listDir(dir_)) {
      if (name != keep) fs::remove_all(dir_ + "/" + name);
    }
    struct statvfs st;
    ASSERT_EQ(::statvfs(dir_.c_str(), &st), 0);
    const uint64_t avail = uint64_t(st.f_bavail) * st.f_frsize;
    if (avail <= free) return;
    const int fd = ::open((dir_ + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::posix_fallocate(fd, 0, off_t(avail - free)), 0);
    ::close(fd);
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Every command onto a disk with 0, 4, 8, ... KiB free, up to past the
// output's size: either exit 0 with an output that reads back as a good
// run's, or status 2 naming the path and the reason, with the old file as
// it was and nothing left. The same with TMPDIR on the full disk: a file
// still made beside its target; standard output fails, naming TMPDIR.
TEST_F(OutputFilesTest, EveryStepOfFreeSpace) {
  const std::string mount = kts_test::tempDir("disk");
  SmallDisk disk(mount);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system: mounting a tmpfs needs root";
  // A small input, so that the outputs take few steps.
  const std::string in = inputs_ + "/small.kts", csv = inputs_ + "/small.csv";
  {
    kts_test::RoundTrip w(in);
    w.declare("Run", "Run");
    std::vector<double> values(1000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = double(i) / 3;
    w.write("Data", "Series", "v", values);
    w.finish();
  }
  std::string text = "t,v\n";
  for (int i = 0; i < 1000; ++i) text += std::to_string(i) + "," + std::to_string(i / 3.0) + "\n";
  kts_test::writeText(csv, text);
  const std::string goodDir = kts_test::tempDir("good");
  for (const Command& command : commands()) {
    SCOPED_TRACE(command.name);
    const std::string input = command.name == std::string("from-csv") ? csv : in;
    const std::string good = goodDir + "/" + kCsvName;
    ASSERT_EQ(kts_test::runKtsLine(command.line(input, good)).status, 0);
    const std::string expected = readBack(command, good);
    const uint64_t size = fs::file_size(good);
    const std::string out = mount + "/" + kCsvName;
    int passed = 0;
    // Up to two steps past the first that succeeds (XLSX needs room for its
    // rows' temporary files too).
    for (uint64_t free = 0; passed < 2 && free <= 4 * size + 65536; free += 4096) {
      SCOPED_TRACE(free);
      disk.leave(UINT64_MAX);  // empty
      kts_test::writeText(out, kOld);
      disk.leave(free, kCsvName);
      const ToolRun run = kts_test::runKtsLine(command.line(input, out));
      std::vector<std::string> left = kts_test::listDir(mount);
      left.erase(std::remove_if(left.begin(), left.end(),
                                [](const std::string& n) { return n == "fill" || n == kCsvName; }),
                 left.end());
      EXPECT_TRUE(left.empty()) << left.front();
      if (run.status == 0) {
        ++passed;
        EXPECT_EQ(readBack(command, out), expected);
        continue;
      }
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_NE(run.err.find(out), std::string::npos) << run.err;
      // libxlsxwriter drops the reason of its rows' failed writes: the
      // read-back finds the sheet cut short.
      const bool cut = command.name == std::string("to-xlsx") &&
                       run.err.find("does not read back") != std::string::npos;
      EXPECT_TRUE(cut || run.err.find("No space left on device") != std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(kts_test::readText(out), kOld);
    }
    EXPECT_EQ(passed, 2);  // the last steps leave room enough
    if (command.stream) continue;
    // TMPDIR full: not used for a file, named where it is (standard output).
    disk.leave(0);
    const std::string setup = "export TMPDIR=" + q(mount);
    const ToolRun beside = kts_test::runKtsLine(command.line(input, good), setup);
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(readBack(command, good), expected);
    const ToolRun piped = kts_test::runKtsLine(command.line(input, "-"), setup);
    EXPECT_EQ(piped.status, 2);
    if (command.name != std::string("from-csv")) {
      EXPECT_NE(piped.err.find("TMPDIR"), std::string::npos) << piped.err;
    }
    EXPECT_NE(piped.err.find("No space left on device"), std::string::npos) << piped.err;
    EXPECT_EQ(kts_test::listDir(mount), std::vector<std::string>{"fill"});
  }
}

// Whether fs.protected_symlinks is on (Debian's default). The test does not
// turn it on itself: the setting is the whole machine's, and another test
// run at the same time would see it change under it.
bool protectedSymlinks() {
  const std::string value = kts_test::readText("/proc/sys/fs/protected_symlinks");
  return !value.empty() && (value[0] == '1' || value[0] == '2');
}

// A link that another user planted in a sticky, world-writable folder is
// not followed by root, as the kernel refuses it to cp and to the shell's
// `>`: the file it points at stays as it was.
TEST_F(OutputFilesTest, LinkPlantedInAStickyFolder) {
  if (!isRoot()) GTEST_SKIP() << "another user's link needs root";
  if (!protectedSymlinks()) {
    GTEST_SKIP() << "fs.protected_symlinks is off (sysctl -w fs.protected_symlinks=1 runs it)";
  }
  for (const Command& command : commands()) {
    SCOPED_TRACE(command.name);
    const std::string dir = kts_test::tempDir("sticky");
    const std::string pub = dir + "/pub", secret = dir + "/private";
    fs::create_directory(pub);
    ::chmod(pub.c_str(), 01777);
    kts_test::writeText(secret, kOld);
    ::chmod(secret.c_str(), 0600);
    const std::string out = pub + "/" + kCsvName;
    fs::create_symlink(secret, out);
    ASSERT_EQ(::lchown(out.c_str(), kOtherUser, kOtherGroup), 0);
    const ToolRun run = kts_test::runKtsLine(command.line(inputOf(command), out));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(kts_test::readText(secret), kOld);
    EXPECT_EQ(modeOf(secret), 0600u);
    EXPECT_EQ(typeOf(out), "link");
    EXPECT_EQ(kts_test::listDir(pub), std::vector<std::string>{kCsvName});
  }
}

// Another user with write access to the folder renames, replaces and
// plants links on every name the tool makes there, while it writes: the
// tool never writes into their file nor changes its mode, and what it
// commits is a file of its own that reads back.
TEST_F(OutputFilesTest, AnotherUserRacingOnTheFolder) {
  if (!isRoot()) GTEST_SKIP() << "another user's process needs root";
  const std::string dir = kts_test::tempDir("shared");
  const std::string shared = dir + "/shared", bait = dir + "/bait";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 0777);
  kts_test::writeText(bait, kOld);
  ::chmod(bait.c_str(), 0666);
  ASSERT_EQ(::chown(bait.c_str(), kOtherUser, kOtherGroup), 0);
  const pid_t racer = ::fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    if (::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) ::_exit(1);
    for (unsigned k = 0;; ++k) {
      DIR* folder = ::opendir(shared.c_str());
      while (const dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr) {
        const std::string name = entry->d_name;
        const std::string path = shared + "/" + name;
        if (name.find(".kts-tmp-") != std::string::npos &&
            name.find(".moved") == std::string::npos) {
          // Swap it for a folder or a link of theirs.
          const std::string moved = path + ".moved" + std::to_string(k);
          if (::rename(path.c_str(), moved.c_str()) == 0) {
            if (k % 2) {
              ::mkdir(path.c_str(), 0777);
              ::symlink(bait.c_str(), (path + "/output").c_str());
            } else {
              ::symlink(bait.c_str(), path.c_str());
            }
          }
        }
      }
      if (folder != nullptr) ::closedir(folder);
    }
  }
  for (const Command& command : commands()) {
    SCOPED_TRACE(command.name);
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string out = shared + "/" + kCsvName;
      const ToolRun run = kts_test::runKtsLine(command.line(inputOf(command), out));
      EXPECT_TRUE(run.status == 0 || run.status == 2) << run.err;
      EXPECT_EQ(kts_test::readText(bait), kOld);
      EXPECT_EQ(modeOf(bait), 0666u);
      struct stat st;
      if (run.status == 0 && ::lstat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        EXPECT_EQ(st.st_uid, 0u);
      }
    }
  }
  ::kill(racer, SIGKILL);
  ::waitpid(racer, nullptr, 0);
}

// A replaced file keeps its owner and group where the writer may give
// them (root), setuid bit and all; a writer who may not makes the file its
// own, as cp does, and carries no setuid or setgid bit onto it.
TEST_F(OutputFilesTest, OwnerAndGroupKept) {
  if (!isRoot()) GTEST_SKIP() << "files of other users need root";
  struct Writer {
    const char* name;
    uid_t user;  // 0: root
    uid_t owner;
    gid_t group;
    unsigned mode;
  };
  const Writer writers[] = {
      {"root", 0, kOtherUser, kOtherGroup, 06755},
      {"a third user", kThirdUser, kThirdUser, kThirdUser, 0755},
  };
  for (const Command& command : commands()) {
    for (const Writer& w : writers) {
      SCOPED_TRACE(std::string(command.name) + ", " + w.name);
      const std::string dir = kts_test::tempDir("owned");
      ::chmod(dir.c_str(), 0777);
      const std::string out = dir + "/" + kCsvName;
      kts_test::writeText(out, kOld);
      ASSERT_EQ(::chown(out.c_str(), kOtherUser, kOtherGroup), 0);
      ::chmod(out.c_str(), 06755);
      const std::string as = w.user == 0 ? "" : "setpriv --reuid " + std::to_string(w.user) +
                                                    " --regid " + std::to_string(w.user) +
                                                    " --clear-groups ";
      const ToolRun run =
          kts_test::runShellLine(as + q(KTS_TOOL) + " " + command.line(inputOf(command), out));
      if (run.status != 0 && w.user != 0 &&
          run.err.find("Permission denied") != std::string::npos) {
        continue;  // the test's folders are not open to other users here
      }
      ASSERT_EQ(run.status, 0) << run.err;
      struct stat st;
      ASSERT_EQ(::stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, w.owner);
      EXPECT_EQ(st.st_gid, w.group);
      EXPECT_EQ(st.st_mode & 07777, w.mode);
    }
  }
}

}  // namespace
