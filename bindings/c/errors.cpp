// The calling thread's last failure, the codes' fixed texts and the version.
#include <cstring>
#include <string>

#include "c_api.h"

namespace kts_c {

namespace {

// A fixed buffer rather than a std::string: thread-local objects without a
// destructor need no clean-up at thread exit on any runtime.
constexpr std::size_t kTextSize = 1024;
thread_local char lastText[kTextSize] = "";
thread_local int lastCode = KTS_OK;

}  // namespace

int fail(int code, std::string_view text) {
  const std::size_t n = text.size() < kTextSize - 1 ? text.size() : kTextSize - 1;
  std::memcpy(lastText, text.data(), n);
  lastText[n] = '\0';
  lastCode = code;
  return code;
}

int fail(int code) { return fail(code, kts_strerror(code)); }

int succeed() {
  lastText[0] = '\0';
  lastCode = KTS_OK;
  return KTS_OK;
}

int checkName(const char* name, std::size_t length, const char* what) {
  if (!name) return fail(KTS_E_ARGUMENT, std::string(what) + " is NULL");
  if (length == 0) return fail(KTS_E_ARGUMENT, std::string(what) + " is empty");
  if (length > KTS_MAX_NAME_BYTES) {
    return fail(KTS_E_RANGE, std::string(what) + " is longer than " +
                                        std::to_string(KTS_MAX_NAME_BYTES) + " bytes");
  }
  // A name goes on to the library as a C string: a NUL inside would cut it
  // and file the values under another name.
  if (std::memchr(name, '\0', length)) {
    return fail(KTS_E_ARGUMENT, std::string(what) + " holds a NUL byte");
  }
  return KTS_OK;
}

std::size_t lengthOf(const char* text) { return text ? std::strlen(text) : 0; }

}  // namespace kts_c

extern "C" {

const char* kts_last_error(void) { return kts_c::lastText; }

int kts_last_error_code(void) { return kts_c::lastCode; }

const char* kts_strerror(int code) {
  switch (code) {
    case KTS_OK: return "no error";
    case KTS_E_ARGUMENT: return "invalid argument";
    case KTS_E_RANGE: return "argument out of range";
    case KTS_E_OPEN: return "could not open the file";
    case KTS_E_BUSY: return "another writer is open in this process";
    case KTS_E_NOMEM: return "out of memory";
    case KTS_E_WRITE: return "could not write the output file";
    case KTS_E_UNDECLARED: return "subcase not declared before the first subcase was written";
    case KTS_E_REFUSED: return "refused by the library";
    case KTS_E_FORMAT: return "not a sound KTS " KTS_FORMAT_VERSION " file";
    case KTS_E_INTERNAL: return "internal error";
    default: return "unknown error code";
  }
}

const char* kts_version(void) { return KTS_IO_VERSION; }

}  // extern "C"
