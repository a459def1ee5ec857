// A file that appears under its name only once it is complete (and, for a
// KTS file, reads back): the commands write to a temporary file beside the
// target and rename it at the end, so that a failure leaves no partial
// output behind.
#pragma once

#include <string>

namespace kts_tool {

class OutputFile {
 public:
  explicit OutputFile(std::string target);
  ~OutputFile();  // removes the temporary file unless it was committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file, so that the Writer's own open cannot fail
  // (which would end the process). Returns false with a message.
  bool create(std::string& message);
  const std::string& tempPath() const { return temp_; }
  // Checks the finished temporary file with the reader, then renames it to
  // the target. Returns false with a message.
  bool commit(std::string& message);
  // Renames the finished temporary file to the target unchecked, for a file
  // of another format. Returns false with a message.
  bool commitUnchecked(std::string& message);

 private:
  std::string target_;
  std::string temp_;
  bool created_ = false;
};

}  // namespace kts_tool
