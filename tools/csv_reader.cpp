/*
 * Splits delimited text into cells while holding only part of the file in memory. next() has
 * takeLine() find the line at pos_, which calls fill() for more blocks until a newline or the end
 * turns up, and splitCsvLine() then cuts that line in place. Cells are therefore views into
 * buffer_ and go stale once fill() moves its text. peek() gives copies of the coming lines and
 * leaves them to be read. open() must have succeeded first, as fill() reads from file_ unchecked.
 */
#include "csv_reader.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "file_system.h"

namespace kts_tool {

namespace {

constexpr std::size_t kBlockSize = 1 << 20;

// A tab is a blank unless it separates the cells.
bool isBlank(char c, char delimiter) { return c == ' ' || (c == '\t' && delimiter != '\t'); }

bool isDelimiter(char c, char delimiter) {
  return delimiter == kBlankRuns ? c == ' ' || c == '\t' : c == delimiter;
}

std::string delimiterName(char delimiter) {
  if (delimiter == kBlankRuns) return "a blank";
  if (delimiter == '\t') return "a tab";
  return std::string("'") + delimiter + "'";
}

std::string fieldMessage(std::size_t field, const std::string& what) {
  return "field " + std::to_string(field) + ": " + what;
}

// A quoted cell from the quote at p; returns the end of the cell's text
// and moves p past the closing quote, or returns nullptr at the line's end.
char* unquote(char*& p, char* end) {
  // Text is unescaped in place: out starts on the opening quote, so it stays behind q and
  // overwrites only bytes already read. The cell "a""b" becomes a"b at the start of its own six
  // bytes, and p ends up after the sixth.
  char* out = p;
  char* q = p + 1;
  for (;;) {
    if (q == end) return nullptr;
    if (*q == '"') {
      if (q + 1 < end && q[1] == '"') {
        *out++ = '"';
        q += 2;
        continue;
      }
      p = q + 1;
      return out;
    }
    *out++ = *q++;
  }
}

}  // namespace

bool splitCsvLine(char* begin, char* end, char delimiter, std::vector<CsvCell>& cells,
                  std::string& message) {
  cells.clear();
  char* p = begin;
  if (delimiter == kBlankRuns) {
    while (p < end && isBlank(*p, delimiter)) ++p;
    while (end > p && isBlank(end[-1], delimiter)) --end;
  }
  for (;;) {
    while (p < end && isBlank(*p, delimiter)) ++p;
    if (p < end && *p == '"') {
      char* const start = p;
      char* const stop = unquote(p, end);
      if (stop == nullptr) {
        // The unfinished cell is not in cells yet, hence the + 1; the message about a cell already
        // pushed uses the plain size.
        message = fieldMessage(cells.size() + 1, "a quoted cell does not end on its line");
        return false;
      }
      cells.push_back({std::string_view(start, std::size_t(stop - start)), true});
      while (p < end && isBlank(*p, delimiter)) ++p;
      if (p < end && !isDelimiter(*p, delimiter)) {
        message = fieldMessage(cells.size(),
                               "expected " + delimiterName(delimiter) + " after a quoted cell");
        return false;
      }
    } else {
      char* q = p;
      while (q < end && !isDelimiter(*q, delimiter)) ++q;
      char* last = q;
      while (last > p && isBlank(last[-1], delimiter)) --last;
      cells.push_back({std::string_view(p, std::size_t(last - p)), false});
      p = q;
    }
    // Testing for the end before stepping over the delimiter makes "a," two cells, the second one
    // empty, and an empty line a single empty cell.
    if (p == end) return true;
    ++p;  // the delimiter
    if (delimiter == kBlankRuns) {
      while (p < end && isBlank(*p, delimiter)) ++p;
    }
  }
}

CsvReader::~CsvReader() {
  // Standard input is left open, since open() sets ownsFile_ only for a file it opened itself.
  if (file_ && ownsFile_) std::fclose(file_);
}

bool CsvReader::open(const std::string& path, std::string& message) {
  if (path == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    file_ = stdin;
    return true;
  }
  const fsys::FileInfo info = fsys::statPath(path);
  if (info.type == fsys::FileType::Directory) {
    message = path + ": is a directory";
    return false;
  }
  file_ = fsys::openFile(path, "rb");
  if (!file_) {
    message = path + ": " + std::strerror(errno);
    return false;
  }
  ownsFile_ = true;
  size_ = info.size;
  return true;
}

// Reads another block behind what is left of the buffer; false at the end.
bool CsvReader::fill() {
  if (eof_) return false;
  // Drops the lines already taken, so the buffer holds the unread rest plus one new block.
  // Pointers into buffer_ from before this call no longer hold.
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kBlockSize);
  const std::size_t got = std::fread(&buffer_[old], 1, kBlockSize, file_);
  buffer_.resize(old + got);
  // fread returns a short count only at the end of the file or on an error; ferror tells which.
  if (got < kBlockSize) {
    eof_ = true;
    readError_ = std::ferror(file_) != 0;
  }
  return got > 0;
}

