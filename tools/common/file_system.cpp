/*
 * Gives the tool one set of path and file operations, built on wide-character calls on Windows and
 * on plain byte paths elsewhere. The text helpers at the top are shared, and the preprocessor
 * picks one of two bodies for the rest. A look at a path yields a FileInfo, which separates a
 * missing file (Missing, error 0) from a look that failed (Missing, error set). The calls that
 * create, move or rename instead return nullptr or false and leave the reason in errno, so a
 * caller has to read errno before its next system call. No state is kept between calls.
 */
#include "common/file_system.h"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace kts_tool::fsys {

// Two missing files both carry device 0 and inode 0, so without the checks on type they would
// count as the same file.
bool sameFile(const FileInfo& a, const FileInfo& b) {
  return a.type != FileType::Missing && b.type != FileType::Missing && a.device == b.device &&
         a.inode == b.inode;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(
#ifdef _WIN32
      "/\\"
#else
      "/"
#endif
  );
  if (slash == std::string::npos) return ".";
  // A slash at position 0 is the root itself and is kept: "/x" gives "/", while "/a/x" gives "/a".
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& folder, const std::string& name) {
#ifdef _WIN32
  const bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
  return folder + (separated ? "" : "\\") + name;
#else
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
#endif
}

std::string printable(const std::string& path) {
  std::string out;
  for (const char c : path) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable. Only control bytes and 0x7F
    // are escaped.
    if (b >= 0x20 && b != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      // The high four bits come first, then the low four: 0x1B gives 1 and 11, so the text is
      // \x1b.
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

bool isAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

#ifdef _WIN32

// The first call only measures and the second fills the buffer. The size is passed explicitly, so
// no terminating null is counted in n; empty input gives n = 0 and an empty result.
std::wstring widen(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], n);
  return wide;
}

std::string narrow(const wchar_t* wide, std::size_t size) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, int(size), nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, int(size), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

namespace {

std::wstring widenMode(const char* mode) { return widen(std::string(mode)); }

// errno for the last failed system call.
int lastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

FileInfo infoOf(HANDLE h) {
  FileInfo info;
  BY_HANDLE_FILE_INFORMATION data;
  const DWORD kind = GetFileType(h);
  if (kind == FILE_TYPE_DISK && GetFileInformationByHandle(h, &data)) {
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.type = folder ? FileType::Directory : FileType::Regular;
    info.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    info.device = data.dwVolumeSerialNumber;
    // The index arrives as two 32-bit halves. The high one is widened before the shift, since
    // shifting a 32-bit value by 32 would be undefined.
    info.inode = (uint64_t(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    info.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  } else {
    info.type = FileType::Other;  // a console, a pipe, NUL
    info.inode = reinterpret_cast<uintptr_t>(h);
  }
  return info;
}

}  // namespace

FileInfo statPath(const std::string& path) {
  // Access 0 asks for attributes only, so a file that may not be read can still be looked at, and
  // sharing everything keeps the look from getting in the way of other users of the file.
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE |
                         FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    FileInfo info;
    // Any other failure means something may be there, so it must not pass for a missing file.
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) info.error = EACCES;
    return info;
  }
  FileInfo info = infoOf(h);
  CloseHandle(h);
  return info;
}

FileInfo statStdout() { return infoOf(GetStdHandle(STD_OUTPUT_HANDLE)); }

std::string resolveLinks(const std::string& path) { return path; }

FileInfo openTarget(const std::string& path, std::string& real, unsigned long long& device,
                    unsigned long long& inode) {
  real = path;
  device = inode = 0;
  return statPath(path);
}

std::string temporaryFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // 0 is a failure, and a larger n is the size that would have been needed, with no usable path in
  // the buffer.
  if (n == 0 || n > MAX_PATH) return ".";
  std::string folder = narrow(buffer, n);
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

std::FILE* createNew(const std::string& path) {
  // _O_EXCL makes a taken name fail with EEXIST, which OutputFile::createUnique relies on to try
  // its next name. _O_BINARY keeps line ends from being translated.
  const int fd = _wopen(widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                        _S_IREAD | _S_IWRITE);
  return fd < 0 ? nullptr : _fdopen(fd, "wb");
}

std::FILE* openExisting(const std::string& path) {
  const int fd = _wopen(widen(path).c_str(), _O_WRONLY | _O_BINARY);
  return fd < 0 ? nullptr : _fdopen(fd, "wb");
}

std::FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(widen(path).c_str(), widenMode(mode).c_str());
}

bool setMode(const std::string& path, unsigned mode) {
  // Windows keeps just a read-only flag, so the owner's write bit decides: 0644 leaves the file
  // writable, 0444 makes it read-only.
  return _wchmod(widen(path).c_str(), (mode & 0200) ? _S_IREAD | _S_IWRITE : _S_IREAD) == 0;
}

bool createFolders(const std::string& path) {
  // Each prefix ending before a separator, then the whole path; a prefix
  // that exists (a drive, a share) fails harmlessly.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    // Skips a bare drive, doubled separators and a trailing one. For C:\a\b the prefixes tried are
    // C:\a and then C:\a\b.
    if (path[i - 1] == ':' || path[i - 1] == '/' || path[i - 1] == '\\') continue;
    CreateDirectoryW(widen(path.substr(0, i)).c_str(), nullptr);
  }
  const FileInfo info = statPath(path);
  if (info.type == FileType::Directory) return true;
  errno = info.type == FileType::Missing ? (info.error ? info.error : ENOENT) : ENOTDIR;
  return false;
}

bool renameOver(const std::string& from, const std::string& to) {
  // Copying is not allowed here, so a move to another volume fails instead of exposing a
  // half-written target. OutputFile therefore brings such a file next to the target with moveNew
  // first.
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}

