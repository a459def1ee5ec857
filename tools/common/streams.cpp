// Opening a command's input file and finishing its standard output: the
// reader's errors and warnings, and a failed write there, become the tool's
// messages and exit status.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "kts_io/Reader.h"
#include "common/streams.h"

namespace kts_tool {

namespace {

// Standard input can be read once: its bytes stay here, where the reader's
// views point, until the process ends.
std::vector<unsigned char>& stdinBytes() {
  static std::vector<unsigned char> bytes;
  return bytes;
}

// Appends the whole stream in blocks of up to 64 KiB. Empty input is a success that adds nothing.
bool readStdin(std::vector<unsigned char>& bytes) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);  // no CR LF translation of the bytes
#endif
  unsigned char block[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, stdin)) != 0) {
    bytes.insert(bytes.end(), block, block + n);
  }
  // fread returns 0 at the end of input and on an error alike, so the stream's error flag has to
  // tell them apart.
  return std::ferror(stdin) == 0;
}

bool openPath(qsn::kts::Reader& reader, const std::string& path, qsn::kts::ReadMode mode) {
  if (path != "-") return reader.open(path, mode);
  std::vector<unsigned char>& bytes = stdinBytes();
  // Bytes already there come from an earlier open of "-". They are reused, because the stream is
  // drained by then and growing the vector could move the bytes that reader's views point to.
  if (bytes.empty() && !readStdin(bytes)) return false;
  return reader.openMemory(bytes.data(), bytes.size(), mode);
}

}  // namespace

std::string displayName(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

std::string subcaseLabel(const qsn::kts::Subcase& s) {
  if (s.listed) return "subcase " + std::to_string(s.index) + " " + quoted(s.name);
  return "unlisted subcase " + std::to_string(s.index);
}

std::string countOf(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool openFile(qsn::kts::Reader& reader, const std::string& path, int& status,
              qsn::kts::ReadMode mode) {
  const std::string name = displayName(path);
  if (!openPath(reader, path, mode)) {
    const qsn::kts::ReadError& error = reader.error();
    // Damaged content gives status 1 and a line prefixed with the input's name; any other failure
    // gives status 2.
    if (error.kind == qsn::kts::ReadError::Kind::Format) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), error.describe().c_str());
      status = kExitBadData;
    } else {
      // A failed read of standard input never reaches the reader, so its error says nothing about
      // it and a fixed message stands in.
      std::fprintf(stderr, "%s\n",
                   path == "-" ? "kts: cannot read standard input" : error.message.c_str());
      status = kExitUsage;
    }
    return false;
  }
  return true;
}

bool openInput(qsn::kts::Reader& reader, const std::string& path, int& status,
               const ReadFlags& flags, UnlistedUse use) {
  const qsn::kts::ReadMode mode =
      flags.strict ? qsn::kts::ReadMode::Strict : qsn::kts::ReadMode::Salvage;
  if (!openFile(reader, path, status, mode)) return false;
  const std::string name = displayName(path);
  // One line per problem: what salvaging skipped.
  for (const qsn::kts::Problem& p : reader.problems()) {
    // Only a problem tied to a subcase costs that subcase; the others are reported without the
    // suffix.
    const std::string skipped = p.subcase ? "; the subcase is skipped" : "";
    std::fprintf(stderr, "%s: warning: %s%s\n", name.c_str(), p.describe().c_str(),
                 skipped.c_str());
  }
  const std::vector<qsn::kts::Subcase>& unlisted = reader.unlistedSubcases();
  if (!unlisted.empty()) {
    const char* note = use == UnlistedUse::LeftOut ? "; left out (--unlisted takes them)" : "";
    const std::string count = countOf(unlisted.size(), "unlisted subcase", "unlisted subcases");
    std::fprintf(stderr,
                 "%s: warning: %s not in the header's subcase table, from offset %llu%s\n",
                 name.c_str(), count.c_str(),
                 static_cast<unsigned long long>(unlisted.front().offset), note);
  }
  return true;
}

bool openTables(qsn::kts::Reader& reader, const std::string& path, int& status,
                const ReadFlags& flags, TableFilter& filter, std::vector<Table>& tables) {
  if (!openInput(reader, path, status, flags, unlistedUse(flags))) return false;
  // Set before the two calls below, which both take the filter: selection lets unlisted subcases
  // through only with this flag.
  filter.unlisted = flags.unlisted;
  const std::string unmatched = unmatchedFilter(reader, filter);
  // An entry that matches nothing stops the command here, with `tables` left as the caller passed
  // it.
  if (!unmatched.empty()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), unmatched.c_str());
    status = kExitUsage;
    return false;
  }
  tables = selectTables(reader, filter);
  return true;
}

namespace {
// The first error noted for standard output in this process; 0 means none so far.
int gStdoutError = 0;
}  // namespace

void noteStdoutError(int error) {
  // Later errors don't replace the first. A failure that comes without an errno is kept as EIO,
  // since storing 0 would read as success.
  if (gStdoutError == 0) gStdoutError = error != 0 ? error : EIO;
}

std::string stdoutFailure(int error) {
  return std::string("kts: cannot write standard output: ") + std::strerror(error);
}

// Call it once all output is written and every BufferedOut on stdout is flushed or destroyed; text
// still held there would escape the check.
int finishOutput(int status) {
  // Cleared so that a stale errno from an earlier call can't be reported as the reason the flush
  // failed.
  errno = 0;
  if (std::fflush(stdout) != 0) noteStdoutError(errno);
  // Catches a write that failed earlier even if this flush succeeds; an errno already noted still
  // wins over EIO.
  if (std::ferror(stdout)) noteStdoutError(EIO);
  // A lost write overrides whatever status the command had, so 0 or 1 becomes 2.
  if (gStdoutError != 0) {
    std::fprintf(stderr, "%s\n", stdoutFailure(gStdoutError).c_str());
    return kExitUsage;
  }
  return status;
}

}  // namespace kts_tool
