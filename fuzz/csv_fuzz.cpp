// Fuzz target of the CSV reader of `kts from-csv`: any bytes (UTF-16 too)
// must be split into rows or refused, the dialect and the table's place
// guessed, and every cell read as a
// number or an instant or refused, without a crash; what a row holds lies
// inside the reader's copy of the line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv_dialect.h"
#include "csv/csv_reader.h"
#include "csv/csv_time.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The first bytes choose a --date-format to try beside the known forms.
const char* const kFormats[] = {"%d.%m.%Y %H:%M:%S,%f", "%b %e %Y %I:%M %p", "%Y-%jT%T%z",
                                "%D %T", "%F"};

void readCell(std::string_view cell, const kts_tool::NumberFormat& number, const char* format) {
  const char decimal = number.decimal;
  double v = 0;
  bool beyond = false;
  const std::string wrong = kts_tool::readCsvNumber(cell, number, v, &beyond);
  check(wrong.empty() || wrong.rfind("n", 0) == 0);
  std::string_view digits;
  const std::string unit = kts_tool::trailingUnit(cell, number, digits);
  check(unit.empty() || (digits.size() < cell.size() && unit.size() <= 16));
  kts_tool::Instant instant;
  const kts_tool::InstantForm form = kts_tool::instantFormOf(cell, decimal);
  if (form != kts_tool::InstantForm::None && form != kts_tool::InstantForm::EitherSlash) {
    check(kts_tool::readInstant(cell, form, decimal, instant));
    check(!kts_tool::isoText(instant.ns, instant.hasOffset, !instant.hasDate).empty());
  }
  kts_tool::readInstantAs(cell, format, instant);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const char* const format = kFormats[size == 0 ? 0 : data[0] % 5];
  kts_tool::CsvReader csv;
  check(csv.openBytes(bytes));
  const std::vector<std::string> sample = csv.peek(20);
  kts_tool::CsvLayoutOptions options;
  options.complete = sample.size() < 20;
  const kts_tool::CsvLayout layout = kts_tool::analyzeCsv(sample, options);
  const char decimal = layout.dialect.decimal;
  check(decimal == '.' || decimal == ',');
  check(layout.header == kts_tool::kNone || layout.header < sample.size());
  check(layout.units == kts_tool::kNone || layout.units < sample.size());
  check(layout.dialect.thousands != decimal);
  kts_tool::NumberFormat number;
  number.decimal = decimal;
  number.thousands = layout.dialect.thousands;
  csv.setDelimiter(layout.dialect.delimiter);
  std::vector<kts_tool::CsvCell> cells;
  std::string message;
  uint64_t rows = 0;
  bool ended = false;
  for (;;) {
    const kts_tool::CsvReader::Result r = csv.next(cells, message);
    if (r != kts_tool::CsvReader::Result::Row) {
      ended = r == kts_tool::CsvReader::Result::End;
      check(ended || !message.empty());
      break;
    }
    check(csv.line() == ++rows && csv.bytesRead() <= size);
    for (const kts_tool::CsvCell& cell : cells) readCell(cell.text, number, format);
  }
  // The look ahead saw the lines the reading found, as far as it looked.
  check(!ended || sample.size() == std::min<uint64_t>(rows, 20));
  return 0;
}
