// Internal to kts_io_c: the calling thread's last error and the checks of
// the arguments every call shares.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <string_view>

#include "kts_io/kts_io.h"

namespace kts_c {

// Records code and text as the calling thread's last failure and returns
// code. Texts longer than the buffer are cut.
int fail(int code, std::string_view text);
// fail() with the code's fixed text.
int fail(int code);
// Clears the calling thread's last failure; returns KTS_OK.
int succeed();

// A name handed to a call: NULL, empty, holding a NUL byte or too long for a
// counted string is refused with the matching code (KTS_OK when it is fine).
int checkName(const char* name, std::size_t length, const char* what);

// strlen for the NUL-terminated forms; 0 for NULL.
std::size_t lengthOf(const char* text);

// Runs a call of the interface and returns its code; exceptions do not
// cross into C: out of memory is KTS_E_NOMEM, anything else KTS_E_INTERNAL.
template <class Call>
int guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return fail(KTS_E_NOMEM);
  } catch (const std::exception& e) {
    return fail(KTS_E_INTERNAL, e.what());
  } catch (...) {
    return fail(KTS_E_INTERNAL);
  }
}

}  // namespace kts_c
