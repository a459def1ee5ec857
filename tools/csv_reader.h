// Rows of a CSV file, read in blocks so that a large input never stands in
// memory whole. Cells are separated by commas, rows by "\n" or "\r\n". A
// cell in double quotes keeps its text exactly ("" stands for one quote) and
// ends on its own line; a cell without quotes loses the blanks (spaces and
// tabs) around it. A byte-order mark at the start is skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kts_tool {

struct CsvCell {
  std::string_view text;  // valid until the next call of CsvReader::next
  uint64_t column;        // 1-based byte column of the cell's first character
};

class CsvReader {
 public:
  CsvReader() = default;
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Returns false with a message ("PATH: reason").
  bool open(const std::string& path, std::string& message);

  enum class Result { Row, End, Error };
  // Reads the next row. On Error, `message` is "LINE:COLUMN: what is wrong"
  // without the path; a read error of the file is reported the same way.
  Result next(std::vector<CsvCell>& cells, std::string& message);

  uint64_t line() const { return line_; }        // of the row last read, 1-based
  uint64_t bytesRead() const { return consumed_; }
  uint64_t size() const { return size_; }

 private:
  bool fill();
  bool splitCells(char* begin, char* end, std::vector<CsvCell>& cells, std::string& message);

  std::FILE* file_ = nullptr;
  std::string buffer_;
  std::size_t pos_ = 0;  // start of the next line in buffer_
  bool eof_ = false;
  bool readError_ = false;
  uint64_t line_ = 0;
  uint64_t consumed_ = 0;
  uint64_t size_ = 0;
};

}  // namespace kts_tool
