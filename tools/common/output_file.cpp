#include "common/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/file_system.h"
#include "kts_io/Reader.h"
#include "common/streams.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kts_tool {

namespace {

// The temporary files that exist right now, for the signal handler: fixed
// buffers, since a handler may only call async-signal-safe functions.
constexpr std::size_t kMaxPending = 4;
constexpr std::size_t kMaxPendingPath = 4096;
char gPending[kMaxPending][kMaxPendingPath];

// Files first, then the private folders they were in.
extern "C" void removePending() {
#ifndef _WIN32
  // unlink and rmdir take the buffers as they are: a std::string would
  // allocate, which a handler must not (the signal may have come inside
  // malloc).
  for (char* path : gPending) {
    if (path[0] != '\0') ::unlink(path);
  }
  for (char* path : gPending) {
    if (path[0] != '\0') ::rmdir(path);
  }
#else
  for (char* path : gPending) {
    if (path[0] != '\0') fsys::removeFile(path);
  }
#endif
}

extern "C" void removePendingAndDie(int signal) {
  removePending();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Also at exit: the library's fatal errors end the process with exit().
void installSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(removePending);
  for (const int signal : {SIGINT, SIGTERM
#ifndef _WIN32
                           , SIGHUP, SIGPIPE
#endif
       }) {
    // A signal the tool was started with ignored (SIGINT of a background
    // job) stays ignored.
    if (std::signal(signal, removePendingAndDie) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

// Holds back the signals above while a temporary file is made and noted, so
// that none comes between the two: the file would stay, or the handler
// would remove a name that another process took.
class SignalsHeld {
 public:
#ifdef _WIN32
  SignalsHeld() { installSignalHandlers(); }
#else
  SignalsHeld() {
    installSignalHandlers();
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
#endif
};

void addPending(const std::string& path) {
  if (path.size() >= kMaxPendingPath) return;
  for (char* slot : gPending) {
    if (slot[0] == '\0') {
      std::memcpy(slot, path.c_str(), path.size() + 1);
      return;
    }
  }
}

void dropPending(const std::string& path) {
  for (char* slot : gPending) {
    if (path == slot) slot[0] = '\0';
  }
}

std::string reason(int error) { return std::strerror(error != 0 ? error : EIO); }

std::string cannotWrite(const std::string& target, int error) {
  return target + ": cannot write: " + reason(error);
}

#ifdef _WIN32
// The name of a temporary file for `name` in `folder`: hidden, saying what
// it is, unique to this process (and to the attempt, after the first).
std::string temporaryName(const std::string& folder, const std::string& name, int attempt) {
  return folder + "/." + name + ".kts-tmp-" + std::to_string(fsys::processId()) +
         (attempt ? "-" + std::to_string(attempt) : "");
}

// Up to this many names are tried where one is taken.
constexpr int kMaxAttempts = 100;

// Copies the file at `from` into `to` from its start; 0 or the errno of
// the failure, with `failedReading` telling which side failed.
int copyStream(const std::string& from, std::FILE* to, bool& failedReading) {
  std::FILE* in = fsys::openFile(from, "rb");
  failedReading = true;
  if (in == nullptr) return errno;
  std::vector<char> block(1 << 16);
  int error = 0;
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), in);
    if (n == 0) {
      if (std::ferror(in)) error = errno ? errno : EIO;
      break;
    }
    if (std::fwrite(block.data(), 1, n, to) != n) {
      failedReading = false;
      error = errno;
      break;
    }
  }
  std::fclose(in);
  return error;
}

#endif

}  // namespace

OutputFile::OutputFile(std::string target, OutputKind kind)
    : target_(std::move(target)), kind_(kind) {}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::shownName() const {
  return toStdout_ ? "standard output" : fsys::printable(target_);
}

#ifdef _WIN32
void OutputFile::discard() {
  if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
  stream_ = nullptr;
  if (!temp_.empty()) {
    fsys::removeFile(temp_);
    dropPending(temp_);
    temp_.clear();
  }
}

#endif

// A directory, a failed look, or one of the inputs: the message says which.
bool OutputFile::refused(const fsys::FileInfo& info, const std::vector<std::string>& inputs,
                         std::string& message) const {
  const std::string shown = shownName();
  if (info.error != 0) {
    message = cannotWrite(shown, info.error);
  } else if (info.type == fsys::FileType::Directory) {
    message = shown + ": is a directory";
  }
  for (const std::string& input : inputs) {
    if (!message.empty()) break;
    if (input != "-" && fsys::sameFile(info, fsys::statPath(input))) {
      message = shown + ": is the input " + input + "; nothing written";
    }
  }
  return !message.empty();
}

#ifdef _WIN32

bool OutputFile::open(const std::vector<std::string>& inputs, std::string& message) {
  toStdout_ = target_ == "-";
  if (!toStdout_) resolved_ = fsys::resolveLinks(target_);
  const fsys::FileInfo info = toStdout_ ? fsys::statStdout() : fsys::statPath(resolved_);
  if (refused(info, inputs, message)) return false;
  if (toStdout_ || info.type == fsys::FileType::Other) {
    place_ = kind_ == OutputKind::Stream ? Place::InPlace : Place::CopyInto;
  } else {
    place_ = Place::Rename;
    hasMode_ = info.type == fsys::FileType::Regular;
    mode_ = info.mode;
  }
  switch (place_) {
    case Place::Rename:
      return openTemporary(fsys::folderOf(resolved_), message);
    case Place::CopyInto:
      return openTemporary(fsys::temporaryFolder(), message);
    case Place::InPlace:
      break;
  }
  return openInPlace(message);
}

bool OutputFile::openInPlace(std::string& message) {
  if (toStdout_) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are, no CR LF
#endif
    stream_ = stdout;
    return true;
  }
  stream_ = fsys::openExisting(resolved_);
  if (stream_ == nullptr) message = cannotWrite(target_, errno);
  return stream_ != nullptr;
}

