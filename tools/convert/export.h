// The one shape of every format the tool writes out. A format is a writer
// taking an ExportRequest and returning an ExportResult, and an
// ExportFormat that names it with the shape of its output and, where the
// format has limits, the check made before anything is written. runExport
// does the rest, the same for every format: it opens the input (the
// reader's warnings, --strict, --unlisted), selects the tables (a selection
// that names what the file lacks is refused, status 2), runs the check
// (status 1), opens the output through OutputFile, writes, and commits.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kts_io/Reader.h"
#include "common/output_file.h"
#include "common/selection.h"
#include "common/streams.h"

namespace kts_tool {

// What an export command was given besides its format's settings.
struct ExportJob {
  std::string input;   // the KTS file; "-" standard input
  std::string output;  // the file to write, "-" standard output, or the folder
  ReadFlags read;      // --strict, --unlisted
  TableFilter filter;  // --subcase, --datatype, --request, --component
};

// Where a format's bytes go: one file written as a stream (to stdout, a
// pipe or a device too), one file its library opens by path and may seek
// in, or a folder of files the format names and commits itself.
enum class ExportShape { Stream, Seekable, Folder };

// The output of one export, once runExport has opened it.
struct ExportOutput {
  std::string target;          // as the user named it: a file, "-", or the folder
  OutputFile* file = nullptr;  // Stream and Seekable: opened; write to stream() or path()
};

// What a format's writer gets: the input's reader, the selected tables
// (file order, only intact written subcases), the selection itself (the
// components to keep; which subcases it names, for a format that keeps the
// subcases without tables), the format's settings and the output.
template <class Settings>
struct ExportRequest {
  const qsn::kts::Reader& reader;
  const std::string& input;  // the KTS file as named: for the formats that keep its name
  const std::vector<Table>& tables;
  const TableFilter& filter;  // filter.unlisted: the unlisted subcases were taken
  const Settings& settings;
  const ExportOutput& output;
};

// What a writer returns. A failure is the whole line said on standard
// error (for a file: OutputFile::failure of what failed, or the message of
// a file the format opened itself); runExport then leaves the target as
// it was and ends with status 2. A note is said once the output is in
// place, as "TARGET: note".
struct ExportResult {
  std::string failure;
  std::string note;
  bool ok() const { return failure.empty(); }
};

// The settings of a format that has none (XLSX).
struct NoSettings {};

template <class Settings>
struct ExportFormat {
  ExportShape shape;
  ExportResult (*write)(const ExportRequest<Settings>&);
  // Why the selection cannot be written in this format, said as
  // "INPUT: why" with status 1 before the output is touched (its request's
  // output has no file yet), or "". Null for a format without limits.
  std::string (*refuses)(const ExportRequest<Settings>&) = nullptr;
};

// The steps of runExport, whatever the settings' type: `refuses` and
// `write` are the format's, with its settings bound to the request.
struct ExportSteps {
  ExportShape shape;
  std::function<ExportResult(const ExportRequest<NoSettings>&)> write;
  std::function<std::string(const ExportRequest<NoSettings>&)> refuses;
};
int runExportSteps(const ExportJob& job, const ExportSteps& steps);

// Opens and selects, checks, writes `job` in `format` with `settings`, and
// commits; the command's exit status.
template <class Settings>
int runExport(const ExportJob& job, const Settings& settings,
              const ExportFormat<Settings>& format) {
  const auto bind = [&settings](const ExportRequest<NoSettings>& r) {
    return ExportRequest<Settings>{r.reader, r.input, r.tables, r.filter, settings, r.output};
  };
  ExportSteps steps{format.shape, [&](const ExportRequest<NoSettings>& r) {
                      return format.write(bind(r));
                    }, nullptr};
  if (format.refuses != nullptr) {
    steps.refuses = [&](const ExportRequest<NoSettings>& r) { return format.refuses(bind(r)); };
  }
  return runExportSteps(job, steps);
}

}  // namespace kts_tool