bool removeFile(const std::string& path) { return _wremove(widen(path).c_str()) == 0; }

bool moveNew(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING a taken name fails, and lastError turns that into the EEXIST
  // on which moveNextToTarget tries another name.
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                  MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  errno = lastError();
  return false;
}

std::string asciiFolder(const std::string& folder) {
  if (isAscii(folder)) return folder;
  const std::wstring wide = widen(folder);
  const DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring shortName(n, L'\0');
  const DWORD got = GetShortPathNameW(wide.c_str(), &shortName[0], n);
  // The measuring call counts the terminating null and this one does not, so success gives got <
  // n. A larger value means the name no longer fits.
  if (got == 0 || got >= n) return "";
  const std::string name = narrow(shortName.c_str(), got);
  return isAscii(name) ? name : "";
}

long processId() { return _getpid(); }

#else

namespace {

// Reads errno when result is not 0, so nothing that could change errno may run between the failed
// stat call and this one.
FileInfo infoOf(int result, const struct stat& st) {
  FileInfo info;
  if (result != 0) {
    if (errno != ENOENT && errno != ENOTDIR) info.error = errno;
    return info;
  }
  info.type = S_ISREG(st.st_mode)   ? FileType::Regular
              : S_ISDIR(st.st_mode) ? FileType::Directory
                                    : FileType::Other;
  info.mode = st.st_mode & 07777;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  return info;
}

// Links are followed at most this deep, as the kernel does (ELOOP).
constexpr int kMaxLinks = 40;

}  // namespace

FileInfo statPath(const std::string& path) {
  struct stat st;
  const int result = ::stat(path.c_str(), &st);
  return infoOf(result, st);
}

FileInfo statStdout() {
  struct stat st;
  const int result = ::fstat(STDOUT_FILENO, &st);
  return infoOf(result, st);
}

FileInfo openTarget(const std::string& path, std::string& real, unsigned long long& device,
                    unsigned long long& inode) {
  real = path;
  device = inode = 0;
  struct stat st;
  // O_PATH gets a descriptor for the file without opening it for reading or writing, so a FIFO
  // does not block and no permission on the file's contents is needed.
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (fd < 0 && errno == ENOENT && link) {
    // O_CREAT without O_EXCL goes through the dangling link and creates the file it names.
    // O_NONBLOCK keeps the open from waiting.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
      device = st.st_dev;
      inode = st.st_ino;
    }
  }
  if (fd < 0) {
    FileInfo info;
    if (errno != ENOENT && errno != ENOTDIR) info.error = errno;
    return info;
  }
  const int result = ::fstat(fd, &st);
  // The readlink and close below may change errno, which infoOf reads if this fstat failed, so it
  // is saved here and put back before the return.
  const int error = errno;
  if (link) {
    std::vector<char> buffer(PATH_MAX + 1);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), buffer.data(), buffer.size());
    // A result that fills the whole buffer may have been cut short. In that case, or when /proc
    // cannot be read, real stays the path as given.
    if (n > 0 && std::size_t(n) < buffer.size()) real.assign(buffer.data(), std::size_t(n));
  }
  ::close(fd);
  errno = error;
  return infoOf(result, st);
}

std::string resolveLinks(const std::string& path) {
  std::string current = path;
  std::vector<char> buffer(4096);
  for (int depth = 0; depth < kMaxLinks; ++depth) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || std::size_t(n) >= buffer.size()) return current;
    const std::string link(buffer.data(), std::size_t(n));
    // A relative link counts from the folder holding the link, not from the working directory:
    // /a/l pointing to b/c becomes /a/b/c.
    current = link[0] == '/' ? link : folderOf(current) + "/" + link;
  }
  // Reached after kMaxLinks steps, so links that form a loop still end, with the last path
  // reached.
  return current;
}

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::FILE* createNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) ::close(fd);
  return f;
}

std::FILE* openExisting(const std::string& path) {
  // O_NONBLOCK would make a FIFO without a reader an error; a blocking open
  // waits for one, as a shell's redirection does.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  // fdopen takes over the descriptor only when it succeeds, so it is closed here otherwise.
  if (f == nullptr) ::close(fd);
  return f;
}

std::FILE* openFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool createFolders(const std::string& path) {
  // The reason of the first mkdir that failed for another cause than an
  // existing folder (EACCES, EROFS) is the one to give.
  int failed = 0;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    // Skips the root, doubled slashes and a trailing one: /a/b makes /a, then /a/b.
    if (path[i - 1] == '/') continue;
    if (::mkdir(path.substr(0, i).c_str(), 0777) != 0 && errno != EEXIST && failed == 0) {
      failed = errno;  // umask applies
    }
  }
  const FileInfo info = statPath(path);
  if (info.type == FileType::Directory) return true;
  // The most telling reason wins: something other than a folder is in the way, then the failed
  // look, then the first failed mkdir. ENOENT is left for cases such as an empty path, where no
  // mkdir was tried.
  errno = info.type != FileType::Missing ? ENOTDIR
          : info.error != 0              ? info.error
          : failed != 0                  ? failed
                                         : ENOENT;
  return false;
}

bool setMode(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), mode) == 0;
}

bool renameOver(const std::string& from, const std::string& to) {
  // rename swaps the name in one step, so a reader of `to` finds either the old file or the
  // complete new one. It works only within one file system.
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool moveNew(const std::string& from, const std::string& to) {
  // link fails with EEXIST when `to` is taken, where rename would silently replace it.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// The system takes every path as bytes.
std::string asciiFolder(const std::string& folder) { return folder; }

long processId() { return ::getpid(); }

#endif

}  // namespace kts_tool::fsys