// A Seekable format's writer (the KTS Writer, HDF5, ...) opens path()
// itself, on Windows through the C runtime's calls in the ANSI code page, so
// there the temporary file's path is ASCII: an ASCII name, in the folder's
// short name where the folder's own is not ASCII. A volume without short
// names leaves the temporary folder (or its short name); the finished file
// is then moved next to the target under a temporary name first, and
// renamed onto the target from there, as always.
bool OutputFile::openTemporary(const std::string& folder, std::string& message) {
  std::string name = toStdout_ ? std::string("kts-output") : fsys::nameOf(resolved_);
  std::string place = folder;
  if (kind_ == OutputKind::Seekable) {
    if (!fsys::isAscii(name)) name = "kts-output";
    place = fsys::asciiFolder(folder);
    if (place.empty()) {
      place = fsys::asciiFolder(fsys::temporaryFolder());
      movedAtCommit_ = place_ == Place::Rename;
    }
    if (place.empty()) {
      message = shownName() +
                ": cannot write: the format's library needs an ASCII path, and neither the "
                "folder nor the temporary folder has one (no short names on the volume)";
      return false;
    }
  }
  std::FILE* f = createUnique(place, name);
  if (f == nullptr) {
    message = cannotWrite(shownName(), errno);
    return false;
  }
  if (kind_ == OutputKind::Stream && place_ == Place::Rename) {
    stream_ = f;
  } else {
    std::fclose(f);  // the format's writer opens the path itself
  }
  return true;
}

// Makes temp_ a new file in `folder` named after `name`.
std::FILE* OutputFile::createUnique(const std::string& folder, const std::string& name) {
  const SignalsHeld held;
  std::FILE* f = nullptr;
  for (int attempt = 0; attempt < kMaxAttempts && f == nullptr; ++attempt) {
    temp_ = temporaryName(folder, name, attempt);
    f = fsys::createNew(temp_);
    if (f == nullptr && errno != EEXIST) break;
  }
  if (f == nullptr) {
    const int error = errno;
    temp_.clear();
    errno = error;
    return nullptr;
  }
  addPending(temp_);
  return f;
}

