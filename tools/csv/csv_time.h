// Instants in CSV cells, as loggers, spreadsheets and scripts write them:
// ISO 8601 dates and times, DD.MM.YYYY, MM/DD/YYYY and DD/MM/YYYY (also
// with two-digit years) with a time of day (also with AM/PM), a date or a time of day alone, or a form given with
// strptime's letters. An instant is held as nanoseconds since
// 1970-01-01T00:00:00, in UTC where the cell gives an offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kts_tool {

constexpr int64_t kNsPerSecond = 1000000000;

enum class InstantForm {
  None,
  Iso,            // 2026-12-01T12:00:00.5+01:00, a space for the T
  DayDotMonth,    // 01.12.2026 12:00:00
  MonthSlashDay,  // 12/01/2026 12:00:00
  DaySlashMonth,  // 01/12/2026 12:00:00
  EitherSlash,    // a slash date with both fields up to 12: either of the two
  TimeOfDay,      // 12:00:00.5
  Format,         // --date-format
};

struct Instant {
  int64_t ns = 0;
  bool hasDate = false;
  bool hasTime = false;
  bool hasOffset = false;
  bool shortYear = false;   // YY: 69-99 as 19xx, 00-68 as 20xx
  bool twelveHour = false;  // AM/PM
};

// The form a cell is written in; EitherSlash where a slash date does not
// show which field is the day. `decimal` ',' also reads fractions of a
// second written ",5".
InstantForm instantFormOf(std::string_view cell, char decimal);

// Reads the whole cell in `form` (not EitherSlash, not Format); false when
// it is no valid instant of that form or lies outside 1678 to 2261.
bool readInstant(std::string_view cell, InstantForm form, char decimal, Instant& out);

// Reads the whole cell as `format` says: strptime's letters %Y %y %m %d %e
// %H %I %M %S %p %j %b %B %h %z %T %F %D %%, and %f for digits of a fraction
// of a second; a blank in the format takes any blanks. An instant without a
// date lies on 1970-01-01.
bool readInstantAs(std::string_view cell, std::string_view format, Instant& out);

// Whether `format` has only letters readInstantAs knows; else what is wrong.
std::string checkDateFormat(std::string_view format);

// "2026-12-01T12:00:00.5", with "Z" when `utc`; a time of day alone
// when `timeOnly`.
std::string isoText(int64_t ns, bool utc, bool timeOnly);

// How the form of `first` is written in a note ("DD.MM.YYYY hh:mm:ss").
std::string formName(InstantForm form, const Instant& first);

}  // namespace kts_tool
