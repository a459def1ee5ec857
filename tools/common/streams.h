// What every command shares around its input and standard output: the exit
// statuses, opening a KTS file (or standard input) with the reader's errors
// and warnings as the tool's messages, and writing standard output in blocks
// with a failed write turned into an I/O error.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kts_io/Reader.h"
#include "common/selection.h"

namespace kts_tool {

constexpr int kExitOk = 0;
constexpr int kExitBadData = 1;
constexpr int kExitUsage = 2;

// How a reading command treats damage and unlisted subcases.
struct ReadFlags {
  bool strict = false;    // refuse a damaged file rather than salvage it
  bool unlisted = false;  // take the unlisted subcases too (dump always does)
};

// What a command does with unlisted subcases, for the warning about them.
enum class UnlistedUse { Shown, LeftOut };
inline UnlistedUse unlistedUse(const ReadFlags& flags) {
  return flags.unlisted ? UnlistedUse::Shown : UnlistedUse::LeftOut;
}

// Opens `path` ("-": standard input) with the reader in `mode`. On failure
// prints "PATH: offset N: ..." (or the I/O error) to standard error and sets
// `status` to 1 (damaged) or 2.
bool openFile(qsn::kts::Reader& reader, const std::string& path, int& status,
              qsn::kts::ReadMode mode);
// openFile, salvaging unless flags.strict; on success prints one warning
// per problem (what was skipped) and one about the unlisted subcases: how
// many, from which offset.
bool openInput(qsn::kts::Reader& reader, const std::string& path, int& status,
               const ReadFlags& flags = ReadFlags(), UnlistedUse use = UnlistedUse::Shown);
// openInput for a command that reads the tables `filter` selects, the
// unlisted subcases' too where flags.unlisted: `filter` takes that, and
// `tables` the tables. A filter that names what the file lacks is refused,
// "PATH: why" with status 2.
bool openTables(qsn::kts::Reader& reader, const std::string& path, int& status,
                const ReadFlags& flags, TableFilter& filter, std::vector<Table>& tables);
// The path for messages: "standard input" for "-".
std::string displayName(const std::string& path);
// "subcase 2 \"Load\"", "unlisted subcase 0".
std::string subcaseLabel(const qsn::kts::Subcase& s);
// "1 subcase", "2 subcases".
std::string countOf(uint64_t n, const char* one, const char* many);

// Flushes standard output; a failed write there (a full disk, a closed pipe)
// turns `status` into an I/O error: "kts: cannot write standard output:
// REASON", status 2.
int finishOutput(int status);
// Keeps the errno of a failed write to standard output for finishOutput's
// message (the stream itself forgets it).
void noteStdoutError(int error);
// "kts: cannot write standard output: REASON", the message of every failed
// write there.
std::string stdoutFailure(int error);

// Text gathered in memory and written to a stream in large blocks.
class BufferedOut {
 public:
  explicit BufferedOut(std::FILE* stream) : stream_(stream) {}
  ~BufferedOut() { flush(); }
  std::string& text() { return text_; }
  // Writes the gathered text out once it has grown past a block.
  void maybeFlush() {
    if (text_.size() >= (1u << 16)) flush();
  }
  void flush() {
    if (!text_.empty() && std::fwrite(text_.data(), 1, text_.size(), stream_) != text_.size()) {
      if (error_ == 0) error_ = errno;
      if (stream_ == stdout) noteStdoutError(errno);
    }
    text_.clear();
  }
  // The errno of the first failed write, 0 while none failed.
  int error() const { return error_; }

 private:
  std::FILE* stream_;
  std::string text_;
  int error_ = 0;
};

}  // namespace kts_tool
