// Paths as people have them, through every command of the tool that reads or
// writes one: folder and file names beyond ASCII (and beyond any one ANSI
// code page), with blanks, and about 250 characters long. Each case writes
// its files under the name, reads them back by the same name, and checks
// that the name comes out of the tool as the UTF-8 it went in as. The
// arguments reach the tool as the system passes them (on Windows in UTF-16
// through CreateProcessW), never through a shell or a code page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using kts_test::processTempDir;

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

#ifdef _WIN32

constexpr char kSeparator = '\\';

std::wstring widen(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(n > 0 ? std::size_t(n) : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], n);
  return wide;
}

// The tool is built next to the test program.
std::wstring toolPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"kts.exe";
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
  std::wstring q = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(2 * slashes, L'\\');
  return q + L"\"";
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::FILE* openFile(const std::string& path, const wchar_t* mode) {
  return _wfopen(widen(path).c_str(), mode);
}

#else

constexpr char kSeparator = '/';

std::FILE* openFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

#endif

std::string readFile(const std::string& path) {
#ifdef _WIN32
  std::FILE* f = openFile(path, L"rb");
#else
  std::FILE* f = openFile(path, "rb");
#endif
  std::string bytes;
  if (f == nullptr) return bytes;
  char block[1 << 14];
  std::size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, f)) != 0) bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

bool exists(const std::string& path) {
#ifdef _WIN32
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
#endif
}

void makeFolder(const std::string& path) {
#ifdef _WIN32
  ASSERT_TRUE(CreateDirectoryW(widen(path).c_str(), nullptr)) << path;
#else
  ASSERT_EQ(::mkdir(path.c_str(), 0777), 0) << path;
#endif
}

std::string join(const std::string& folder, const std::string& name) {
  return folder + kSeparator + name;
}

// The folder of the cases, as people name folders on their system (on
// Windows with its drive: an emulator may hand the test a path from the
// root, which the tool's options parser would take for a "/option").
std::string baseFolder() {
#ifdef _WIN32
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(widen(processTempDir()).c_str(), MAX_PATH, full, nullptr);
  const int size = WideCharToMultiByte(CP_UTF8, 0, full, int(n), nullptr, 0, nullptr, nullptr);
  std::string utf8(size > 0 ? std::size_t(size) : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, full, int(n), &utf8[0], size, nullptr, nullptr);
  return utf8;
#else
  return processTempDir();
#endif
}

