// Native side of the clock.
#include <time.h>

#include "platform/Clock.h"

FILETIME QxNowFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds since 1970 are scaled to 100 ns units and the FILETIME epoch offset is added.
  return U64ToFileTime(kFileTimeUnixEpoch + uint64_t(ts.tv_sec) * 10000000ull + uint64_t(ts.tv_nsec) / 100);
}

uint64_t QxTickMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000ull + uint64_t(ts.tv_nsec) / 1000000ull;
}

// tm_gmtoff is the local offset east of UTC, in seconds, at time t; for example 3600 in a UTC+1
// zone.
static long OffsetSecondsAt(time_t t) {
  tm lt;
  localtime_r(&t, &lt);
  return lt.tm_gmtoff;
}

bool QxFileTimeToLocal(const FILETIME& utc, FILETIME* local) {
  uint64_t v = FileTimeToU64(utc);
  // The value is truncated to whole seconds only to find the offset; the result keeps the full 100
  // ns precision of the input.
  time_t t = time_t((int64_t(v) - int64_t(kFileTimeUnixEpoch)) / 10000000);
  *local = U64ToFileTime(uint64_t(int64_t(v) + int64_t(OffsetSecondsAt(t)) * 10000000));
  return true;
}

bool QxLocalToFileTime(const FILETIME& local, FILETIME* utc) {
  uint64_t v = FileTimeToU64(local);
  time_t t = time_t((int64_t(v) - int64_t(kFileTimeUnixEpoch)) / 10000000);
  *utc = U64ToFileTime(uint64_t(int64_t(v) - int64_t(OffsetSecondsAt(t)) * 10000000));
  return true;
}

SYSTEMTIME QxNowLocalSystemTime() {
  FILETIME local;
  QxFileTimeToLocal(QxNowFileTime(), &local);
  SYSTEMTIME st{};
  QxFileTimeToSystemTime(local, &st);
  return st;
}
