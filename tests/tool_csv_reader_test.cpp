// The CSV reader of from-csv: the cells of rows, quotes, rows and line ends
// across the reader's blocks, instants, the dialect's detection and numbers.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "csv/csv_dialect.h"
#include "csv/csv_reader.h"
#include "csv/csv_time.h"
#include "support.h"

namespace {

using kts_tool::CsvCell;
using kts_tool::CsvReader;

// Reads every row of `text` as a CSV file; "LINE: field N: ..." on error.
std::vector<std::vector<std::string>> rows(const std::string& text, std::string* error = nullptr) {
  const std::string path = kts_test::tempPath("in.csv");
  // Binary mode keeps "\r\n" and lone "\r" as given on every platform. The stream is a temporary,
  // so the file is flushed and closed at the end of this statement, before the reader opens it.
  std::ofstream(path, std::ios::binary) << text;
  CsvReader csv;
  std::string message;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_TRUE(csv.open(path, message)) << message;
  std::vector<std::vector<std::string>> out;
  std::vector<CsvCell> cells;
  for (;;) {
    const CsvReader::Result r = csv.next(cells, message);
    if (r == CsvReader::Result::End) break;
    if (r == CsvReader::Result::Error) {
      // The caller's string is written only on an error, and the rows read before it are still
      // returned.
      if (error) *error = message;
      break;
    }
    out.emplace_back();
    // The text is copied into a string of its own because cells is passed to next() again for the
    // following row.
    for (const CsvCell& c : cells) out.back().push_back(std::string(c.text));
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(CsvReaderTest, Rows) {
  // Blanks and tabs around a cell are dropped, but those inside quotes stay, and a doubled quote
  // reads as one. A trailing comma adds an empty cell. A blank line is a row of one empty cell,
  // while an empty file has no rows at all.
  const struct {
    std::string text;
    Rows rows;
  } table[] = {
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},  // CRLF, no final newline
      {"\xEF\xBB\xBF" "a\n", {{"a"}}},          // byte-order mark
      {" a ,\tb\t\n", {{"a", "b"}}},
      {"\"x, y\",\"say \"\"hi\"\"\", \" kept \" \n", {{"x, y", "say \"hi\"", " kept "}}},
      {"a,,\n", {{"a", "", ""}}},
      {"\n\n", {{""}, {""}}},
      {"", {}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(rows(row.text), row.rows);
  }
}

TEST(CsvReaderTest, QuoteErrors) {
  std::string error;
  rows("a\n\"open\n", &error);
  EXPECT_EQ(error, "2: field 1: a quoted cell does not end on its line");
  // The blank before the opening quote is accepted; the x after the closing quote is what fails.
  rows("a, \"q\"x\n", &error);
  EXPECT_EQ(error, "1: field 2: expected ',' after a quoted cell");
}

TEST(CsvReaderTest, RowsAcrossBlocks) {
  // Rows longer than the read block and rows split between blocks.
  std::string text;
  const std::string longCell(3 << 20, '7');
  text += longCell + "\n";
  // Row 0 is the long cell, so the number i is in row i + 1: row 123457 holds "123456", and there
  // are 200001 rows in all.
  for (int i = 0; i < 200000; ++i) text += std::to_string(i) + "\n";
  const Rows got = rows(text);
  ASSERT_EQ(got.size(), 200001u);
  EXPECT_EQ(got[0][0], longCell);
  EXPECT_EQ(got[123457][0], "123456");
  EXPECT_EQ(got.back()[0], "199999");
}

TEST(CsvReaderTest, LineEndsAcrossBlocks) {
  // CR, CRLF and LF lines, with a "\r\n" split between two read blocks
  // and CR alone at the end of one.
  for (const std::size_t pad : {(1u << 20) - 3, (1u << 20) - 2, (1u << 20) - 1}) {
    SCOPED_TRACE(pad);
    // With the largest pad, 1048575, the "\r" is the last byte of the first mebibyte and the "\n"
    // the first of the second. Reading them as two line ends would add an empty row and shift all
    // the later ones.
    std::string text = std::string(pad, 'x') + "\r\n";
    for (int i = 0; i < 100000; ++i) {
      // The ends rotate through CR, CRLF and LF. Since 99999 is divisible by 3, the text finishes
      // with a lone CR, which must end the last row without starting another.
      text += std::to_string(i) + (i % 3 == 0 ? "\r" : i % 3 == 1 ? "\r\n" : "\n");
    }
    const Rows got = rows(text);
    ASSERT_EQ(got.size(), 100001u);
    EXPECT_EQ(got[0][0], std::string(pad, 'x'));
    EXPECT_EQ(got[1][0], "0");
    EXPECT_EQ(got[54322][0], "54321");
    EXPECT_EQ(got.back()[0], "99999");
  }
  // Two CRs in a row are two line ends, with an empty row between them.
  EXPECT_EQ(rows("a\r\rb"), (Rows{{"a"}, {""}, {"b"}}));
}

TEST(CsvReaderTest, Instants) {
  using kts_tool::InstantForm;
  const int64_t day = 86400;
  const int64_t s2026 = 1796083200;  // 2026-12-01T00:00:00Z
  // An offset is taken off to reach UTC: 12:00 at +01:00 is 11:00, or 39600 seconds. A slash date
  // is settled only when one number exceeds 12, so 01/12/2026 stays EitherSlash. A time alone
  // counts from midnight. The None rows include a 29 February outside a leap year, hour 24 and an
  // offset of 25 hours.
  const struct {
    const char* cell;
    char decimal;
    InstantForm form;
    int64_t seconds;
    int64_t nanos;
  } table[] = {
      {"2026-12-01T12:00:00", '.', InstantForm::Iso, s2026 + 43200, 0},
      {"2026-12-01 12:00:00.5", '.', InstantForm::Iso, s2026 + 43200, 500000000},
      {"2026-12-01T12:00:00+01:00", '.', InstantForm::Iso, s2026 + 39600, 0},
      {"2026-12-01T12:00:00.123456789Z", '.', InstantForm::Iso, s2026 + 43200, 123456789},
      {"2026-12-01", '.', InstantForm::Iso, s2026, 0},
      {"01.12.2026 12:00:00,25", ',', InstantForm::DayDotMonth, s2026 + 43200, 250000000},
      {"12/13/2026 00:00:01", '.', InstantForm::MonthSlashDay, s2026 + 12 * day + 1, 0},
      {"13/12/2026", '.', InstantForm::DaySlashMonth, s2026 + 12 * day, 0},
      {"01/12/2026", '.', InstantForm::EitherSlash, 0, 0},
      {"23:59:59.999", '.', InstantForm::TimeOfDay, day - 1, 999000000},
      {"2026-02-29", '.', InstantForm::None, 0, 0},
      {"2026-12-01 24:00:00", '.', InstantForm::None, 0, 0},
      {"12:00:00,5", '.', InstantForm::None, 0, 0},
      {"1.5", '.', InstantForm::None, 0, 0},
      {"2026-12-01T12:00:00+25:00", '.', InstantForm::None, 0, 0},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.cell);
    const InstantForm form = kts_tool::instantFormOf(row.cell, row.decimal);
    EXPECT_EQ(form, row.form);
    // These two forms give no single instant to compare, so the seconds and nanos in their rows
    // are unused.
    if (form == InstantForm::None || form == InstantForm::EitherSlash) continue;
    kts_tool::Instant instant;
    ASSERT_TRUE(kts_tool::readInstant(row.cell, form, row.decimal, instant));
    EXPECT_EQ(instant.ns, row.seconds * 1000000000 + row.nanos);
  }
  kts_tool::Instant instant;
  ASSERT_TRUE(
      kts_tool::readInstantAs("Dec 1 2026 1:30:05.5 pm", "%b %d %Y %I:%M:%S.%f %p", instant));
  // 1:30:05.5 pm is 13 hours plus 30 * 60 + 5 = 1805 seconds, and the half second is added as
  // nanoseconds.
  EXPECT_EQ(instant.ns, (s2026 + 13 * 3600 + 1805) * 1000000000 + 500000000);
  // Day 335 of a year that is not a leap year is 1 December, as 334 days come before it.
  ASSERT_TRUE(kts_tool::readInstantAs("2026-335T00:00:00", "%Y-%jT%T", instant));
  EXPECT_EQ(instant.ns, s2026 * 1000000000);
  // The whole text has to match the format; the x left over makes it fail.
  EXPECT_FALSE(kts_tool::readInstantAs("2026-12-01x", "%F", instant));
  // An empty result means that the format is accepted; otherwise it holds a message.
  EXPECT_EQ(kts_tool::checkDateFormat("%d.%m.%Y %H:%M:%S,%f"), "");
  EXPECT_NE(kts_tool::checkDateFormat("%Q"), "");
  EXPECT_EQ(kts_tool::isoText((s2026 + 43200) * 1000000000 + 500000000, true, false),
            "2026-12-01T12:00:00.5Z");
  // One nanosecond before the epoch belongs to the last second of 1969, so the split into seconds
  // and nanoseconds must round down, not towards zero.
  EXPECT_EQ(kts_tool::isoText(-1, false, false), "1969-12-31T23:59:59.999999999");
}

TEST(CsvReaderTest, DialectDetection) {
  using kts_tool::kBlankRuns;
  // Delimiters inside quotes do not count, and the data rows can overrule the header: "Force
  // total" over "1" is one column, not two split at blanks. A lone column of values such as 1,5
  // must come out as ';' with a decimal comma, or each number would be cut in two.
  const struct {
    std::vector<std::string> lines;
    char delimiter, decimal;
  } table[] = {
      {{"t,x", "0,1"}, ',', '.'},
      {{"t;x", "0,5;1,5"}, ';', ','},
      {{"t;x", "0.5;1"}, ';', '.'},
      {{"Force, total;Time", "1,5;2"}, ';', ','},  // the comma splits the header, not the rows
      {{"a,\tb", "1,\t2"}, ',', '.'},             // tabs that pad
      {{"t\tx", "0\t1", "1\t2"}, '\t', '.'},
      {{"  t   x ", " 0  1", "1 2"}, kBlankRuns, '.'},
      {{"\"a;b\",c", "1,2"}, ',', '.'},
      {{"a;b;", "1;2;", "", "3;4;"}, ';', '.'},
      {{"v", "1", "2"}, ',', '.'},
      {{"Force total", "1"}, ',', '.'},
      {{"a;b"}, ';', '.'},
      {{"\"a\" \"b\"", "\"1\" \"2\""}, kBlankRuns, '.'},
      {{"x", "1,5", "-2,25e3"}, ';', ','},  // one column of decimal commas
      {{"i x", "1 1.0D+03", "2 -2.5d-1"}, kBlankRuns, '.'},
      {{"t;x", "01.12.2026 12:00:00,5;1"}, ';', ','},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.lines[0]);
    const char d = kts_tool::detectDelimiter(row.lines);
    EXPECT_EQ(d, row.delimiter);
    // The decimal mark depends on the delimiter found first: in "0,1" split at ',' the comma is no
    // decimal mark, but in "0,5;1,5" split at ';' it is.
    EXPECT_EQ(kts_tool::detectDecimal(row.lines, d), row.decimal);
  }
}

TEST(CsvReaderTest, Numbers) {
  // A wrong mark followed by groups of three digits is reported as a thousands separator, as in
  // "1,234" with '.'. With "1,5" the message names the expected decimal mark instead. D or d may
  // introduce the exponent, so 1.0D+03 is 1000, but it needs digits on both sides.
  const struct {
    const char* cell;
    char decimal;
    double value;
    const char* error;  // start of it; empty: read as value
  } table[] = {
      {"1.5", '.', 1.5, ""},       {"1,5", ',', 1.5, ""},
      {"-2,5e-3", ',', -0.0025, ""}, {"+3", '.', 3, ""},
      {"1.234", '.', 1.234, ""},   {"1,234", ',', 1.234, ""},
      {"1,234", '.', 0, "not a number: thousands separators (',')"},
      {"1.234", ',', 0, "not a number: thousands separators ('.')"},
      {"1.234,5", ',', 0, "not a number: thousands separators ('.')"},
      {"12,345,678.9", '.', 0, "not a number: thousands separators (',')"},
      {"1.234.567", '.', 0, "not a number: thousands separators ('.')"},
      {"1,5", '.', 0, "not a number: the decimal mark is '.'"},
      {"1.5", ',', 0, "not a number: the decimal mark is ','"},
      {"1.2.3", '.', 0, "not a number"}, {"", '.', 0, "not a number"},
      {"1e999", ',', 0, "number out of range"},
      {"1.0D+03", '.', 1000, ""},  {"-2,5d-1", ',', -0.25, ""},
      {"1d", '.', 0, "not a number"}, {"D5", '.', 0, "not a number"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.cell) + " with " + row.decimal);
    double v = 0;
    const std::string error = kts_tool::readCsvNumber(row.cell, row.decimal, v);
    // An empty row.error is a prefix of any message, so the rows that should succeed need the
    // stricter check below.
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    if (!*row.error) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(v, row.value);
    }
  }
}

}  // namespace
