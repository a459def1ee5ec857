// The tool's one seam to the file system for the files it creates, renames
// and removes. Paths are UTF-8 on every platform; on Windows they reach the
// system through its wide-character calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kts_tool::fsys {

enum class FileType { Missing, Regular, Directory, Other };

struct FileInfo {
  FileType type = FileType::Missing;
  unsigned mode = 0;   // permission bits
  uint64_t device = 0;  // with `inode`: which file this is
  uint64_t inode = 0;
  uint64_t size = 0;  // bytes of a regular file
  unsigned owner = 0, group = 0;  // user and group ids (POSIX)
  int error = 0;  // errno of a failed look (0 also for a missing file)
};

// What is at `path`, through symlinks.
FileInfo statPath(const std::string& path);
// What standard output is.
FileInfo statStdout();
// Whether two looks name one file (same device and inode).
bool sameFile(const FileInfo& a, const FileInfo& b);

// What is at `path`, looked at as the kernel opens it: a symlink on its
// last component is followed by the kernel (fs.protected_symlinks applies),
// and `real` is then the path of the file it led to (else `path`). A
// dangling link is followed by creating the file it names, as a shell's `>`
// does; that new file's device and inode are set (else both 0), for the
// caller to remove it again on failure.
FileInfo openTarget(const std::string& path, std::string& real, unsigned long long& device,
                    unsigned long long& inode);
// `path` for a message: control characters escaped (\n, \t, \x1b).
std::string printable(const std::string& path);

// `path` with every symlink on its last component followed (a link to a
// link too); a dangling link gives the path it points at.
std::string resolveLinks(const std::string& path);
// The folder part of `path` ("." for a bare name) and the name part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);
// `name` in `folder`, with the system's separator unless folder ends in one.
std::string joinPath(const std::string& folder, const std::string& name);
// Whether every byte of `text` is ASCII.
bool isAscii(const std::string& text);
// Where temporary files go that have no folder of their own: TMPDIR, else
// the system's.
std::string temporaryFolder();

// Creates `path`, which must not exist yet, as an empty file open for
// writing; nullptr with errno set when that fails.
std::FILE* createNew(const std::string& path);
// Opens an existing file that is not a regular one (a FIFO, a device) for
// writing, without creating or truncating anything.
std::FILE* openExisting(const std::string& path);
// std::fopen with a UTF-8 path.
std::FILE* openFile(const std::string& path, const char* mode);

// Makes `path` and the folders above it that are missing; true when it is
// a folder afterwards, else false with errno set.
bool createFolders(const std::string& path);

bool setMode(const std::string& path, unsigned mode);
// Replaces `to` with `from` in one step; false with errno set.
bool renameOver(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);
// Moves `from` to `to`, which must not exist, also onto another volume (by
// copying there); false with errno set.
bool moveNew(const std::string& from, const std::string& to);

// A name of `folder` that a library taking its path in the ANSI code page
// can open. Windows: the folder itself when it is ASCII, else its short
// (8.3) name when the volume keeps one and it is ASCII, else "". Elsewhere
// the system takes paths as bytes: the folder itself.
std::string asciiFolder(const std::string& folder);

#ifdef _WIN32
// UTF-8 to UTF-16 and back, for the system's wide calls.
std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* wide, std::size_t size);
#endif

// The process id, for names of temporary files.
long processId();

}  // namespace kts_tool::fsys
