// `kts to-xlsx IN OUT.xlsx`: the file as an Excel workbook
// (convert/xlsx_export.cpp has the layout), written through the output file
// helper.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "convert/xlsx_export.h"

namespace kts_tool {

// Registers the workbook export command and runs it through runExport with kXlsxFormat. This
// format has no options of its own, so an empty NoSettings fills the settings argument and all
// that the user chooses travels in the job. The callback runs the export once parsing has filled
// that job.
int runToXlsx(const XlsxExportOptions& options) {
  return runExport(options.job, NoSettings(), kXlsxFormat);
}

// The options are shared with the callback because CLI11 fills their fields after this function
// has returned; the status is only referred to, so the caller must keep it.
void addToXlsxCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<XlsxExportOptions>();
  CLI::App* command = app.add_subcommand("to-xlsx", "Convert a file to an Excel workbook");
  command->footer(
      "Writes a sheet per subcase and datatype: a row of request names, a row of component "
      "names, then the values, a column per series. The first sheet, Contents, lists every "
      "sheet with its subcase and datatype names in full. Sheet names are SUBCASE.DATATYPE "
      "as Excel allows them: [ ] : * ? / \\ become _, the name is cut to 31 characters, and "
      "one met before (ignoring case, Unicode's case folding) gets \" (2)\", \" (3)\", ...\n"
      "Numbers are written with 16 significant digits (for bit-exact values use to-mat or "
      "to-hdf5); NaN, infinities and numbers beyond Excel's largest, 9.99999999999999E+307 "
      "in magnitude, which it cannot hold, are empty cells (said once). A series longer "
      "than 1,048,574 values or a datatype of more than 16,384 series is refused (status 1) "
      "before anything is written; --subcase, --datatype, --request and --component narrow the export. A "
      "damaged subcase is skipped with a warning (--strict refuses the file); subcases "
      "after the header's table are exported as \"unlisted 1\", ... with --unlisted.\n\n"
      "Example: kts to-xlsx run.kts run.xlsx --datatype Displacement\n\n" +
      std::string(kExitStatusFooter));
  // Both names are required and taken by position, the input first, so the order of these two
  // calls is part of the command's interface.
  command->add_option("IN", options->job.input, "KTS file")->required();
  command->add_option("OUT", options->job.output, "XLSX file to write")->required();
  addSelectionOptions(command, options->job.filter);
  addReadFlags(command, options->job.read, true);
  command->callback([options, &status] { status = runToXlsx(*options); });
}

}  // namespace kts_tool
