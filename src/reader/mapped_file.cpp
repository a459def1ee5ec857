// Read-only mapping of a whole file. Mapping rather than reading keeps a
// large file out of memory: only the pages that the parser or the caller
// touch are brought in, and offsets past 4 GiB need nothing special.
#include <cstring>

#include "reader_internal.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qsn {
namespace kts {
namespace reader {

// Maps a file for reading and exposes it as a pointer and a size, with one implementation for
// Windows and one for POSIX. Both versions of open() drop the old mapping, open the file, take its
// size, map it and close the file handle at once, since the mapping lives on without it. An empty
// file succeeds with null data, as neither system maps zero bytes. close() returns to the empty
// state and may be called repeatedly, so the destructor just calls it.
MappedFile::~MappedFile() { close(); }

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The first call measures and the second fills. The length is passed in, so no terminator is
  // counted: the two UTF-8 bytes of an e-acute become 1 wide character. If measuring fails, the
  // result is empty.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(std::size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], n);
  return wide;
}

std::string systemMessage(DWORD code) {
  char buffer[512] = {0};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  // System messages tend to end in a full stop and a line break, which would sit badly inside a
  // longer message: "Access is denied.\r\n" loses its last three characters.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

bool MappedFile::open(const std::string& path, std::string& message) {
  close();
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    message = path + ": " + systemMessage(GetLastError());
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    message = path + ": " + systemMessage(GetLastError());
    CloseHandle(file);
    return false;
  }
  size_ = uint64_t(size.QuadPart);
  if (size_ == 0) {
    CloseHandle(file);
    return true;
  }
  mapping_ = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  // Saved before CloseHandle(), which may change the last error.
  const DWORD mapError = GetLastError();
  CloseHandle(file);
  if (mapping_ == nullptr) {
    message = path + ": " + systemMessage(mapError);
    // size_ was set before mapping; without this reset a failed open would report a size with no
    // data.
    size_ = 0;
    return false;
  }
  data_ = static_cast<const unsigned char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
  if (data_ == nullptr) {
    // The message is built before close(), whose system calls may change the last error.
    message = path + ": " + systemMessage(GetLastError());
    close();
    return false;
  }
  return true;
}

void MappedFile::close() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  data_ = nullptr;
  mapping_ = nullptr;
  size_ = 0;
}

#else

bool MappedFile::open(const std::string& path, std::string& message) {
  close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    message = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Opening a directory for reading can succeed, so the type is tested here. fstat() looks at the
  // open descriptor, so the file tested is the file mapped.
  if (!S_ISREG(st.st_mode)) {
    message = path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
    ::close(fd);
    return false;
  }
  const uint64_t size = uint64_t(st.st_size);
  if (size == 0) {
    ::close(fd);
    return true;
  }
  // Where size_t has 32 bits, a 5 GiB size would be cut to 1 GiB by the cast below.
  if (size > uint64_t(SIZE_MAX)) {
    message = path + ": too large to map";
    ::close(fd);
    return false;
  }
  void* p = mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
  // Kept before ::close() can overwrite it; it has a meaning when mmap() failed.
  const int mapError = errno;
  ::close(fd);
  if (p == MAP_FAILED) {
    message = path + ": " + std::strerror(mapError);
    return false;
  }
  data_ = static_cast<const unsigned char*>(p);
  size_ = size;
  return true;
}

void MappedFile::close() {
  // munmap() needs the mapped length, so size_ is zeroed afterwards.
  if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), std::size_t(size_));
  data_ = nullptr;
  size_ = 0;
}

#endif

}  // namespace reader
}  // namespace kts
}  // namespace qsn
