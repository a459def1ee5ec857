// Rows of a CSV file, read in blocks so that a large input never stands in
// memory whole. Cells are separated by a delimiter (any byte but a quote or
// a line end, or runs of blanks), rows by "\n", "\r\n", "\n\r" or "\r"
// alone, mixed as they come. UTF-16 with a byte-order mark is read as
// UTF-8; so is Windows-1252 once setWindows1252 says so. A cell in double quotes keeps its text
// exactly ("" stands for one quote) and ends on its own line; a cell without
// quotes loses the blanks (spaces, and tabs unless they separate) around it.
// A byte-order mark at the start of the file is skipped. The path "-" reads
// standard input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kts_tool {

// The delimiter that stands for runs of blanks (spaces and tabs).
constexpr char kBlankRuns = ' ';

struct CsvCell {
  std::string_view text;  // valid until the next call of CsvReader::next
  bool quoted = false;
};

// Cuts `line` (no line end) into cells at `delimiter`; quoted cells are
// unescaped in place, which only ever shortens them. With kBlankRuns, blanks
// at either end of the line make no cell. On failure `message` is
// "field N: what is wrong".
bool splitCsvLine(char* begin, char* end, char delimiter, std::vector<CsvCell>& cells,
                  std::string& message);

// Windows-1252 text as UTF-8; whether bytes are valid UTF-8.
std::string windows1252ToUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

class CsvReader {
 public:
  CsvReader() = default;
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Returns false with a message ("PATH: reason").
  bool open(const std::string& path, std::string& message);
  // Reads `bytes` (copied) as the whole file.
  bool openBytes(std::string_view bytes);
  void setDelimiter(char delimiter) { delimiter_ = delimiter; }
  // Lines whose first byte but blanks is `comment` are passed over by
  // next(); with `hashRules`, not those that start with a value of a
  // spreadsheet's errors ("#N/A,1"). 0: none.
  void setComment(char comment, bool hashRules) {
    comment_ = comment;
    hashRules_ = hashRules;
  }
  // Bytes 0x80 to 0xFF are Windows-1252 rather than UTF-8 from now on.
  void setWindows1252(bool on) { windows1252_ = on; }
  bool utf16() const { return utf16_ != 0; }

  // Copies of up to `count` lines ahead, without their line ends, read
  // again by the calls that follow.
  std::vector<std::string> peek(std::size_t count);
  // Passes over one line; false at the end of the file.
  bool skipLine();

  enum class Result { Row, End, Error };
  // Reads the next row. On Error, `message` is "LINE: field N: what is
  // wrong" without the path; a read error of the file is reported as
  // "LINE: cannot read the file".
  Result next(std::vector<CsvCell>& cells, std::string& message);

  uint64_t line() const { return line_; }  // of the row last read, 1-based
  // Whether the line last read ended in a line end, and whether none
  // follows it.
  bool lineEnded() const { return lineEnded_; }
  bool atEnd();
  uint64_t commentLines() const { return comments_; }
  uint64_t firstCommentLine() const { return firstComment_; }
  // Bytes of the input read, for progress against size(). A UTF-16 input is
  // counted in the UTF-8 it became, which may be longer: never past size().
  uint64_t bytesRead() const { return size_ != 0 && consumed_ > size_ ? size_ : consumed_; }
  uint64_t size() const { return size_; }  // 0 when unknown (standard input)

 private:
  // Where a search for one byte got to: buffer_[at] is it when at <
  // scanned, and none lies in [the search's start, scanned).
  struct Found {
    std::size_t at = 0;
    std::size_t scanned = 0;
  };
  bool fill();
  std::size_t find(char c, Found& f, std::size_t from) const;
  bool lineEnd(std::size_t offset, bool cached, std::size_t& stop, std::size_t& next);
  // The next line as [begin, end) without its line end; false at the end.
  bool takeLine(char*& begin, char*& end);

  void decode(const char* raw, std::size_t n);
  bool isComment(const char* begin, const char* end) const;

  std::FILE* file_ = nullptr;
  int utf16_ = 0;  // 1: little-endian, 2: big-endian
  std::string carry_;  // bytes of a UTF-16 unit or pair cut by a block's end
  bool started_ = false;
  bool windows1252_ = false;
  std::string converted_;  // the line last taken, as UTF-8
  char comment_ = 0;
  bool hashRules_ = false;
  bool lineEnded_ = true;
  uint64_t comments_ = 0, firstComment_ = 0;
  bool ownsFile_ = false;
  char delimiter_ = ',';
  std::string buffer_;
  std::size_t pos_ = 0;  // start of the next line in buffer_
  Found lf_, cr_;        // the searches of takeLine, positions in buffer_
  bool eof_ = false;
  bool readError_ = false;
  uint64_t line_ = 0;
  uint64_t consumed_ = 0;
  uint64_t size_ = 0;
};

}  // namespace kts_tool
