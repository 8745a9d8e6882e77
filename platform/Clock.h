// Time for the core: FILETIME (100 ns since 1601-01-01 UTC) is the one
// currency; conversions to calendar time and the monotonic tick live here.
#pragma once

#include <cstdint>

#include "platform/Win32Compat.h"

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

inline uint64_t FileTimeToU64(const FILETIME& ft) {
  return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(v);
  ft.dwHighDateTime = DWORD(v >> 32);
  return ft;
}

// Current UTC time as FILETIME.
FILETIME QxNowFileTime();
// Current local time (the host's time zone) as SYSTEMTIME.
SYSTEMTIME QxNowLocalSystemTime();
// Milliseconds from an arbitrary fixed start, monotonic.
uint64_t QxTickMs();

// Calendar conversion in UTC (no time zone). False for values out of range.
bool QxFileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME* st);
bool QxSystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* ft);
// Conversion between UTC and the host's local time.
bool QxFileTimeToLocal(const FILETIME& utc, FILETIME* local);
bool QxLocalToFileTime(const FILETIME& local, FILETIME* utc);
