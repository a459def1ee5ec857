// kts: look into, check and write KTS 10.01 files.
#include <CLI/CLI.hpp>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "kts_io/kts_io.h"
#include "commands/commands.h"
#include "common/console.h"
#include "commands/help_format.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "common/file_system.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

using namespace kts_tool;

// "kts frobnicate": the closest command and the list of them, before CLI11
// takes the word for an extra argument.
bool unknownCommand(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') return false;
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  const std::string word = argv[1];
  if (std::find(names.begin(), names.end(), word) != names.end()) return false;
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  std::fprintf(stderr, "kts: unknown command '%s'; did you mean '%s'?\nCommands: %s\n",
               word.c_str(), closestName(word, names).c_str(), list.c_str());
  return true;
}

int run(int argc, char** argv) {
  CLI::App app{"Look into, check and write KTS 10.01 result files.", "kts"};
  // Set before the commands are added: each takes its parent's formatter.
  app.formatter(std::make_shared<HelpFormatter>());
  app.footer("Example: kts demo demo.kts && kts dump demo.kts\n\n" +
             std::string(kExitStatusFooter));
  app.set_version_flag("--version", std::string("kts ") + KTS_IO_VERSION +
                                        ", writes KTS file format " KTS_FORMAT_VERSION);
  app.require_subcommand(1);

  // Each command's callback runs it and leaves its exit status here.
  int status = kExitOk;
  addDumpCommand(app, status);
  addCheckCommand(app, status);
  addFromCsvCommand(app, status);
  addDemoCommand(app, status);
  addToCsvCommand(app, status);
  addMergeCommand(app, status);
  addPlotCommand(app, status);
  addDiffCommand(app, status);
#ifdef KTS_IO_HAVE_HDF5
  addToHdf5Command(app, status);
#endif
#ifdef KTS_IO_HAVE_MATIO
  addToMatCommand(app, status);
#endif
#ifdef KTS_IO_HAVE_XLSXWRITER
  addToXlsxCommand(app, status);
#endif
#ifdef KTS_IO_HAVE_VIEW
  addViewCommand(app, status);
#endif

  if (unknownCommand(app, argc, argv)) return kExitUsage;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and the version are a success; every other parse error is a
    // usage error.
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  return status;
}

#ifdef _WIN32
// The arguments as the system keeps them, in UTF-16, turned into UTF-8 (the
// C runtime's argv holds them in the ANSI code page, which loses every
// letter outside it). Empty when the system cannot give them.
std::vector<std::string> utf8Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(fsys::narrow(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return arguments;
}
#endif

int runWithUtf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  std::vector<std::string> arguments = utf8Arguments();
  if (!arguments.empty()) {
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    return run(int(arguments.size()), pointers.data());
  }
#endif
  return run(argc, argv);
}

#ifndef _WIN32
// A standard stream the tool was started without (`>&-`) is held open on
// /dev/null, read-only: no file the tool opens can take its number, and a
// write to it fails (EBADF) with the usual message. A file size limit makes
// a write fail with EFBIG, which is reported, rather than end the process
// with SIGXFSZ and leave a temporary file behind.
void prepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDONLY) < 0) break;
  }
  ::signal(SIGXFSZ, SIG_IGN);
}
#endif

}  // namespace

// No exception ends the tool by terminate: whatever a command throws is a
// message and the status of an I/O failure.
int main(int argc, char** argv) {
  try {
#ifndef _WIN32
    prepareProcess();
#endif
    relayConsoleOutput();
    return runWithUtf8Arguments(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kts: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kts: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "kts: unexpected failure\n");
  }
  return kExitUsage;
}
