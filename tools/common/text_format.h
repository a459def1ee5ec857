// Text forms shared by the commands of the tool: numbers that read back
// exactly, and names from a file made safe for JSON and for a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kts_io/Reader.h"

namespace kts_tool {

// The shortest decimal text that reads back as v ("0.1", "1e+100"), with
// ".0" added when it would look like an integer ("2.0"). Non-finite values
// give "nan", "inf" and "-inf".
void appendNumber(std::string& out, double v);

// Value i of a component: integers of the integer types, numbers as
// appendNumber gives them otherwise. With `json`, non-finite values are
// quoted ("\"nan\"").
void appendValue(std::string& out, const qsn::kts::Component& c, uint64_t i, bool json);

// A JSON string literal of the bytes of `name`: valid UTF-8 stays as it is,
// '"', '\\' and control characters are escaped, and each byte of an invalid
// sequence becomes the escape of the code point of the same number (the
// byte 0xE9 becomes \u00e9).
void appendJsonString(std::string& out, std::string_view name);

}  // namespace kts_tool
