/*
 * Turns the text of a cell into nanoseconds since 1970 and turns such a count back into ISO text.
 * A Scan cursor moves through the cell while the scan helpers put raw numbers into Fields; the
 * range checks come next, and only then does nanosOf combine the fields. readFields drives this
 * for the built-in forms and serves both instantFormOf, which finds a form by trial, and
 * readInstant. readInstantAs follows a format string instead, but shares the cursor, the checks
 * and nanosOf. Either way a cell counts only if it is used up to its last character.
 */
#include "csv/csv_time.h"

#include <cstdio>
#include <cstring>

namespace kts_tool {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Nanoseconds in an int64_t reach from 1677-09-21 to 2262-04-11.
constexpr int kFirstYear = 1678;
// Both bounds are whole years inside that reach, so a date that passes validDate cannot overflow
// nanosOf, even with an offset of almost a day.
constexpr int kLastYear = 2261;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the year before, which puts a leap day last in its
  // year and out of the way of the month formula.
  y -= m <= 2 ? 1 : 0;
  // Division truncates towards zero, so a negative year is lowered by 399 first to round down to
  // its 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of a year that starts on 1 March: March 1 gives 2 / 5 = 0, April 1 gives 155 / 5 = 31,
  // January 1 gives 1532 / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so the
  // latter comes out as 0.
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the same eras and the same years from March; a change to one
// has to be matched in the other.
void civilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which gives year 399 and not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table, so it has to be 1 to 12 already; validDate tests that first.
int daysInMonth(int64_t y, int64_t m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// A cursor over a cell.
struct Scan {
  std::string_view s;
  std::size_t i = 0;
  bool end() const { return i == s.size(); }
  bool take(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // min to max digits as a number.
  bool number(std::size_t min, std::size_t max, int64_t& v) {
    // Stops after `max` digits and leaves the rest for the caller: 1 to 2 digits of "123" give 12
    // with "3" still ahead. On failure the digits stay consumed, so a caller has to give up or
    // restore `i` itself.
    std::size_t n = 0;
    v = 0;
    while (n < max && i < s.size() && isDigit(s[i])) {
      v = v * 10 + (s[i++] - '0');
      ++n;
    }
    return n >= min;
  }
  // Digits of a fraction as nanoseconds; digits past the ninth are cut off.
  bool fraction(int64_t& ns) {
    std::size_t n = 0;
    ns = 0;
    while (i < s.size() && isDigit(s[i])) {
      if (n < 9) ns = ns * 10 + (s[i] - '0');
      ++n;
      ++i;
    }
    // Scales a short fraction up: "5" is multiplied by ten eight times to 500000000. `n` also
    // counts the digits cut off, so a long fraction skips this loop.
    for (std::size_t k = n; k < 9; ++k) ns *= 10;
    return n > 0;
  }
};

struct Fields {
  int64_t year = 1970, month = 1, day = 1;
  int64_t hour = 0, minute = 0, second = 0, nanos = 0;
  int64_t offsetSeconds = 0;
  int64_t dayOfYear = 0;  // %j, when not 0
  bool shortYear = false;
};

// " AM", "pm", ...: the hour (1 to 12) of a 12-hour clock made 0 to 23.
bool scanMeridiem(Scan& c, Fields& f, bool& twelveHour) {
  // The suffix is optional, so the result is true either way. If the rest of the cell is no
  // suffix, the cursor goes back here and the caller's test for the end of the cell refuses what
  // is left, as with "13:00:00 PM".
  const std::size_t at = c.i;
  c.take(' ');
  if (c.i + 2 != c.s.size()) {
    c.i = at;
    return true;
  }
  const char a = char(c.s[c.i] | 0x20), m = char(c.s[c.i + 1] | 0x20);
  if ((a != 'a' && a != 'p') || m != 'm' || f.hour < 1 || f.hour > 12) {
    c.i = at;
    return true;
  }
  c.i += 2;
  // The remainder makes 12 count as 0: 12 AM becomes 0, 12 PM becomes 12 and 1 PM becomes 13.
  f.hour = f.hour % 12 + (a == 'p' ? 12 : 0);
  twelveHour = true;
  return true;
}

bool validDate(const Fields& f) {
  return f.year >= kFirstYear && f.year <= kLastYear && f.month >= 1 && f.month <= 12 &&
         f.day >= 1 && f.day <= daysInMonth(f.year, f.month);
}

// Lower bounds are not needed, because Scan::number reads digits without a sign. A leap second
// (60) is refused.
bool validTime(const Fields& f) {
  return f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

int64_t nanosOf(const Fields& f) {
  int64_t days = daysFromCivil(f.year, f.month, f.day);
  // A day of the year replaces month and day: day 32 is 31 days after January 1, which is February
  // 1.
  if (f.dayOfYear > 0) days = daysFromCivil(f.year, 1, 1) + f.dayOfYear - 1;
  // The offset is subtracted to reach UTC: 12:00 at +01:00 is 11:00.
  const int64_t seconds =
      days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second - f.offsetSeconds;
  return seconds * kNsPerSecond + f.nanos;
}

// hh:mm:ss[.f...] (hh:mm too where `secondsOptional`).
bool scanTime(Scan& c, char decimal, bool secondsOptional, Fields& f) {
  if (!c.number(1, 2, f.hour) || !c.take(':') || !c.number(2, 2, f.minute)) return false;
  if (!c.take(':')) return secondsOptional;
  if (!c.number(2, 2, f.second)) return false;
  if (c.take('.') || (decimal == ',' && c.take(','))) return c.fraction(f.nanos);
  return true;
}

// Z, +hh:mm, +hhmm or +hh.
bool scanOffset(Scan& c, Fields& f) {
  if (c.take('Z')) return true;
  const bool minus = c.take('-');
  if (!minus && !c.take('+')) return false;
  int64_t h = 0, m = 0;
  if (!c.number(2, 2, h)) return false;
  // After the hours come ":mm", "mm" or nothing; the bare "+hh" is accepted only where the cell
  // ends.
  if (c.take(':')) {
    if (!c.number(2, 2, m)) return false;
  } else if (!c.end() && !c.number(2, 2, m)) {
    return false;
  }
  if (h > 23 || m > 59) return false;
  f.offsetSeconds = (minus ? -1 : 1) * (h * 3600 + m * 60);
  return true;
}

// The date of a form: YYYY-MM-DD, DD.MM.YYYY, A/B/YYYY (a and b returned).
bool scanDate(Scan& c, InstantForm form, Fields& f, int64_t& a, int64_t& b) {
  if (form == InstantForm::Iso) {
    return c.number(4, 4, f.year) && c.take('-') && c.number(2, 2, f.month) && c.take('-') &&
           c.number(2, 2, f.day);
  }
  const char mark = form == InstantForm::DayDotMonth ? '.' : '/';
  if (!c.number(1, 2, a) || !c.take(mark) || !c.number(1, 2, b) || !c.take(mark)) return false;
  // The width of the year is measured from here, since number() does not return how many digits it
  // read; two or four pass, three do not.
  const std::size_t at = c.i;
  if (!c.number(2, 4, f.year) || c.i - at == 3) return false;
  if (c.i - at == 2) {
    f.year += f.year < 69 ? 2000 : 1900;  // as POSIX strptime's %y
    f.shortYear = true;
  }
  const bool dayFirst = form != InstantForm::MonthSlashDay;
  f.day = dayFirst ? a : b;
  f.month = dayFirst ? b : a;
  return true;
}

// None, EitherSlash and Format are not among these, so readFields returns false for them.
bool isDateForm(InstantForm form) {
  return form == InstantForm::Iso || form == InstantForm::DayDotMonth ||
         form == InstantForm::MonthSlashDay || form == InstantForm::DaySlashMonth;
}

// `out` is reset first and filled along the way, so after a false return its flags may be partly
// set and its `ns` is still 0. `slashA` and `slashB` have to be given together, as only the first
// is tested.
bool readFields(std::string_view cell, InstantForm form, char decimal, Instant& out,
                int64_t* slashA = nullptr, int64_t* slashB = nullptr) {
  Scan c{cell};
  Fields f;
  out = Instant();
  if (form == InstantForm::TimeOfDay) {
    // The hour is checked on the 24-hour clock before a suffix is looked for; scanMeridiem then
    // narrows it to 1 to 12 if there is one.
    if (!scanTime(c, decimal, false, f) || !validTime(f)) return false;
    scanMeridiem(c, f, out.twelveHour);
    if (!c.end()) return false;
    out.hasTime = true;
    out.ns = nanosOf(f);
    return true;
  }
  if (!isDateForm(form)) return false;
  int64_t a = 0, b = 0;
  if (!scanDate(c, form, f, a, b)) return false;
  if (slashA) *slashA = a, *slashB = b;
  out.hasDate = true;
  if (!c.end()) {
    const bool iso = form == InstantForm::Iso;
    if (!(iso && c.take('T')) && !c.take(' ')) return false;
    if (!scanTime(c, decimal, iso, f) || !validTime(f)) return false;
    if (!iso) scanMeridiem(c, f, out.twelveHour);
    out.hasTime = true;
    if (iso && !c.end()) {
      if (!scanOffset(c, f)) return false;
      out.hasOffset = true;
    }
    if (!c.end()) return false;
  }
  // This has to come before nanosOf, whose arithmetic relies on the year's range.
  if (!validDate(f)) return false;
  out.shortYear = f.shortYear;
  out.ns = nanosOf(f);
  return true;
}

// In lower case, because scanMonthName folds only the cell's letters; the position plus one is the
// month's number.
const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A month's English name, whole or its first three letters.
bool scanMonthName(Scan& c, int64_t& month) {
  for (int m = 0; m < 12; ++m) {
    const std::size_t n = std::strlen(kMonths[m]);
    // The whole name is tried first; otherwise "March" would match as "mar" and leave "ch" behind.
    for (const std::size_t len : {n, std::size_t(3)}) {
      if (c.i + len > c.s.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < len && same; ++k) same = lower(c.s[c.i + k]) == kMonths[m][k];
      if (same) {
        c.i += len;
        month = m + 1;
        return true;
      }
    }
  }
  return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One letter of a format; false when the cell does not match it.
bool scanLetter(Scan& c, char letter, Fields& f, Instant& out, int& pm) {
  // Fields are stored unchecked here, apart from a day of the year of 0, which would mean "not
  // given". `pm` is only noted, since %p may stand before the hour.
  int64_t v = 0;
  switch (letter) {
    case 'Y': out.hasDate = true; return c.number(4, 4, f.year);
    case 'y':
      if (!c.number(2, 2, v)) return false;
      f.year = v < 69 ? 2000 + v : 1900 + v;  // as POSIX strptime
      out.hasDate = true;
      return true;
    case 'm': out.hasDate = true; return c.number(1, 2, f.month);
    case 'd':
    case 'e':
      out.hasDate = true;
      // Lets a day padded with a space, such as " 5", match.
      c.take(' ');
      return c.number(1, 2, f.day);
    case 'j': out.hasDate = true; return c.number(1, 3, f.dayOfYear) && f.dayOfYear >= 1;
    case 'b':
    case 'B':
    case 'h': out.hasDate = true; return scanMonthName(c, f.month);
    case 'H':
    case 'I': out.hasTime = true; return c.number(1, 2, f.hour);
    case 'M': out.hasTime = true; return c.number(1, 2, f.minute);
    case 'S': out.hasTime = true; return c.number(1, 2, f.second);
    case 'f': return c.fraction(f.nanos);
    case 'p': {
      if (c.i + 2 > c.s.size()) return false;
      const char a = lower(c.s[c.i]), m = lower(c.s[c.i + 1]);
      if ((a != 'a' && a != 'p') || m != 'm') return false;
      c.i += 2;
      pm = a == 'p' ? 1 : 0;
      return true;
    }
    case 'z': out.hasOffset = true; return scanOffset(c, f);
    case '%': return c.take('%');
    default: return false;
  }
}

// The letters that stand for others.
std::string_view expansion(char letter) {
  switch (letter) {
    case 'T': return "%H:%M:%S";
    case 'F': return "%Y-%m-%d";
    case 'D': return "%m/%d/%y";
    default: return std::string_view();
  }
}

bool scanFormat(Scan& c, std::string_view format, Fields& f, Instant& out, int& pm, int depth) {
  for (std::size_t k = 0; k < format.size(); ++k) {
    const char x = format[k];
    if (isBlank(x)) {
      while (!c.end() && isBlank(c.s[c.i])) ++c.i;
      continue;
    }
    if (x != '%') {
      if (!c.take(x)) return false;
      continue;
    }
    if (++k == format.size()) return false;
    const std::string_view inner = expansion(format[k]);
    if (!inner.empty()) {
      // The expansions contain no further shorthand, so one level of nesting is enough.
      if (depth > 0 || !scanFormat(c, inner, f, out, pm, depth + 1)) return false;
    } else if (!scanLetter(c, format[k], f, out, pm)) {
      return false;
    }
  }
  return true;
}

}  // namespace

InstantForm instantFormOf(std::string_view cell, char decimal) {
  Instant instant;
  // These three differ in their separators, so the first match settles the form. Only the slash
  // dates need both readings compared.
  for (const InstantForm form : {InstantForm::Iso, InstantForm::DayDotMonth,
                                 InstantForm::TimeOfDay}) {
    if (readFields(cell, form, decimal, instant)) return form;
  }
  int64_t a = 0, b = 0;
  const bool monthFirst =
      readFields(cell, InstantForm::MonthSlashDay, decimal, instant, &a, &b);
  const bool dayFirst = readFields(cell, InstantForm::DaySlashMonth, decimal, instant, &a, &b);
  // "01/12/2026" is valid both ways and stays undecided; "13/01/2026" fails as month first, so it
  // is DaySlashMonth.
  if (monthFirst && dayFirst) return InstantForm::EitherSlash;
  if (monthFirst) return InstantForm::MonthSlashDay;
  if (dayFirst) return InstantForm::DaySlashMonth;
  return InstantForm::None;
}

bool readInstant(std::string_view cell, InstantForm form, char decimal, Instant& out) {
  return readFields(cell, form, decimal, out);
}

bool readInstantAs(std::string_view cell, std::string_view format, Instant& out) {
  Scan c{cell};
  Fields f;
  out = Instant();
  int pm = -1;
  if (!scanFormat(c, format, f, out, pm, 0) || !c.end()) return false;
  // Applied once the whole cell is scanned, so "PM 01" works like "01 PM". With %p but no hour in
  // the format, the hour is still 0 and the cell is refused.
  if (pm >= 0) {
    if (f.hour < 1 || f.hour > 12) return false;
    f.hour = f.hour % 12 + (pm == 1 ? 12 : 0);
  }
  if (!validTime(f)) return false;
  if (f.dayOfYear > 0 && f.dayOfYear > (isLeap(f.year) ? 366 : 365)) return false;
  // Fields the format leaves out keep their 1970-01-01 defaults, so "29 Feb" without a year fails,
  // 1970 being no leap year.
  if (!validDate(f)) return false;
  out.ns = nanosOf(f);
  return true;
}

std::string checkDateFormat(std::string_view format) {
  for (std::size_t k = 0; k < format.size(); ++k) {
    if (format[k] != '%') continue;
    if (++k == format.size()) return "the format ends in a lone %";
    // This list has to stay in step with the cases of scanLetter and expansion, or a format passes
    // here and then matches no cell.
    if (std::strchr("YymdejbBhHIMSfpz%TFD", format[k]) == nullptr) {
      return std::string("%") + format[k] + " is not one of %Y %y %m %d %e %j %b %B %h %H %I %M "
             "%S %f %p %z %T %F %D %%";
    }
  }
  return std::string();
}

std::string isoText(int64_t ns, bool utc, bool timeOnly) {
  int64_t seconds = ns / kNsPerSecond, nanos = ns % kNsPerSecond;
  // The remainder of a negative count is negative, so a unit is borrowed, here and for the day
  // below: -1 ns becomes 23:59:59.999999999 on 1969-12-31.
  if (nanos < 0) nanos += kNsPerSecond, --seconds;
  int64_t days = seconds / kSecondsPerDay, inDay = seconds % kSecondsPerDay;
  if (inDay < 0) inDay += kSecondsPerDay, --days;
  int64_t y = 0, m = 0, d = 0;
  civilFromDays(days, y, m, d);
  char text[64];
  int n = 0;
  if (!timeOnly) n = std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT", (long long)y,
                                   (long long)m, (long long)d);
  n += std::snprintf(text + n, sizeof text - std::size_t(n), "%02lld:%02lld:%02lld",
                     (long long)(inDay / 3600), (long long)(inDay / 60 % 60),
                     (long long)(inDay % 60));
  std::string out(text, std::size_t(n));
  if (nanos != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09lld", (long long)nanos);
    // Trailing zeros are dropped, so 500000000 ends as ".5"; the loop stops because `nanos` is not
    // 0 and some digit remains.
    std::string fraction = digits;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  // `utc` only adds the letter; the time itself is not shifted.
  return utc ? out + "Z" : out;
}

std::string formName(InstantForm form, const Instant& first) {
  std::string date;
  switch (form) {
    case InstantForm::Iso: return first.hasTime ? "ISO 8601" : "ISO 8601, YYYY-MM-DD";
    case InstantForm::DayDotMonth: date = "DD.MM.YYYY"; break;
    case InstantForm::MonthSlashDay: date = "MM/DD/YYYY"; break;
    case InstantForm::DaySlashMonth: date = "DD/MM/YYYY"; break;
    case InstantForm::TimeOfDay: return first.twelveHour ? "hh:mm:ss AM/PM" : "hh:mm:ss";
    default: return "--date-format";
  }
  // Works because the year comes last in all three dates: "DD.MM.YYYY" becomes "DD.MM.YY".
  if (first.shortYear) date.resize(date.size() - 2);
  const std::string time = first.twelveHour ? " hh:mm:ss AM/PM" : " hh:mm:ss";
  return first.hasTime ? date + time : date;
}

}  // namespace kts_tool
