#include "csv_reader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kts_tool {

namespace {

constexpr std::size_t blockSize = 1 << 20;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

CsvReader::~CsvReader() {
  if (file_) std::fclose(file_);
}

bool CsvReader::open(const std::string& path, std::string& message) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::u8path(path);
  if (std::filesystem::is_directory(p, ec)) {
    message = path + ": is a directory";
    return false;
  }
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    message = path + ": " + std::strerror(errno);
    return false;
  }
  const auto size = std::filesystem::file_size(p, ec);
  size_ = ec ? 0 : uint64_t(size);
  return true;
}

// Reads another block behind what is left of the buffer; false at the end.
bool CsvReader::fill() {
  if (eof_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t old = buffer_.size();
  buffer_.resize(old + blockSize);
  const std::size_t got = std::fread(&buffer_[old], 1, blockSize, file_);
  buffer_.resize(old + got);
  if (got < blockSize) {
    eof_ = true;
    readError_ = std::ferror(file_) != 0;
  }
  return got > 0;
}

CsvReader::Result CsvReader::next(std::vector<CsvCell>& cells, std::string& message) {
  cells.clear();
  std::size_t nl;
  while ((nl = buffer_.find('\n', pos_)) == std::string::npos) {
    if (!fill()) break;
  }
  if (readError_) {
    message = std::to_string(line_ + 1) + ":1: cannot read the file";
    return Result::Error;
  }
  const std::size_t end = nl == std::string::npos ? buffer_.size() : nl;
  if (nl == std::string::npos && end == pos_) return Result::End;
  char* begin = &buffer_[0] + pos_;
  char* stop = &buffer_[0] + end;
  consumed_ += (nl == std::string::npos ? end : nl + 1) - pos_;
  pos_ = nl == std::string::npos ? end : nl + 1;
  ++line_;
  if (stop > begin && stop[-1] == '\r') --stop;
  if (line_ == 1 && stop - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) {
    begin += 3;
  }
  return splitCells(begin, stop, cells, message) ? Result::Row : Result::Error;
}

// Cuts [begin, end) into cells; quoted cells are unescaped in place, which
// only ever shortens them.
bool CsvReader::splitCells(char* begin, char* end, std::vector<CsvCell>& cells,
                           std::string& message) {
  char* const lineStart = begin;
  char* p = begin;
  for (;;) {
    while (p < end && isBlank(*p)) ++p;
    const uint64_t column = uint64_t(p - lineStart) + 1;
    if (p < end && *p == '"') {
      char* out = p;
      char* q = p + 1;
      for (;;) {
        if (q == end) {
          message = std::to_string(line_) + ":" + std::to_string(column) +
                    ": a quoted cell does not end on its line";
          return false;
        }
        if (*q == '"') {
          if (q + 1 < end && q[1] == '"') {
            *out++ = '"';
            q += 2;
            continue;
          }
          ++q;
          break;
        }
        *out++ = *q++;
      }
      cells.push_back({std::string_view(p, std::size_t(out - p)), column});
      while (q < end && isBlank(*q)) ++q;
      if (q < end && *q != ',') {
        message = std::to_string(line_) + ":" + std::to_string(uint64_t(q - lineStart) + 1) +
                  ": expected a comma after a quoted cell";
        return false;
      }
      p = q;
    } else {
      char* q = p;
      while (q < end && *q != ',') ++q;
      char* last = q;
      while (last > p && isBlank(last[-1])) --last;
      cells.push_back({std::string_view(p, std::size_t(last - p)), column});
      p = q;
    }
    if (p == end) return true;
    ++p;  // the comma
  }
}

}  // namespace kts_tool
