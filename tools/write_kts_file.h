// Writing a KTS file through the Writer so that it appears under its name
// only once it is complete and reads back.
#pragma once

#include <cstdio>
#include <string>

#include "commands.h"
#include "kts_io/Writer.h"
#include "output_file.h"

namespace kts_tool {

// Runs write(writer) on a Writer of a temporary file beside target; write
// returns an exit status. The file takes target's name only when that status
// is kExitOk and the file reads back; messages go to standard error.
template <class Write>
int writeKtsFile(const std::string& target, Write write) {
  OutputFile output(target);
  std::string message;
  if (!output.create(message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return kExitUsage;
  }
  int status;
  {
    // The Writer finishes the file when it is destroyed, before the check.
    qsn::kts::Writer writer{qsString(output.tempPath())};
    status = write(writer);
  }
  if (status == kExitOk && !output.commit(message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    status = kExitUsage;
  }
  return status;
}

}  // namespace kts_tool
