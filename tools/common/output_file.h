// Every file the tool writes goes through OutputFile, so that no command can
// remove, replace or truncate a file it did not mean to write:
// - "-" is standard output.
// - A symlink at the target is followed by the kernel, not by the tool (so
//   that fs.protected_symlinks applies): the existing target is opened
//   without O_CREAT and its real path taken from the descriptor. A link
//   stays a link and its target gets the new content.
// - A missing target or a regular file is written into a new file inside a
//   private folder made beside the target (".NAME.kts-tmp-PID-XXXXXX", mode
//   0700, checked to be ours once opened), flushed, checked and closed, and
//   only then renamed onto it, with the old file's permission bits, owner
//   and group where they can be kept (setuid and setgid only onto a file of
//   the same owner and group). Nothing in the folder is ever reopened by
//   name: the libraries get a path through the private folder's descriptor,
//   and the name is checked to still be the file written before the rename.
//   On any failure the temporary file goes and the target stays whole.
//   On Windows a format's writer that opens the path itself gets an ASCII
//   one (see openTemporary), and the temporary file is ".NAME.kts-tmp-PID".
// - An existing target that is not a regular file (a FIFO, a device, a
//   terminal) is never renamed over or removed: a stream format is written
//   into it in place, as a shell's `>` would; a format whose writer seeks
//   back is made in a temporary file below TMPDIR and copied there after
//   success. Standard output is treated the same way.
// - A directory, a missing folder, or a target that is one of the command's
//   inputs (same device and inode) is refused before anything is written.
// - SIGINT and SIGTERM remove the temporary file before the process ends.
// - A binary format is not written to a terminal.
// Messages name the path and the system's reason: "out.svg: cannot write:
// No space left on device".
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace kts_tool {

namespace fsys {
struct FileInfo;
}

// How a format is written: a stream from start to end (SVG, HTML, CSV), or
// by a writer that opens a path itself and may seek back (KTS, HDF5, MAT,
// XLSX).
enum class OutputKind { Stream, Seekable };

class OutputFile {
 public:
  OutputFile(std::string target, OutputKind kind);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks the target against the rules above and the command's `inputs`
  // ("-" among them is standard input, never compared), then makes the place
  // the bytes go. Returns false with a message, nothing written.
  bool open(const std::vector<std::string>& inputs, std::string& message);

  // Stream kind: where to write, after open.
  std::FILE* stream() const { return stream_; }
  // Seekable kind: the path of the (already created, empty) file to write,
  // after open; a writer opens it itself. On Windows it is ASCII, which a
  // library taking its path in the ANSI code page opens too.
  const std::string& path() const { return temp_; }
  // The target as the user named it, for messages.
  const std::string& target() const { return target_; }
  // The line for a failure of the format's writer on path(): the target
  // (control characters escaped) and `why`, and the temporary folder where
  // the file is made there first (standard output, a device).
  std::string failure(const std::string& why) const;

  // Stream kind: writes to stream(), keeping the system's reason of a
  // failure for commit's message.
  bool write(const void* data, std::size_t size);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  // For a writer that wrote stream() itself: the errno of its failed write.
  void noteError(int error);

  // Finishes the output: flushes and checks the stream, closes it, then
  // renames the temporary file onto the target (or copies it into the
  // device or standard output). Returns false with a message; the target
  // is then as it was (a device or standard output may hold part of it).
  bool commit(std::string& message);
  // commit, once the finished file has read back as a KTS file.
  bool commitKts(std::string& message);

 private:
  enum class Place { Rename, InPlace, CopyInto };

  // The target for messages: "standard output" for "-".
  std::string shownName() const;
  bool refused(const fsys::FileInfo& info, const std::vector<std::string>& inputs,
               std::string& message) const;
  bool openInPlace(std::string& message);
  bool openTemporary(const std::string& folder, std::string& message);
  std::FILE* createUnique(const std::string& folder, const std::string& name);
  bool moveNextToTarget();
  bool openPrivate(std::string& message);
  bool placeFile(std::string& message);
  bool finishStream(std::string& message);
  bool renameTemporary(std::string& message);
  bool copyInto(std::string& message);
  void discard();

  std::string target_;
  OutputKind kind_;
  std::string resolved_;  // the target after links
  Place place_ = Place::Rename;
  bool toStdout_ = false;
  bool hasMode_ = false;
  unsigned mode_ = 0;  // the replaced file's permission bits
  std::string temp_;   // the temporary file, while it exists
  bool movedAtCommit_ = false;  // temp_ is not in the target's folder
  std::FILE* stream_ = nullptr;
  int error_ = 0;  // the first failed write's errno
  // Where the file is made, by descriptor (POSIX): the folder it goes into
  // (the target's, or the temporary folder's), the private folder in it
  // and the file; the name the file takes in `folderFd_`, and the private
  // folder's. A regular target's owner and group, to keep.
  int folderFd_ = -1;
  int privateFd_ = -1;
  int fd_ = -1;
  std::string shownFolder_;  // the folder, for messages
  std::string finalName_;
  std::string privateName_;
  bool hasOwner_ = false;
  unsigned owner_ = 0, group_ = 0;
  // A file created through a dangling symlink at the target, removed again
  // unless the output takes its place (its device and inode).
  bool placeholder_ = false;
  unsigned long long placeholderDevice_ = 0, placeholderInode_ = 0;
};

// While it lives, the KTS library's line for a failed write ("error:  Could
// not write output file") is kept off standard error, where the tool says
// the same in its own line with the path and the reason; every other line
// passes (POSIX; elsewhere nothing is held back).
class WriteFailureLineDropped {
 public:
  WriteFailureLineDropped();
  ~WriteFailureLineDropped();
  WriteFailureLineDropped(const WriteFailureLineDropped&) = delete;
  WriteFailureLineDropped& operator=(const WriteFailureLineDropped&) = delete;
};

// Writes `text` to `target` through an OutputFile of the Stream kind.
// Returns false with a message.
bool writeTextOutput(const std::string& target, const std::vector<std::string>& inputs,
                     const std::string& text, std::string& message);

// Exit status and message for a failed output: prints `message` and returns
// the tool's I/O status.
int outputFailed(const std::string& message);

}  // namespace kts_tool
