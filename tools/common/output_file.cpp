#include "common/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/file_system.h"
#include "kts_io/Reader.h"
#include "common/streams.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace kts_tool {

namespace {

// The temporary files that exist right now, for the signal handler: fixed
// buffers, since a handler may only call async-signal-safe functions.
constexpr std::size_t kMaxPending = 4;
constexpr std::size_t kMaxPendingPath = 4096;
char gPending[kMaxPending][kMaxPendingPath];

extern "C" void removePending() {
  for (char* path : gPending) {
    if (path[0] != '\0') fsys::removeFile(path);
  }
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

}  // namespace

OutputFile::OutputFile(std::string target, OutputKind kind)
    : target_(std::move(target)), kind_(kind) {}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::shownName() const { return toStdout_ ? "standard output" : target_; }

void OutputFile::discard() {
  if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
  stream_ = nullptr;
  if (!temp_.empty()) {
    fsys::removeFile(temp_);
    dropPending(temp_);
    temp_.clear();
  }
}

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
  message = cannotWrite(target_, error_);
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
      message = target_ + ": the file written does not read back: " + check.error().describe();
      discard();
      return false;
    }
  }
  return commit(message);
}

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
