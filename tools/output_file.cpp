/*
 * Claims an unused name beside the target and later renames the finished file over the target.
 * Call create first, write to tempPath, then call commit or commitUnchecked. created_ marks the
 * temporary file as this object's to delete: create sets it and a successful rename clears it.
 */
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kts_io/Reader.h"

#ifdef _WIN32
#include <process.h>
#define KTS_GETPID _getpid
#else
#include <unistd.h>
#define KTS_GETPID getpid
#endif

namespace kts_tool {

namespace fs = std::filesystem;

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {}

OutputFile::~OutputFile() {
  if (created_) std::remove(temp_.c_str());
}

bool OutputFile::create(std::string& message) {
  std::error_code ec;
  const fs::path target = fs::u8path(target_);
  if (fs::exists(target, ec) && !fs::is_regular_file(target, ec)) {
    message = target_ + ": not a regular file";
    return false;
  }
  // For out.kts and process 42 the names tried are out.kts.tmp-42, out.kts.tmp-42-1 and so on up
  // to -99.
  for (int attempt = 0; attempt < 100 && temp_.empty(); ++attempt) {
    std::string candidate = target_ + ".tmp-" + std::to_string(KTS_GETPID()) +
                            (attempt ? "-" + std::to_string(attempt) : "");
    if (!fs::exists(fs::u8path(candidate), ec)) temp_ = std::move(candidate);
  }
  std::FILE* f = temp_.empty() ? nullptr : std::fopen(temp_.c_str(), "wb");
  if (f == nullptr) {
    message = target_ + ": cannot create a file beside it: " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  created_ = true;
  return true;
}

bool OutputFile::commit(std::string& message) {
  {
    // The block ends the reader's life before the rename, which Windows can refuse while a file is
    // open.
    qsn::kts::Reader check;
    if (!check.open(temp_)) {
      message = target_ + ": the file written does not read back: " + check.error().describe();
      return false;
    }
  }
  return commitUnchecked(message);
}

bool OutputFile::commitUnchecked(std::string& message) {
  std::error_code ec;
  fs::rename(fs::u8path(temp_), fs::u8path(target_), ec);
  if (ec) {
    message = target_ + ": " + ec.message();
    return false;
  }
  created_ = false;
  return true;
}

}  // namespace kts_tool
