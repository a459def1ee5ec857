#include "csv/csv_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "common/file_system.h"
#include "common/utf8.h"
#include "csv/csv_dialect.h"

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
        message = fieldMessage(cells.size() + 1, "a quoted cell does not end on its line");
        return false;
      }
      cells.push_back({std::string_view(start, std::size_t(stop - start)), true});
      const char* const closed = p;
      while (p < end && isBlank(*p, delimiter)) ++p;
      // Between runs of blanks, the blanks after the quote were the delimiter.
      if (delimiter == kBlankRuns && p > closed && p < end) continue;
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
    if (p == end) return true;
    ++p;  // the delimiter
    if (delimiter == kBlankRuns) {
      while (p < end && isBlank(*p, delimiter)) ++p;
    }
  }
}

CsvReader::~CsvReader() {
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

bool CsvReader::openBytes(std::string_view bytes) {
  buffer_.assign(bytes.data(), bytes.size());
  eof_ = true;
  started_ = true;
  size_ = bytes.size();
  const std::string_view head = bytes.substr(0, 2);
  utf16_ = head == "\xFF\xFE" ? 1 : head == "\xFE\xFF" ? 2 : 0;
  if (utf16_ != 0) {
    buffer_.clear();
    decode(bytes.data(), bytes.size());
  }
  return true;
}

// Reads another block behind what is left of the buffer; false at the end.
bool CsvReader::fill() {
  if (eof_) return false;
  buffer_.erase(0, pos_);
  for (Found* f : {&lf_, &cr_}) {
    f->at = f->at >= pos_ ? f->at - pos_ : 0;
    f->scanned = f->scanned >= pos_ ? f->scanned - pos_ : 0;
  }
  pos_ = 0;
  const std::size_t old = buffer_.size();
  if (utf16_ != 0) {
    std::string raw(kBlockSize, '\0');
    const std::size_t got = std::fread(&raw[0], 1, kBlockSize, file_);
    if (got < kBlockSize) {
      eof_ = true;
      readError_ = std::ferror(file_) != 0;
    }
    decode(raw.data(), got);
    return got > 0;
  }
  buffer_.resize(old + kBlockSize);
  const std::size_t got = std::fread(&buffer_[old], 1, kBlockSize, file_);
  buffer_.resize(old + got);
  if (got < kBlockSize) {
    eof_ = true;
    readError_ = std::ferror(file_) != 0;
  }
  if (!started_) {
    started_ = true;
    const std::string_view head(buffer_.data(), std::min<std::size_t>(buffer_.size(), 2));
    utf16_ = head == "\xFF\xFE" ? 1 : head == "\xFE\xFF" ? 2 : 0;
    if (utf16_ != 0) {
      const std::string raw = buffer_;
      buffer_.clear();
      decode(raw.data(), raw.size());
    }
  }
  return got > 0;
}

namespace {

// Windows-1252's bytes 0x80 to 0x9F; the others are Latin-1's code points.
const uint16_t kWindows1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

std::string windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (const char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    appendUtf8(out, c < 0x80 ? c : c < 0xA0 ? kWindows1252[c - 0x80] : c);
  }
  return out;
}

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || (c >= 0xF0 && n != 4) || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// UTF-16 units (and what the last block left of one) as UTF-8 behind the
// buffer; an unpaired surrogate becomes U+FFFD.
void CsvReader::decode(const char* raw, std::size_t n) {
  carry_.append(raw, n);
  std::size_t i = 0;
  const auto unit = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(carry_[at]), b = static_cast<unsigned char>(carry_[at + 1]);
    return uint32_t(utf16_ == 1 ? a | (b << 8) : (a << 8) | b);
  };
  while (i + 2 <= carry_.size()) {
    const uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 4 > carry_.size() && !eof_) break;
      const uint32_t low = i + 4 <= carry_.size() ? unit(i + 2) : 0;
      if (low >= 0xDC00 && low < 0xE000) {
        appendUtf8(buffer_, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 4;
        continue;
      }
      appendUtf8(buffer_, 0xFFFD);
    } else {
      appendUtf8(buffer_, u >= 0xDC00 && u < 0xE000 ? 0xFFFD : u);
    }
    i += 2;
  }
  carry_.erase(0, i);
  if (eof_ && !carry_.empty()) {
    appendUtf8(buffer_, 0xFFFD);
    carry_.clear();
  }
}

