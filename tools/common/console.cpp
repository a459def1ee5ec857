#include "common/console.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/file_system.h"
#endif

namespace kts_tool {

#ifdef _WIN32

namespace {

// The console's descriptors 1 and 2 are pointed at one pipe (so that output
// and error keep their order); a thread reads the pipe and writes what
// arrives to the console as UTF-16.
HANDLE gConsole = nullptr;
HANDLE gPipe = nullptr;  // the reading end
HANDLE gThread = nullptr;

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// How many leading bytes of `bytes` end on a whole UTF-8 sequence: a
// sequence cut by the end of one read waits for the next.
std::size_t wholeSequences(const std::string& bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const unsigned char c = static_cast<unsigned char>(bytes[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

void writeConsole(const std::string& utf8) {
  if (utf8.empty()) return;
  const std::wstring wide = fsys::widen(utf8);  // a malformed byte shows as U+FFFD
  DWORD written = 0;
  WriteConsoleW(gConsole, wide.data(), DWORD(wide.size()), &written, nullptr);
}

DWORD WINAPI relay(void*) {
  std::string pending;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(gPipe, block, sizeof block, &got, nullptr) && got > 0) {
    pending.append(block, got);
    const std::size_t whole = wholeSequences(pending);
    writeConsole(pending.substr(0, whole));
    pending.erase(0, whole);
  }
  writeConsole(pending);
  return 0;
}

// At exit: the last bytes reach the console before the process ends.
extern "C" void finishRelay() {
  std::fflush(stdout);
  std::fflush(stderr);
  _close(1);  // every writing end closed: the thread reads the end of the pipe
  _close(2);
  WaitForSingleObject(gThread, 5000);
}

}  // namespace

void relayConsoleOutput() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const bool outConsole = isConsole(out);
  const bool errConsole = isConsole(err);
  if (!outConsole && !errConsole) return;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&gPipe, &writeEnd, nullptr, 0)) return;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_TEXT);
  if (fd < 0) {
    CloseHandle(gPipe);
    CloseHandle(writeEnd);
    return;
  }
  gConsole = outConsole ? out : err;
  gThread = CreateThread(nullptr, 0, relay, nullptr, 0, nullptr);
  if (gThread == nullptr) {
    _close(fd);
    CloseHandle(gPipe);
    return;
  }
  if (outConsole) _dup2(fd, 1);
  if (errConsole) _dup2(fd, 2);
  _close(fd);
  // Unbuffered, as a console is: output and messages in the order written.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::atexit(finishRelay);
}

#else

void relayConsoleOutput() {}

#endif

}  // namespace kts_tool