// The finished file from another folder to a new temporary name next to
// the target.
bool OutputFile::moveNextToTarget() {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string near =
        temporaryName(fsys::folderOf(resolved_), fsys::nameOf(resolved_), attempt);
    const SignalsHeld held;
    if (fsys::moveNew(temp_, near)) {
      dropPending(temp_);
      temp_ = near;
      addPending(temp_);
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

#endif  // _WIN32

bool OutputFile::write(const void* data, std::size_t size) {
  if (size == 0 || std::fwrite(data, 1, size, stream_) == size) return true;
  noteError(errno);
  return false;
}

void OutputFile::noteError(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool OutputFile::finishStream(std::string& message) {
  errno = 0;
  const bool flushed = std::fflush(stream_) == 0;
  if (!flushed) noteError(errno);
  if (std::ferror(stream_)) noteError(EIO);
  if (stream_ == stdout) {
    stream_ = nullptr;
    if (error_ == 0) return true;
    message = stdoutFailure(error_);
    return false;
  }
  errno = 0;
  if (std::fclose(stream_) != 0) noteError(errno);
  stream_ = nullptr;
  if (error_ == 0) return true;
  message = cannotWrite(shownName(), error_);
  return false;
}

bool OutputFile::commit(std::string& message) {
  if (stream_ != nullptr && !finishStream(message)) {
    discard();
    return false;
  }
  const bool done = place_ == Place::Rename ? renameTemporary(message)
                    : place_ == Place::CopyInto ? copyInto(message)
                                                : true;
  if (!done) discard();
  return done;
}

bool OutputFile::commitKts(std::string& message) {
  {
    qsn::kts::Reader check;
    if (!check.open(temp_)) {
      message = shownName() + ": the file written does not read back: " + check.error().describe();
      discard();
      return false;
    }
  }
  return commit(message);
}

#ifdef _WIN32

bool OutputFile::renameTemporary(std::string& message) {
  if (movedAtCommit_ && !moveNextToTarget()) {
    message = cannotWrite(target_, errno);
    return false;
  }
  if ((hasMode_ && !fsys::setMode(temp_, mode_)) || !fsys::renameOver(temp_, resolved_)) {
    message = cannotWrite(target_, errno);
    return false;
  }
  dropPending(temp_);
  temp_.clear();
  return true;
}

bool OutputFile::copyInto(std::string& message) {
  std::FILE* out = toStdout_ ? stdout : fsys::openExisting(resolved_);
  const std::string shown = shownName();
  if (out == nullptr) {
    message = cannotWrite(shown, errno);
    return false;
  }
#ifdef _WIN32
  if (toStdout_) _setmode(_fileno(stdout), _O_BINARY);
#endif
  bool failedReading = false;
  int error = copyStream(temp_, out, failedReading);
  errno = 0;
  if (error == 0 && std::fflush(out) != 0) error = errno ? errno : EIO;
  if (!toStdout_ && std::fclose(out) != 0 && error == 0) error = errno ? errno : EIO;
  if (error != 0) {
    message = failedReading ? temp_ + ": cannot read: " + reason(error)
              : toStdout_   ? stdoutFailure(error)
                            : cannotWrite(shown, error);
    return false;
  }
  discard();
  return true;
}

#endif  // _WIN32

#ifndef _WIN32

namespace {

// The name of the file inside the private folder: the folder is ours alone,
// so one fixed name serves.
constexpr const char* kFileName = "output";

std::string fdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The permission bits a new file gets here (0666 less the umask).
unsigned newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666u & ~unsigned(mask);
}

// The private folder's name pattern for mkdtemp: the target's name where it
// leaves room, else a short one, so that a target name up to the system's
// limit works.
std::string privatePattern(const std::string& name) {
  const std::string tail = ".kts-tmp-" + std::to_string(fsys::processId()) + "-XXXXXX";
  return name.size() + 1 + tail.size() <= NAME_MAX ? "." + name + tail : tail;
}

}  // namespace

void OutputFile::discard() {
  if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
  stream_ = nullptr;
  closeFd(fd_);
  if (privateFd_ >= 0) {
    ::unlinkat(privateFd_, kFileName, 0);
    closeFd(privateFd_);
    ::unlinkat(folderFd_, privateName_.c_str(), AT_REMOVEDIR);
  }
  if (!temp_.empty()) {
    dropPending(temp_);
    dropPending(fdPath(folderFd_) + "/" + privateName_);
    temp_.clear();
  }
  if (placeholder_) {
    struct stat st;
    if (::fstatat(folderFd_, finalName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == placeholderDevice_ && st.st_ino == placeholderInode_) {
      ::unlinkat(folderFd_, finalName_.c_str(), 0);
    }
    placeholder_ = false;
  }
  closeFd(folderFd_);
}

bool OutputFile::open(const std::vector<std::string>& inputs, std::string& message) {
  toStdout_ = target_ == "-";
  if (toStdout_) {
    // Closed (the tool then holds it open read-only, see main) or read-only.
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
      message = stdoutFailure(EBADF);
      return false;
    }
    if (kind_ == OutputKind::Seekable && ::isatty(STDOUT_FILENO)) {
      message = "kts: standard output is a terminal; binary data is not written there: "
                "redirect it (> FILE) or name the output file (-o FILE)";
      return false;
    }
  }
  fsys::FileInfo info;
  if (toStdout_) {
    info = fsys::statStdout();
  } else {
    info = fsys::openTarget(target_, resolved_, placeholderDevice_, placeholderInode_);
    placeholder_ = info.error == 0 && placeholderInode_ != 0;
    finalName_ = fsys::nameOf(resolved_);
  }
  if (refused(info, inputs, message)) {
    if (placeholder_) {
      folderFd_ = ::open(fsys::folderOf(resolved_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      discard();
    }
    return false;
  }
  if (toStdout_ || info.type == fsys::FileType::Other) {
    place_ = kind_ == OutputKind::Stream ? Place::InPlace : Place::CopyInto;
  } else {
    place_ = Place::Rename;
    hasMode_ = true;
    mode_ = info.type == fsys::FileType::Regular && !placeholder_ ? info.mode : newFileMode();
    hasOwner_ = info.type == fsys::FileType::Regular && !placeholder_;
    owner_ = info.owner;
    group_ = info.group;
  }
  if (place_ == Place::InPlace) return openInPlace(message);
  const bool beside = place_ == Place::Rename;
  const std::string folder = beside ? fsys::folderOf(resolved_) : fsys::temporaryFolder();
  // The folder as the user knows it: the one named, unless a link led
  // elsewhere.
  shownFolder_ = beside && resolved_ == target_ ? fsys::folderOf(target_) : folder;
  folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) {
    const int error = errno;
    message = beside ? cannotWrite(shownName(), error)
                     : shownName() + ": cannot write: the temporary folder " +
                           fsys::printable(folder) + " (TMPDIR): " + reason(error);
    discard();
    return false;
  }
  if (!openPrivate(message) || !placeFile(message)) {
    discard();
    return false;
  }
  return true;
}

bool OutputFile::openInPlace(std::string& message) {
  if (toStdout_) {
    stream_ = stdout;
    return true;
  }
  stream_ = fsys::openExisting(target_);
  if (stream_ == nullptr) message = cannotWrite(shownName(), errno);
  return stream_ != nullptr;
}

// Makes the private folder with mkdtemp through the folder's descriptor, and
// opens it at once without following a link; another user who replaced the
// name in between would own what is opened, or it would not be 0700.
bool OutputFile::openPrivate(std::string& message) {
  const SignalsHeld held;
  const std::string name = toStdout_ ? std::string("kts-output") : finalName_;
  std::string pattern = fdPath(folderFd_) + "/" + privatePattern(name);
  const std::string where = place_ == Place::Rename
                                ? fsys::printable(shownFolder_) + "/"
                                : "the temporary folder " + fsys::printable(shownFolder_) +
                                      " (TMPDIR)";
  if (::mkdtemp(&pattern[0]) == nullptr) {
    message = where + ": cannot create a file: " + reason(errno);
    if (place_ == Place::CopyInto) message = shownName() + ": " + message;
    return false;
  }
  privateName_ = fsys::nameOf(pattern);
  addPending(fdPath(folderFd_) + "/" + privateName_);
  privateFd_ = ::openat(folderFd_, privateName_.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (privateFd_ < 0 || ::fstat(privateFd_, &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700) {
    // Not the folder made: never remove what another user put there.
    const int error = privateFd_ < 0 ? errno : EPERM;
    dropPending(fdPath(folderFd_) + "/" + privateName_);
    closeFd(privateFd_);
    privateName_.clear();
    message = shownName() + ": cannot write: the temporary folder was replaced by another "
              "user (" + reason(error) + ")";
    return false;
  }
  return true;
}

bool OutputFile::placeFile(std::string& message) {
  const SignalsHeld held;
  fd_ = ::openat(privateFd_, kFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    message = cannotWrite(shownName(), errno);
    return false;
  }
  temp_ = fdPath(privateFd_) + "/" + kFileName;
  addPending(temp_);
  if (kind_ == OutputKind::Stream) {
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    stream_ = copy < 0 ? nullptr : ::fdopen(copy, "wb");
    if (stream_ == nullptr) {
      if (copy >= 0) ::close(copy);
      message = cannotWrite(shownName(), errno);
      return false;
    }
  }
  return true;
}

// Owner, group and mode on the descriptor, then the rename, once the name
// in the private folder is checked to still be the file written.
bool OutputFile::renameTemporary(std::string& message) {
  struct stat st, named;
  if (::fstat(fd_, &st) != 0) {
    message = cannotWrite(shownName(), errno);
    return false;
  }
  if (hasOwner_ && (st.st_uid != owner_ || st.st_gid != group_)) {
    // Root keeps both; another user the group where they belong to it, and
    // the file is theirs otherwise, as with cp.
    if (::fchown(fd_, owner_, group_) != 0) (void)::fchown(fd_, uid_t(-1), group_);
    ::fstat(fd_, &st);
  }
  unsigned mode = mode_;
  if (hasOwner_ && st.st_uid != owner_) mode &= ~06000u;
  if (hasOwner_ && st.st_gid != group_) mode &= ~02000u;
  if (::fchmod(fd_, mode) != 0) {
    message = cannotWrite(shownName(), errno);
    return false;
  }
  if (::fstatat(privateFd_, kFileName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
    message = shownName() + ": cannot write: the temporary file was replaced";
    return false;
  }
  if (::renameat(privateFd_, kFileName, folderFd_, finalName_.c_str()) != 0) {
    message = cannotWrite(shownName(), errno);
    return false;
  }
  placeholder_ = false;  // replaced by the output
  dropPending(temp_);
  temp_.clear();
  discard();
  return true;
}

bool OutputFile::copyInto(std::string& message) {
  std::FILE* out = toStdout_ ? stdout : fsys::openExisting(target_);
  const std::string shown = shownName();
  if (out == nullptr) {
    message = cannotWrite(shown, errno);
    return false;
  }
  int error = 0;
  bool failedReading = false;
  std::vector<char> block(1 << 16);
  for (off_t at = 0; error == 0;) {
    const ssize_t n = ::pread(fd_, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) failedReading = true, error = errno;
      break;
    }
    if (std::fwrite(block.data(), 1, std::size_t(n), out) != std::size_t(n)) error = errno;
    at += n;
  }
  errno = 0;
  if (error == 0 && std::fflush(out) != 0) error = errno ? errno : EIO;
  if (!toStdout_ && std::fclose(out) != 0 && error == 0) error = errno ? errno : EIO;
  if (error != 0) {
    message = failedReading ? failure("cannot read the temporary file: " + reason(error))
              : toStdout_   ? stdoutFailure(error)
                            : cannotWrite(shown, error);
    return false;
  }
  discard();
  return true;
}

#endif  // !_WIN32

std::string OutputFile::failure(const std::string& why) const {
  std::string line = shownName() + ": " + why;
#ifndef _WIN32
  if (place_ == Place::CopyInto) {
    line += " (made first in the temporary folder " + fsys::printable(shownFolder_) + ", TMPDIR)";
  }
#endif
  return line;
}

#ifdef _WIN32

WriteFailureLineDropped::WriteFailureLineDropped() = default;
WriteFailureLineDropped::~WriteFailureLineDropped() = default;

#else

namespace {

// Standard error goes through a pipe to a thread that passes it on line by
// line to the real one, but for the dropped line. At exit (the library ends
// the process on a fatal error) the rest is passed on first.
int gSavedStderr = -1;
std::thread* gRelay = nullptr;

void relay(int from, int to) {
  static const std::string dropped = "error:  Could not write output file\n";
  std::string line;
  char block[4096];
  const auto put = [&](const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(to, text.data() + done, text.size() - done);
      if (n <= 0 && errno != EINTR) return;
      if (n > 0) done += std::size_t(n);
    }
  };
  for (;;) {
    const ssize_t n = ::read(from, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(block, std::size_t(n));
    for (std::size_t end; (end = line.find('\n')) != std::string::npos;) {
      const std::string one = line.substr(0, end + 1);
      line.erase(0, end + 1);
      if (one != dropped) put(one);
    }
  }
  put(line);
  ::close(from);
}

void stopRelay() {
  if (gRelay == nullptr) return;
  std::fflush(stderr);
  ::dup2(gSavedStderr, STDERR_FILENO);  // the pipe's last writer closes
  gRelay->join();
  delete gRelay;
  gRelay = nullptr;
  ::close(gSavedStderr);
  gSavedStderr = -1;
}

}  // namespace

WriteFailureLineDropped::WriteFailureLineDropped() {
  int ends[2];
  if (gRelay != nullptr || ::pipe2(ends, O_CLOEXEC) != 0) return;
  std::fflush(stderr);
  gSavedStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (gSavedStderr < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    if (gSavedStderr >= 0) ::close(gSavedStderr);
    gSavedStderr = -1;
    return;
  }
  ::close(ends[1]);
  static bool atExit = false;
  if (!atExit) atExit = std::atexit(stopRelay) == 0;
  gRelay = new std::thread(relay, ends[0], gSavedStderr);
}

WriteFailureLineDropped::~WriteFailureLineDropped() { stopRelay(); }

#endif

bool writeTextOutput(const std::string& target, const std::vector<std::string>& inputs,
                     const std::string& text, std::string& message) {
  OutputFile output(target, OutputKind::Stream);
  if (!output.open(inputs, message)) return false;
  output.write(text);  // a failure is kept for commit's message
  return output.commit(message);
}

int outputFailed(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kExitUsage;
}

}  // namespace kts_tool
