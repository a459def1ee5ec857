// runExport's steps, the same for every format: open and select, check,
// open the output, write, commit.
#include "convert/export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/file_system.h"

namespace kts_tool {

namespace {

void sayNote(const std::string& target, const ExportResult& result) {
  if (!result.note.empty()) std::fprintf(stderr, "%s: %s\n", target.c_str(), result.note.c_str());
}

// A folder format commits each of its files itself and lists them on
// standard output, whose failed write is the command's I/O error too.
int writeFolder(const ExportJob& job, const ExportSteps& steps,
                const ExportRequest<NoSettings>& request) {
  if (!fsys::createFolders(job.output)) {
    std::fprintf(stderr, "%s: %s\n", job.output.c_str(),
                 errno == ENOTDIR ? "not a directory" : std::strerror(errno));
    return finishOutput(kExitUsage);
  }
  const ExportResult result = steps.write(request);
  if (!result.ok()) return finishOutput(outputFailed(result.failure));
  sayNote(job.output, result);
  return finishOutput(kExitOk);
}

}  // namespace

int runExportSteps(const ExportJob& job, const ExportSteps& steps) {
  qsn::kts::Reader reader;
  int status = kExitOk;
  TableFilter filter = job.filter;
  std::vector<Table> tables;
  if (!openTables(reader, job.input, status, job.read, filter, tables)) return status;
  const NoSettings none;
  ExportOutput output{job.output, nullptr};
  const ExportRequest<NoSettings> request{reader, job.input, tables, filter, none, output};
  if (steps.refuses) {
    const std::string why = steps.refuses(request);
    if (!why.empty()) {
      std::fprintf(stderr, "%s: %s\n", job.input.c_str(), why.c_str());
      return kExitBadData;
    }
  }
  if (steps.shape == ExportShape::Folder) return writeFolder(job, steps, request);

  OutputFile file(job.output,
                  steps.shape == ExportShape::Stream ? OutputKind::Stream : OutputKind::Seekable);
  std::string message;
  if (!file.open({job.input}, message)) return outputFailed(message);
  output.file = &file;
  const ExportResult result = steps.write(request);
  if (!result.ok()) return outputFailed(result.failure);
  if (!file.commit(message)) return outputFailed(message);
  sayNote(job.output, result);
  return kExitOk;
}

}  // namespace kts_tool
