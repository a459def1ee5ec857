// The commands of the kts tool. Each returns the process's exit status, as
// kExitStatusFooter tells it (the help and the man page print that text).
// Results go to standard output, messages to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kts_io/Reader.h"
#include "common/selection.h"
#include "common/streams.h"
#include "convert/export.h"
#include "convert/hdf5_export.h"
#include "convert/mat_export.h"
#include "csv/csv_import.h"

namespace CLI {
class App;
}

namespace kts_tool {

constexpr const char* kExitStatusFooter =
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
void addDiffCommand(CLI::App& app, int& status);
void addToHdf5Command(CLI::App& app, int& status);  // only where the build has HDF5
void addViewCommand(CLI::App& app, int& status);  // only where the build has the page's assets
void addToMatCommand(CLI::App& app, int& status);  // only where the build has matio
void addToXlsxCommand(CLI::App& app, int& status);  // only where the build has libxlsxwriter

// --strict, and --unlisted where the command leaves them out by default.
void addReadFlags(CLI::App* command, ReadFlags& flags, bool unlistedFlag);

struct DumpOptions {
  std::string path;
  bool json = false;
  bool values = false;  // every value rather than the first few
  ReadFlags read;
  TableFilter filter;
};
int runDump(const DumpOptions& options);

int runCheck(const std::vector<std::string>& paths);

// from-csv takes the import's own options (csv/csv_import.h).
int runFromCsv(const CsvImportOptions& options);

int runDemo(const std::string& output);

struct CsvExportOptions {
  ExportJob job;          // job.output: the folder, one file per table there, unless toStdout
  bool toStdout = false;  // also with -o -
  std::string delimiter = ",";  // ",", ";" or "tab"
  std::string decimal = ".";    // "." or ","
};
int runToCsv(const CsvExportOptions& options);

struct MergeOptions {
  std::vector<std::string> inputs;
  std::string output;
  ReadFlags read;
};
int runMerge(const MergeOptions& options);

struct PlotOptions {
  std::string path;
  std::string output;
  ReadFlags read;
  TableFilter filter;  // its components: the curves to draw, in that order
  std::string x;       // component on the x axis; empty: a time channel
  bool index = false;  // the value index on the x axis, whatever the names
  std::size_t maxCurves = 12;  // per panel; the rest are named in one line
  int width = 0;   // of the picture in pixels; 0: as the panels need
  int height = 0;
};
int runPlot(const PlotOptions& options);

struct ViewOptions {
  std::vector<std::string> paths;  // one page for all
  std::string output;  // empty: the first input's name with .html; "-": standard output
  ReadFlags read;
  TableFilter filter;
  std::string x;        // component on the x axis; empty: a time channel
  double maxMb = 20;    // what the page's data may take
};
int runView(const ViewOptions& options);

// Exit status of diff, unlike the others: 0 the same, 1 the files differ,
// 2 a file cannot be read or is damaged, and usage errors.
struct DiffOptions {
  std::string pathA;
  std::string pathB;
  bool byIndex = false;  // subcases matched by position, not by name
  double rtol = 0.0;
  double atol = 0.0;
  bool bits = false;
  std::size_t maxReport = 5;  // differing values listed per series
  bool quiet = false;
  bool json = false;
};
int runDiff(const DiffOptions& options);

// Each to-* command: the export's input, output and selection, and its
// format's settings (convert/).
struct Hdf5ExportOptions {
  ExportJob job;
  Hdf5Settings settings;
};
int runToHdf5(const Hdf5ExportOptions& options);

struct MatExportOptions {
  ExportJob job;
  MatSettings settings;
};
int runToMat(const MatExportOptions& options);

struct XlsxExportOptions {
  ExportJob job;
};
int runToXlsx(const XlsxExportOptions& options);

}  // namespace kts_tool
