// Opening a command's input file and finishing its standard output: the
// reader's errors and a failed write there become the tool's exit status.
#include "kts_io/Reader.h"
#include "commands.h"

namespace kts_tool {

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
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kts: cannot write standard output\n");
    return exitUsage;
  }
  return status;
}

}  // namespace kts_tool
