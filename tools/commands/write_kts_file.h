// Writing a KTS file through the Writer so that it appears under its name
// only once it is complete and reads back.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/streams.h"
#include "kts_io/Writer.h"
#include "common/output_file.h"

namespace kts_tool {

// Runs write(writer) on a Writer of a temporary file made by OutputFile for
// `target`; write returns an exit status. The file takes target's place only
// when that status is kExitOk and the file reads back; an output that is
// one of `inputs` is refused before anything is written. Messages go to
// standard error.
// The system's reason of the Writer's failed write, just after it failed
// (the Writer keeps errno as the C library left it).
inline std::string writerFailure() { return std::strerror(errno != 0 ? errno : EIO); }

// The output writeKtsFile is making, while write runs.
inline const OutputFile*& currentKtsOutput() {
  static const OutputFile* output = nullptr;
  return output;
}

// The line for a failure of the Writer inside write: `target` and `why`, as
// the output file gives it (the temporary folder named where the file is
// made there first).
inline std::string ktsOutputFailure(const std::string& target, const std::string& why) {
  const OutputFile* output = currentKtsOutput();
  return output != nullptr ? output->failure(why) : target + ": " + why;
}

template <class Write>
int writeKtsFile(const std::string& target, const std::vector<std::string>& inputs,
                 Write write) {
  OutputFile output(target, OutputKind::Seekable);
  std::string message;
  // The file exists before the Writer opens it, so that the Writer's own
  // open (which would end the process) cannot fail.
  if (!output.open(inputs, message)) return outputFailed(message);
  int status;
  {
    // The command says why a write failed, with the path: the library's own
    // line for it would only repeat that.
    const WriteFailureLineDropped dropped;
    // The Writer finishes the file when it is destroyed, before the check.
    qsn::kts::Writer writer{qsString(output.path())};
    currentKtsOutput() = &output;
    status = write(writer);
    currentKtsOutput() = nullptr;
  }
  if (status == kExitOk && !output.commitKts(message)) return outputFailed(message);
  return status;
}

}  // namespace kts_tool
