// The core's seam for its interfaces that take paths in UTF-8 (the C
// interface). On Windows the Writer hands its name to the C runtime in the
// ANSI code page, as its hosts expect, and that code page holds few of the
// letters of file names. An interface hands the Writer the mark below
// followed by the UTF-8 path instead, and the core opens that through the
// wide call. No Windows file name starts with a control character, so no
// name a host passes is taken for a marked one. Elsewhere paths are bytes
// and nothing is marked.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qsn {
namespace kts {

constexpr char kUtf8PathMark = '\x01';

#ifdef _WIN32
// The UTF-8 path `utf8` as the system's wide calls take it.
inline std::wstring widenUtf8Path(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(n > 0 ? std::size_t(n) : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], n);
  return wide;
}
#endif

// The name to give the Writer for the UTF-8 path `utf8`.
inline std::string writerNameOfUtf8Path(const std::string& utf8) {
#ifdef _WIN32
  return kUtf8PathMark + utf8;
#else
  return utf8;
#endif
}

}  // namespace kts
}  // namespace qsn
