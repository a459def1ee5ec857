// Text for a Windows console. The C runtime hands a console its bytes in the
// console's code page, which garbles the UTF-8 of names; a console shows
// them right only through its wide call. Elsewhere, and where a stream is
// redirected to a file or a pipe, the tool's bytes stay UTF-8 as they are.
#pragma once

namespace kts_tool {

// On Windows, when standard output or standard error is a console, routes
// what the C runtime writes there through WriteConsoleW until the process
// ends. Does nothing otherwise.
void relayConsoleOutput();

}  // namespace kts_tool
