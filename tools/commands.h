// The commands of the kts tool. Each returns the process's exit status:
// 0 success, 1 a damaged file or bad input data, 2 usage and I/O errors.
// Results go to standard output, messages to standard error.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "selection.h"

namespace qsn {
namespace kts {
class Reader;
}
}  // namespace qsn

namespace CLI {
class App;
}

namespace kts_tool {

constexpr int exitOk = 0;
constexpr int exitBadData = 1;
constexpr int exitUsage = 2;

constexpr const char* exitStatusFooter =
    "Exit status: 0 success, 1 a damaged file or bad input data, 2 usage and I/O errors.";

// Each add*Command registers one command on the tool's command line; when it
// is the one given, its callback runs it and sets `status` to its exit status.
void addDumpCommand(CLI::App& app, int& status);
void addCheckCommand(CLI::App& app, int& status);
void addFromCsvCommand(CLI::App& app, int& status);
void addDemoCommand(CLI::App& app, int& status);
void addToCsvCommand(CLI::App& app, int& status);
void addMergeCommand(CLI::App& app, int& status);
void addPlotCommand(CLI::App& app, int& status);
void addViewCommand(CLI::App& app, int& status);  // only where the build has the page's assets

// Opens `path` with the reader; on failure prints "PATH: offset N: ..." (or
// the I/O error) to standard error and sets `status` to 1 (damaged) or 2.
bool openInput(qsn::kts::Reader& reader, const std::string& path, int& status);

struct DumpOptions {
  std::string path;
  bool json = false;
  bool values = false;  // every value rather than the first few
};
int runDump(const DumpOptions& options);
void writeTextDump(const qsn::kts::Reader& reader, const std::string& path, bool values,
                   std::FILE* out);
void writeJsonDump(const qsn::kts::Reader& reader, bool values, std::FILE* out);

int runCheck(const std::string& path);

// Flushes standard output; a failed write there (a full disk, a closed pipe)
// turns `status` into an I/O error.
int finishOutput(int status);

struct CsvImportOptions {
  std::string output;
  std::string datatype = "CSV";
  std::string request = "Columns";
  std::string subcase;  // only with a single input; else the stem names it
  std::vector<std::string> inputs;  // "-" for standard input
  std::string delimiter;  // ",", ";", "tab" or "space"; empty: detected per file
  std::string decimal;    // "." or ","; empty: detected per file
  uint64_t skipRows = 0;  // physical lines before the header
  bool noHeader = false;  // columns named col1, col2, ...
  bool unitsRow = false;  // the row under the header holds units
  bool dropUnits = false;
  std::string indexCol;   // number (1-based) or name of the abscissa column
  bool missingNan = false;  // an empty cell is NaN rather than the column's end
};
int runFromCsv(const CsvImportOptions& options);

int runDemo(const std::string& output);

struct CsvExportOptions {
  std::string path;
  TableFilter filter;
  std::string directory;  // one file per table there, unless toStdout
  bool toStdout = false;  // also with -o -
  std::string delimiter = ",";  // ",", ";" or "tab"
  std::string decimal = ".";    // "." or ","
};
int runToCsv(const CsvExportOptions& options);

struct MergeOptions {
  std::vector<std::string> inputs;
  std::string output;
};
int runMerge(const MergeOptions& options);

struct PlotOptions {
  std::string path;
  std::string output;
  TableFilter filter;
  std::vector<std::string> components;  // curves to draw; empty: all
  std::string x;       // component on the x axis; empty: a time channel
  bool index = false;  // the value index on the x axis, whatever the names
  std::size_t maxCurves = 12;  // per panel; the rest are named in one line
  int width = 0;   // of the picture in pixels; 0: as the panels need
  int height = 0;
};
int runPlot(const PlotOptions& options);

struct ViewOptions {
  std::string path;
  std::string output;  // empty: the input's name with .html; "-": standard output
  TableFilter filter;
  std::string x;        // component on the x axis; empty: a time channel
  double maxMb = 20;    // what the page's data may take
};
int runView(const ViewOptions& options);

// Text gathered in memory and written to a stream in large blocks.
class BufferedOut {
 public:
  explicit BufferedOut(std::FILE* stream) : stream_(stream) {}
  ~BufferedOut() { flush(); }
  std::string& text() { return text_; }
  // Writes the gathered text out once it has grown past a block.
  void maybeFlush() {
    if (text_.size() >= (1u << 16)) flush();
  }
  void flush() {
    if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), stream_);
    text_.clear();
  }

 private:
  std::FILE* stream_;
  std::string text_;
};

}  // namespace kts_tool
