// CSV export: one table per subcase, datatype and request, a column per
// component, in the dialect that `kts from-csv` reads:
//
//   X,Y,"a, b"          names, quoted where the reader would change them
//   0.0,1.5,2.0         numbers that read back exactly ("1.0", "0.1", "nan")
//   0.5,,3.0            a column that ended is padded with empty cells
//
// Rows end with "\n". Another delimiter and decimal mark give a
// spreadsheet's dialect instead (";" and "1,5"), which from-csv reads back.
// Values are read from the mapped file row by row, so a large file never
// stands in memory.
#include "convert/csv_export.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "kts_io/Reader.h"
#include "common/file_system.h"
#include "common/output_file.h"
#include "common/text_format.h"
#include "common/utf8.h"

namespace kts_tool {

namespace {

using qsn::kts::Component;

// A name that the CSV reader would read back differently without quotes:
// a delimiter (any that from-csv looks for, so that its guess stays
// right), quotes and line ends inside it, blanks at its ends (they are
// trimmed), an empty name, or a leading byte-order mark.
bool needsQuotes(std::string_view name) {
  if (name.empty()) return true;
  if (name.find_first_of(",;\t\"\n\r") != std::string_view::npos) return true;
  const char first = name.front(), last = name.back();
  if (first == ' ' || first == '\t' || last == ' ' || last == '\t') return true;
  return name.size() >= 3 && name.substr(0, 3) == "\xEF\xBB\xBF";
}

void appendCell(std::string& out, std::string_view name) {
  if (!needsQuotes(name)) {
    out += name;
    return;
  }
  out += '"';
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendRow(std::string& out, std::initializer_list<std::string_view> cells, char delimiter) {
  bool first = true;
  for (const std::string_view cell : cells) {
    if (!first) out += delimiter;
    appendCell(out, cell);
    first = false;
  }
  out += '\n';
}

std::string subcaseName(const qsn::kts::Subcase& s) {
  return s.listed ? std::string(s.name) : subcaseLabel(s);
}

void appendTable(BufferedOut& out, const qsn::kts::Request& request, CsvSettings dialect) {
  std::string& text = out.text();
  const std::vector<Component>& columns = request.components;
  const char delimiter = dialect.delimiter;
  uint64_t rows = 0;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (k != 0) text += delimiter;
    appendCell(text, columns[k].name);
    rows = std::max(rows, uint64_t(columns[k].count));
  }
  text += '\n';
  for (uint64_t i = 0; i < rows; ++i) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (k != 0) text += delimiter;
      if (i >= uint64_t(columns[k].count)) continue;
      const std::size_t start = text.size();
      appendValue(text, columns[k], i, false);
      if (dialect.decimal != '.') {
        std::replace(text.begin() + std::ptrdiff_t(start), text.end(), '.', dialect.decimal);
      }
    }
    text += '\n';
    out.maybeFlush();
  }
}

// File names for the tables of one export: "SUBCASE.DATATYPE.REQUEST.csv",
// each name reduced to a safe part, and a "-2", "-3" ... before ".csv" for
// a name already given in this export (compared without regard to ASCII
// case, for file systems that ignore it).
class FileNames {
 public:
  std::string next(const Table& t) {
    const std::string subcase = t.subcase->listed
                                    ? part(t.subcase->name)
                                    : "unlisted-" + std::to_string(t.subcase->index);
    const std::string stem =
        subcase + "." + part(t.datatype->name) + "." + part(t.request->name);
    std::string name = stem + ".csv";
    for (int k = 2; !used_.insert(folded(name)).second; ++k) {
      name = stem + "-" + std::to_string(k) + ".csv";
    }
    return name;
  }

 private:
  // Letters, digits, '-' and '+' stay, and so does valid UTF-8 beyond
  // ASCII; every other byte ('/', '\\', '.', blanks, control characters,
  // characters that some file systems refuse) becomes '_', runs of '_'
  // shrink to one and none stays at either end. So no part holds a path
  // separator, a "." or ".." or a leading dot. A part is cut to 48 bytes at
  // a character boundary, which keeps a file name within 255 bytes.
  static std::string part(std::string_view name) {
    constexpr std::size_t kMaxPart = 48;
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      const Utf8Char ch = utf8At(name, i);
      const std::size_t n = ch.size;
      const bool keep = c >= 0x80 ? ch.valid
                                  : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                                        (c >= 'a' && c <= 'z') || c == '-' || c == '+';
      const std::size_t add = keep ? n : 1;
      if (out.size() + add > kMaxPart) break;
      if (keep) {
        out.append(name.data() + i, n);
      } else if (!out.empty() && out.back() != '_') {
        out += '_';
      }
      i += n;
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "_" : out;
  }

  static std::string folded(std::string name) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return name;
  }

  std::set<std::string> used_;
};

// Writes one table to `path` through OutputFile; returns false with a
// message, the old file at `path` left whole.
bool writeTableFile(const std::string& path, const std::string& input,
                    const qsn::kts::Request& request, CsvSettings dialect, std::string& message) {
  OutputFile output(path, OutputKind::Stream);
  if (!output.open({input}, message)) return false;
  {
    BufferedOut out(output.stream());
    appendTable(out, request, dialect);
    out.flush();
    if (out.error() != 0) output.noteError(out.error());
  }
  return output.commit(message);
}

ExportResult writeFolder(const ExportRequest<CsvSettings>& request) {
  FileNames names;
  for (const Table& t : request.tables) {
    const qsn::kts::Request columns = keptComponents(*t.request, request.filter);
    if (columns.components.empty()) continue;
    const std::string path = fsys::joinPath(request.output.target, names.next(t));
    std::string message;
    if (!writeTableFile(path, request.input, columns, request.settings, message)) {
      return {message, ""};
    }
    std::printf("%s\n", path.c_str());
  }
  return {};
}

// A single table is written as it is. Of several, each starts with a row of
// its subcase, datatype and request names, and an empty line separates one
// from the next (no table holds an empty line: each row has a comma or a
// value, a header cell of an empty name is quoted).
ExportResult writeStream(const ExportRequest<CsvSettings>& request) {
  OutputFile& output = *request.output.file;
  const CsvSettings dialect = request.settings;
  BufferedOut out(output.stream());
  std::size_t shown = 0;
  for (const Table& t : request.tables) {
    shown += keptComponents(*t.request, request.filter).components.empty() ? 0 : 1;
  }
  bool first = true;
  for (const Table& t : request.tables) {
    const qsn::kts::Request columns = keptComponents(*t.request, request.filter);
    if (columns.components.empty()) continue;
    if (shown > 1) {
      if (!first) out.text() += '\n';
      appendRow(out.text(), {subcaseName(*t.subcase), t.datatype->name, t.request->name},
                dialect.delimiter);
    }
    appendTable(out, columns, dialect);
    first = false;
  }
  out.flush();
  if (out.error() != 0) output.noteError(out.error());
  return {};
}

}  // namespace

const ExportFormat<CsvSettings> kCsvFolderFormat{ExportShape::Folder, writeFolder};
const ExportFormat<CsvSettings> kCsvStreamFormat{ExportShape::Stream, writeStream};

}  // namespace kts_tool