// The next `c` at or after `from`, or the buffer's size. What a search
// found is kept, so that a file of CR line ends is not searched to the end
// of the block for a '\n' on every line.
std::size_t CsvReader::find(char c, Found& f, std::size_t from) const {
  if (f.at < from) f.at = f.scanned = from;
  if (f.at < f.scanned) return f.at;
  const std::size_t size = buffer_.size();
  const void* hit =
      f.scanned < size ? std::memchr(buffer_.data() + f.scanned, c, size - f.scanned) : nullptr;
  f.at = hit ? std::size_t(static_cast<const char*>(hit) - buffer_.data()) : size;
  f.scanned = hit ? f.at + 1 : size;
  return f.at;
}

// The line that starts `offset` bytes past pos_: where its text stops and
// where the next line starts (past "\n", "\r\n" or "\r"). Reads blocks as
// needed, which moves the text; false at the end of the file. With
// `cached`, the searches keep what they found (the reading of rows);
// without it, they leave it alone (a look ahead).
bool CsvReader::lineEnd(std::size_t offset, bool cached, std::size_t& stop, std::size_t& next) {
  std::size_t scanned = offset;  // past pos_: no line end before it
  for (;;) {
    std::size_t at = pos_ + scanned;
    if (cached) {
      at = std::min(find('\n', lf_, pos_ + offset), find('\r', cr_, pos_ + offset));
    } else {
      while (at < buffer_.size() && buffer_[at] != '\n' && buffer_[at] != '\r') ++at;
    }
    // A line end at the end of the block may be the first half of "\r\n"
    // or "\n\r".
    const bool whole = at + 1 < buffer_.size();
    if (!whole) {
      scanned = at - pos_;
      if (fill()) continue;
      at = pos_ + scanned;  // fill() may have moved the text
      if (at == pos_ + offset && at == buffer_.size()) return false;
    }
    stop = at;
    const bool pair = at + 1 < buffer_.size() && buffer_[at + 1] != buffer_[at] &&
                      (buffer_[at + 1] == '\n' || buffer_[at + 1] == '\r');
    next = at == buffer_.size() ? at : pair ? at + 2 : at + 1;
    return true;
  }
}

std::vector<std::string> CsvReader::peek(std::size_t count) {
  std::vector<std::string> lines;
  std::size_t offset = 0, stop = 0, next = 0;
  uint64_t line = line_;
  while (lines.size() < count && lineEnd(offset, false, stop, next)) {
    std::string text = buffer_.substr(pos_ + offset, stop - pos_ - offset);
    if (++line == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (windows1252_) text = windows1252ToUtf8(text);
    lines.push_back(std::move(text));
    offset = next - pos_;
  }
  return lines;
}

bool CsvReader::takeLine(char*& begin, char*& end) {
  std::size_t stop = 0, next = 0;
  if (!lineEnd(0, true, stop, next)) return false;
  begin = &buffer_[0] + pos_;
  end = &buffer_[0] + stop;
  consumed_ += next - pos_;
  pos_ = next;
  ++line_;
  lineEnded_ = stop < next;
  if (line_ == 1 && end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
  if (windows1252_ && std::find_if(begin, end, [](char c) { return (c & 0x80) != 0; }) != end) {
    converted_ = windows1252ToUtf8(std::string_view(begin, std::size_t(end - begin)));
    begin = &converted_[0];
    end = begin + converted_.size();
  }
  return true;
}

bool CsvReader::atEnd() {
  while (pos_ >= buffer_.size()) {
    if (eof_) return true;
    fill();
  }
  return false;
}

// The values that spreadsheets write for a failed formula begin with '#'.
bool CsvReader::isComment(const char* begin, const char* end) const {
  const char* p = begin;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p == end || *p != comment_) return false;
  if (!hashRules_) return true;
  const char* q = p;
  while (q < end && !isDelimiter(*q, delimiter_)) ++q;
  while (q > p && isBlank(q[-1], delimiter_)) --q;
  return !isNaToken(std::string_view(p, std::size_t(q - p)));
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
  bool got = takeLine(begin, end);
  while (got && comment_ != 0 && begin < end &&
         (*begin == comment_ || *begin == ' ' || *begin == '\t') && isComment(begin, end)) {
    if (comments_++ == 0) firstComment_ = line_;
    got = takeLine(begin, end);
  }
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
