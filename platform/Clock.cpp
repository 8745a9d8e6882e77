/*
 * Converts between FILETIME and SYSTEMTIME in UTC with integer day arithmetic on the proleptic
 * Gregorian calendar. Years are counted from March 1 in 400-year eras of 146097 days, so the leap
 * day is the last day of a counted year. Day numbers are shifted between a 1601-01-01 base and the
 * era base by fixed offsets: 134774 days from 1601 to 1970, and 719468 days from 0000-03-01 to
 * 1970.
 */
#include "platform/Clock.h"

namespace {
// Days from 1601-01-01 to the civil date y-m-d (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count in the previous year, so the leap day ends the year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // With March as month 0, March 1 gives doy 0 and January 1 gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t daysSince1970 = era * 146097 + int64_t(doe) - 719468;
  // 134774 days times 864e9 hundred-nanosecond units per day gives kFileTimeUnixEpoch.
  return daysSince1970 + 134774;  // 1601-01-01 .. 1970-01-01
}
}  // namespace

bool QxFileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME* st) {
  uint64_t v = FileTimeToU64(ft);
  // Values with the top bit set are rejected.
  if (v >= 0x8000000000000000ull) return false;
  uint64_t ms = v / 10000;
  int64_t days = int64_t(ms / 86400000ull);
  uint64_t rem = ms % 86400000ull;
  // The day count from 1601 is rebased to the era origin, 0000-03-01.
  int64_t z = days - 134774 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += (m <= 2);
  // Years above 30827 are rejected, the same upper bound that QxSystemTimeToFileTime accepts.
  if (y > 30827) return false;
  st->wYear = WORD(y);
  st->wMonth = WORD(m);
  st->wDay = WORD(d);
  // Day 0 is Monday 1601-01-01, which gives (0+1)%7 = 1, Monday in SYSTEMTIME's Sunday-based
  // numbering.
  st->wDayOfWeek = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = WORD(rem / 3600000);
  st->wMinute = WORD(rem / 60000 % 60);
  st->wSecond = WORD(rem / 1000 % 60);
  st->wMilliseconds = WORD(rem % 1000);
  return true;
}

bool QxSystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* ft) {
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 ||
      st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
    return false;
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned dim = kDays[st.wMonth - 1];
  bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
  if (st.wMonth == 2 && leap) dim = 29;
  // February 29 is refused in 1900 (a multiple of 100 but not of 400) and accepted in 2000.
  if (st.wDay > dim) return false;
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  uint64_t ms = uint64_t(days) * 86400000ull + uint64_t(st.wHour) * 3600000ull + uint64_t(st.wMinute) * 60000ull +
                uint64_t(st.wSecond) * 1000ull + st.wMilliseconds;
  *ft = U64ToFileTime(ms * 10000ull);
  return true;
}