// Runs the tool with `args`, its standard output and error into files of
// the process's temporary folder.
ToolResult runKts(const std::vector<std::string>& args) {
  const std::string outPath = join(processTempDir(), "tool-out.txt");
  const std::string errPath = join(processTempDir(), "tool-err.txt");
  ToolResult run;
#ifdef _WIN32
  std::wstring line = quoted(toolPath());
  for (const std::string& a : args) line += L" " + quoted(widen(a));
  HANDLE out = inheritable(widen(outPath), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable(widen(errPath), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const std::wstring tool = toolPath();
  if (CreateProcessW(tool.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                     &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    run.status = int(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
#else
  std::vector<char*> argv{const_cast<char*>(KTS_TOOL)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::dup2(in, 0);
    ::execv(KTS_TOOL, argv.data());
    ::_exit(127);
  }
  int raw = 0;
  if (pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
#endif
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

// The tool's output without the CR of a Windows line end.
std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

struct NameCase {
  const char* label;
  std::string name;  // in the folder's name and in every file's name
};

// A name that makes the path of the demo file about 250 characters long in
// the process's temporary folder (its temporary files, a few characters
// longer, stay within the 260 of a Windows path).
std::string longName() {
  const std::size_t fixed = baseFolder().size() + std::string("/folder /demo .kts").size();
  const std::size_t wanted = 250 > fixed ? (250 - fixed) / 2 : 8;
  std::string name;
  while (name.size() < wanted) name += "Lastfall-";
  return name.substr(0, wanted);
}

std::vector<NameCase> nameCases() {
  return {{"u_umlaut", "\xc3\xbc"},
          {"e_acute", "Ergebnis \xc3\xa9t\xc3\xa9"},
          {"japanese", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
          {"blank", "with blank"},
          {"long", longName()}};
}

void expectOk(const ToolResult& run, const std::string& what) {
  EXPECT_EQ(run.status, 0) << what << "\n" << run.out << run.err;
}

void expectKtsFile(const std::string& path) {
  const ToolResult check = runKts({"check", path});
  expectOk(check, "check " + path);
  EXPECT_EQ(check.out.rfind("ok:", 0), 0u) << check.out;
}

// One name through every command: demo, check and dump of what it wrote,
// to-csv into a new folder, from-csv of one of those tables, merge, diff,
// plot, view and to-hdf5 where built.
void runTable(const NameCase& c) {
  SCOPED_TRACE(c.label);
  const std::string folder = join(baseFolder(), "folder " + c.name);
  makeFolder(folder);
  const std::string demo = join(folder, "demo " + c.name + ".kts");

  expectOk(runKts({"demo", demo}), "demo");
  ASSERT_TRUE(exists(demo)) << demo;
  expectKtsFile(demo);
  const ToolResult dump = runKts({"dump", demo});
  expectOk(dump, "dump");
  EXPECT_EQ(firstLine(dump.out), "file " + demo);  // the name as UTF-8 bytes

  const std::string tables = join(folder, "csv " + c.name);
  const ToolResult toCsv = runKts({"to-csv", "-o", tables, demo});
  expectOk(toCsv, "to-csv");
  const std::string table = firstLine(toCsv.out);
  EXPECT_EQ(table.rfind(tables, 0), 0u) << table;
  const std::string csv = readFile(table);
  EXPECT_NE(csv.find("Time"), std::string::npos) << table;

  // A table under a name of the case, made into a KTS file of its own.
  const std::string ownTable = join(tables, "table " + c.name + ".csv");
  {
    std::FILE* f =
#ifdef _WIN32
        openFile(ownTable, L"wb");
#else
        openFile(ownTable, "wb");
#endif
    ASSERT_NE(f, nullptr) << ownTable;
    std::fwrite(csv.data(), 1, csv.size(), f);
    std::fclose(f);
  }
  const std::string imported = join(folder, "from " + c.name + ".kts");
  expectOk(runKts({"from-csv", "-o", imported, ownTable}), "from-csv");
  expectKtsFile(imported);
  const ToolResult importedDump = runKts({"dump", imported});
  // The subcase is named after the table's file.
  EXPECT_NE(importedDump.out.find("\"table " + c.name + "\""), std::string::npos)
      << importedDump.out;

  const std::string merged = join(folder, "merged " + c.name + ".kts");
  expectOk(runKts({"merge", "-o", merged, demo, imported}), "merge");
  expectKtsFile(merged);
  expectOk(runKts({"diff", demo, demo}), "diff");

  const std::string svg = join(folder, "plot " + c.name + ".svg");
  expectOk(runKts({"plot", demo, "-o", svg}), "plot");
  EXPECT_NE(readFile(svg).find("<svg"), std::string::npos) << svg;
#ifdef KTS_IO_HAVE_VIEW
  const std::string page = join(folder, "view " + c.name + ".html");
  expectOk(runKts({"view", demo, "-o", page}), "view");
  EXPECT_NE(readFile(page).find("<html"), std::string::npos) << page;
#endif
#ifdef KTS_IO_HAVE_HDF5
  const std::string h5 = join(folder, "export " + c.name + ".h5");
  expectOk(runKts({"to-hdf5", demo, h5}), "to-hdf5");
  EXPECT_EQ(readFile(h5).substr(0, 4), "\x89HDF") << h5;
#endif
}

// One test runs the whole table: under an emulator each start of a test
// program costs, each start of the tool less.
TEST(PathsTest, EveryCommandTakesNamesAsPeopleHaveThem) {
  for (const NameCase& c : nameCases()) runTable(c);
}

// A command that fails on such a name says so by that name, with the
// status of an I/O failure, and writes nothing.
TEST(PathsTest, MissingFilesAreNamedInTheMessage) {
  const std::string name = join(baseFolder(), "fehlt \xc3\xbc \xe6\x97\xa5.kts");
  const ToolResult dump = runKts({"dump", name});
  EXPECT_EQ(dump.status, 2) << dump.err;
  EXPECT_NE(dump.err.find(name), std::string::npos) << dump.err;
  const std::string out = join(join(baseFolder(), "kein Ordner \xc3\xa9"), "x.kts");
  const ToolResult demo = runKts({"demo", out});
  EXPECT_EQ(demo.status, 2) << demo.err;
  EXPECT_NE(demo.err.find(out), std::string::npos) << demo.err;
  EXPECT_FALSE(exists(out));
}

}  // namespace