std::vector<std::string> CsvReader::peek(std::size_t count) {
  // Lines are looked for from pos_ on; fill() moves the buffer's text, so
  // positions are kept relative to pos_.
  std::size_t found = 0, at = pos_;
  while (found < count) {
    const std::size_t nl = buffer_.find('\n', at);
    if (nl != std::string::npos) {
      ++found;
      at = nl + 1;
      continue;
    }
    // With pos_ 100 and at 160 the offset is 60, and at becomes 60 once fill() has set pos_ to 0.
    const std::size_t offset = at - pos_;
    if (!fill()) break;
    at = pos_ + offset;
  }
  std::vector<std::string> lines;
  std::size_t start = pos_;
  uint64_t line = line_;
  while (lines.size() < count && start < buffer_.size()) {
    std::size_t nl = buffer_.find('\n', start);
    const std::size_t end = nl == std::string::npos ? buffer_.size() : nl;
    std::string text = buffer_.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (++line == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    lines.push_back(std::move(text));
    start = end + 1;
  }
  return lines;
}

bool CsvReader::takeLine(char*& begin, char*& end) {
  std::size_t nl;
  while ((nl = buffer_.find('\n', pos_)) == std::string::npos) {
    if (!fill()) break;
  }
  const std::size_t stop = nl == std::string::npos ? buffer_.size() : nl;
  // A last line without a newline is still a line; the end is reported only when nothing at all is
  // left.
  if (nl == std::string::npos && stop == pos_) return false;
  begin = &buffer_[0] + pos_;
  end = &buffer_[0] + stop;
  // Counted before the line end and the byte-order mark are cut off: "a,b\r\n" adds five bytes,
  // though the caller sees three.
  consumed_ += (nl == std::string::npos ? stop : nl + 1) - pos_;
  pos_ = nl == std::string::npos ? stop : nl + 1;
  ++line_;
  if (end > begin && end[-1] == '\r') --end;
  if (line_ == 1 && end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
  return true;
}

bool CsvReader::skipLine() {
  char* begin = nullptr;
  char* end = nullptr;
  return takeLine(begin, end);
}

CsvReader::Result CsvReader::next(std::vector<CsvCell>& cells, std::string& message) {
  cells.clear();
  char* begin = nullptr;
  char* end = nullptr;
  const bool got = takeLine(begin, end);
  // Tested before `got`, so that a line cut short by a failed read is not taken for a row. The
  // flag stays set, so later calls fail too.
  if (readError_) {
    message = std::to_string(line_ + (got ? 0 : 1)) + ": cannot read the file";
    return Result::Error;
  }
  if (!got) return Result::End;
  if (splitCsvLine(begin, end, delimiter_, cells, message)) return Result::Row;
  message = std::to_string(line_) + ": " + message;
  return Result::Error;
}

}  // namespace kts_tool
