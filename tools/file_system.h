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
  int error = 0;  // errno of a failed look (0 also for a missing file)
};

// What is at `path`, through symlinks.
FileInfo statPath(const std::string& path);
// What standard output is.
FileInfo statStdout();
// Whether two looks name one file (same device and inode).
bool sameFile(const FileInfo& a, const FileInfo& b);

// `path` with every symlink on its last component followed (a link to a
// link too); a dangling link gives the path it points at.
std::string resolveLinks(const std::string& path);
// The folder part of `path` ("." for a bare name) and the name part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);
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

bool setMode(const std::string& path, unsigned mode);
// Replaces `to` with `from` in one step; false with errno set.
bool renameOver(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);

// The process id, for names of temporary files.
long processId();

}  // namespace kts_tool::fsys
