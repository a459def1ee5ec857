// The check and dump commands: open a file with the reader and report on it.
#include <cinttypes>

#include "kts_io/Reader.h"
#include "commands.h"

namespace kts_tool {

// Opens a KTS file with the reader, then either prints a one-line count of its contents or dumps
// it as JSON or text. Both commands call openInput first and stop with the status it set if the
// file does not open. finishOutput runs last, so that lost output changes the exit status.
bool openInput(qsn::kts::Reader& reader, const std::string& path, int& status) {
  if (reader.open(path)) return true;
  const qsn::kts::ReadError& error = reader.error();
  if (error.kind == qsn::kts::ReadError::Kind::Format) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.describe().c_str());
    status = exitBadData;
  } else {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    status = exitUsage;
  }
  return false;
}

int finishOutput(int status) {
  // Output is buffered, so a full disk may show only at this flush; ferror also catches a write
  // that failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kts: cannot write standard output\n");
    return exitUsage;
  }
  return status;
}

int runCheck(const std::string& path) {
  qsn::kts::Reader reader;
  int status = exitOk;
  if (!openInput(reader, path, status)) return status;
  std::printf("ok: %zu subcases, %" PRIu64 " series, %" PRIu64 " values\n",
              reader.subcases().size(), reader.seriesCount(), reader.valueCount());
  return finishOutput(exitOk);
}

int runDump(const DumpOptions& options) {
  qsn::kts::Reader reader;
  int status = exitOk;
  if (!openInput(reader, options.path, status)) return status;
  if (options.json) {
    writeJsonDump(reader, options.values, stdout);
  } else {
    writeTextDump(reader, options.path, options.values, stdout);
  }
  return finishOutput(exitOk);
}

}  // namespace kts_tool
