// Win32 side of the clock.
#include "platform/Clock.h"

FILETIME QxNowFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return ft;
}

// GetTickCount64 counts milliseconds since boot and does not wrap the way the 32-bit tick count
// does.
uint64_t QxTickMs() { return GetTickCount64(); }

// The nonzero BOOL results are turned into bool.
bool QxFileTimeToLocal(const FILETIME& utc, FILETIME* local) { return FileTimeToLocalFileTime(&utc, local) != 0; }

bool QxLocalToFileTime(const FILETIME& local, FILETIME* utc) { return LocalFileTimeToFileTime(&local, utc) != 0; }

SYSTEMTIME QxNowLocalSystemTime() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return st;
}
