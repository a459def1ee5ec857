// The tool's text forms: numbers that read back exactly and names made safe
// for JSON.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "support.h"
#include "common/text_format.h"

namespace {

// appendNumber adds to the end of its argument, so each call starts from an empty string and
// returns the text of one number alone.
std::string number(double v) {
  std::string out;
  kts_tool::appendNumber(out, v);
  return out;
}

std::string json(const std::string& name) {
  std::string out;
  kts_tool::appendJsonString(out, name);
  return out;
}

TEST(TextFormat, NumbersReadBackExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  // The texts are the shortest digits that still give the same double. 0.1 needs one digit, while
  // the float 0.1f widened to double is another value and needs seventeen. Whole numbers without
  // an exponent keep a ".0".
  const struct {
    double v;
    const char* text;
  } table[] = {
      {1.0, "1.0"},       {2.5, "2.5"},           {0.1, "0.1"},
      {-0.0, "-0.0"},     {1e100, "1e+100"},      {5e-324, "5e-324"},
      {1e21, "1e+21"},    {123456.0, "123456.0"}, {double(0.1f), "0.10000000149011612"},
      {1.0 / 3, "0.3333333333333333"},
      {std::nan(""), "nan"}, {inf, "inf"},        {-inf, "-inf"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(number(row.v), row.text);
    // A NaN is unequal to itself, so only finite rows are read back. The sign of -0.0 is checked
    // by the text alone, as -0.0 == 0.0.
    if (std::isfinite(row.v)) {
      EXPECT_EQ(std::strtod(row.text, nullptr), row.v) << row.text;
    }
  }
}

TEST(TextFormat, JsonNames) {
  const struct {
    // A std::string with an explicit length can hold the NUL byte of one row, where a plain
    // literal would end.
    std::string name;
    const char* literal;
  } table[] = {
      {"Node 1", "\"Node 1\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                     // valid 2-byte sequence
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},  // 3 and 4 bytes
      {"\xE9", "\"\\u00e9\""},                                 // a lone Latin-1 byte
      {"\xE9" "A", "\"\\u00e9A\""},                            // sequence cut short
      {"\xC0\x80", "\"\\u00c0\\u0080\""},                     // overlong NUL
      {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},          // surrogate
      {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // past U+10FFFF
      {"\xE2\x82", "\"\\u00e2\\u0082\""},                     // truncated at the end
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\n\t\x01\x7F", 4), "\"\\n\\t\\u0001\\u007f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"", "\"\""},
  };
  for (const auto& row : table) EXPECT_EQ(json(row.name), row.literal);
}

}  // namespace
