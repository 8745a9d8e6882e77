/*
 * Reads and writes fields of raw 32-byte directory entries in place: start cluster split across
 * two 16-bit halves, size, long-name parts and time stamps. Long names are spread over entries of
 * 13 UTF-16 units, each carrying the short-name checksum. Times convert between SYSTEMTIME, the
 * packed DOS date and time, and FILETIME. The stamping clock can be swapped for tests through a
 * single global function pointer.
 */
#include "fat/DirEntry.h"

#include <cstring>

#include "platform/Clock.h"
#include "platform/Endian.h"

using namespace FatDir;

uint32_t FatEntryCluster(const uint8_t* e) {
  return (uint32_t(LoadLE16(e + kClusterHigh)) << 16) | LoadLE16(e + kClusterLow);
}

void FatEntrySetCluster(uint8_t* e, uint32_t c) {
  StoreLE16(e + kClusterHigh, uint16_t(c >> 16));
  StoreLE16(e + kClusterLow, uint16_t(c));
}

uint32_t FatEntrySize(const uint8_t* e) { return LoadLE32(e + kSize); }
void FatEntrySetSize(uint8_t* e, uint32_t size) { StoreLE32(e + kSize, size); }

bool FatEntryIsDotName(const uint8_t* e) {
  return std::memcmp(e, kDotName, 11) == 0 || std::memcmp(e, kDotDotName, 11) == 0;
}

uint8_t FatShortNameChecksum(const uint8_t* name) {
  uint8_t sum = 0;
  // Rotates the sum right by one bit, then adds the next name byte.
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

// Byte positions of the 13 units, skipping attribute, type, checksum and cluster fields: 5 units
// from offset 1, 6 from 14 and 2 from 28.
static const uint8_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

void FatLfnBuild(uint8_t* e, const std::u16string& name, uint32_t index, bool last, uint8_t checksum) {
  std::memset(e, 0, kEntrySize);
  // Sequence numbers start at 1, so index 0 is stored as 1, with the last flag on the final entry.
  e[kLfnSeq] = uint8_t((index + 1) | (last ? kLfnLast : 0));
  e[kLfnAttr] = kAttrLongName;
  e[kLfnType] = 0;
  e[kLfnChecksum] = checksum;
  StoreLE16(e + kLfnCluster, 0);
  for (uint32_t i = 0; i < kLfnUnits; ++i) {
    const size_t at = size_t(index) * kLfnUnits + i;
    uint16_t unit;
    // Past the end, one 0x0000 terminator follows, then 0xFFFF padding. With a 15-unit name, entry
    // 1 holds units 13 and 14, a zero, and ten 0xFFFF units. With exactly 13 units, entry 0 has no
    // terminator.
    if (at < name.size()) unit = name[at];
    else if (at == name.size()) unit = 0x0000;
    else unit = 0xFFFF;
    StoreLE16(e + kUnitOffsets[i], unit);
  }
}

void FatLfnUnits(const uint8_t* e, char16_t out[13]) {
  for (int i = 0; i < 13; ++i) out[i] = char16_t(LoadLE16(e + kUnitOffsets[i]));
}

bool FatEncodeDosTime(const SYSTEMTIME& st, uint16_t* date, uint16_t* time) {
  if (st.wYear < 1980 || st.wYear > 2107 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 ||
      st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59)
    return false;
  *date = uint16_t((st.wYear - 1980) * 512 + st.wMonth * 32 + st.wDay);
  *time = uint16_t(st.wHour * 2048 + st.wMinute * 32 + st.wSecond / 2);
  return true;
}

void FatDecodeDosTime(uint16_t date, uint16_t time, SYSTEMTIME* st) {
  std::memset(st, 0, sizeof *st);
  // Seven year bits give 1980 to 2107; a damaged entry can decode month 0, 13 to 15, or day 0.
  st->wYear = WORD(1980 + (date >> 9));
  st->wMonth = WORD((date >> 5) & 15);
  st->wDay = WORD(date & 31);
  st->wHour = WORD(time >> 11);
  st->wMinute = WORD((time >> 5) & 63);
  st->wSecond = WORD((time & 31) * 2);
}

namespace {
SYSTEMTIME (*g_fatClock)() = nullptr;
}

SYSTEMTIME FatLocalNow() { return g_fatClock ? g_fatClock() : QxNowLocalSystemTime(); }

void FatSetClockForTests(SYSTEMTIME (*now)()) { g_fatClock = now; }

void FatEntryStampNew(uint8_t* e) {
  SYSTEMTIME st = FatLocalNow();
  uint16_t date = 0x21, time = 0;  // 1980-01-01 when the clock is out of range
  FatEncodeDosTime(st, &date, &time);
  // The tenths field gets 100 on odd seconds, restoring the second that the halving drops.
  e[kCreateTenths] = uint8_t((st.wSecond & 1) * 100);
  StoreLE16(e + kCreateTime, time);
  StoreLE16(e + kCreateDate, date);
  StoreLE16(e + kAccessDate, date);
  StoreLE16(e + kWriteTime, time);
  StoreLE16(e + kWriteDate, date);
}

FILETIME FatDosToFileTime(uint16_t date, uint16_t time) {
  SYSTEMTIME st;
  FatDecodeDosTime(date, time, &st);
  // Out-of-range fields (month 0, day 0) are pulled into range so that a
  // damaged entry still shows a time.
  if (st.wMonth < 1) st.wMonth = 1;
  if (st.wMonth > 12) st.wMonth = 12;
  if (st.wDay < 1) st.wDay = 1;
  if (st.wHour > 23) st.wHour = 23;
  if (st.wMinute > 59) st.wMinute = 59;
  if (st.wSecond > 59) st.wSecond = 59;
  FILETIME ft{0, 0};
  // When conversion fails, it is retried with day 28, which every month has.
  if (!QxSystemTimeToFileTime(st, &ft)) {
    st.wDay = 28;
    QxSystemTimeToFileTime(st, &ft);
  }
  return ft;
}

bool FatFileTimeToDos(const FILETIME& ft, uint16_t* date, uint16_t* time) {
  SYSTEMTIME st;
  if (!QxFileTimeToSystemTime(ft, &st)) return false;
  return FatEncodeDosTime(st, date, time);
}
