// StderrCapture: descriptor 2 pointed at a temporary file for one call.
#include "stderr_capture.h"

#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define KTS_DUP _dup
#define KTS_DUP2 _dup2
#define KTS_CLOSE _close
#define KTS_FILENO _fileno
#else
#include <unistd.h>
#define KTS_DUP dup
#define KTS_DUP2 dup2
#define KTS_CLOSE close
#define KTS_FILENO fileno
#endif

namespace kts_c {

namespace {

#if defined(_WIN32)
// msvcrt's tmpfile() creates its file in the root of the current drive,
// which ordinary users may not write to: the user's temporary folder
// instead, removed by the system when the handle is closed.
std::FILE* openTemporaryFile() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"kts", 0, path) == 0) return nullptr;
  const HANDLE handle =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileW(path);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* const file = _fdopen(fd, "w+b");
  if (!file) _close(fd);
  return file;
}
#else
std::FILE* openTemporaryFile() { return std::tmpfile(); }
#endif

std::string readAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  return text;
}

// CR LF to LF: a text-mode standard error (Windows) adds the CR again.
std::string withLineFeeds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  file_ = openTemporaryFile();
  if (!file_) return;
  savedFd_ = KTS_DUP(2);
  if (savedFd_ < 0 || KTS_DUP2(KTS_FILENO(file_), 2) == -1) {
    if (savedFd_ >= 0) KTS_CLOSE(savedFd_);
    savedFd_ = -1;
    std::fclose(file_);
    file_ = nullptr;
  }
}

StderrCapture::~StderrCapture() { stop(); }

std::string StderrCapture::stop() {
  if (!file_) return std::string();
  std::fflush(stderr);
  KTS_DUP2(savedFd_, 2);
  KTS_CLOSE(savedFd_);
  savedFd_ = -1;
  std::string text;
  try {
    text = withLineFeeds(readAll(file_));
  } catch (...) {
    // Out of memory: the lines are lost, the call's result is not.
  }
  std::fclose(file_);
  file_ = nullptr;
  if (!text.empty()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  return lastErrorLine(text);
}

std::string lastErrorLine(const std::string& text) {
  static const char kPrefix[] = "error:  ";
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  std::string message;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    if (stop - start >= kPrefixLength && text.compare(start, kPrefixLength, kPrefix) == 0) {
      message = text.substr(start + kPrefixLength, stop - start - kPrefixLength);
    }
    start = end + 1;
  }
  return message;
}

}  // namespace kts_c
