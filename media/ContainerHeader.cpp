/*
 * Reads and rebuilds the 64 KB container header: checks its five magic bytes, bounds the key blob
 * it holds, builds a copy with a new blob and the current local time, and finds zeroed,
 * sector-aligned space where a new blob can sit before the offset is switched.
 */
#include "media/ContainerHeader.h"

#include <cstring>

#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/LastError.h"

bool QxHeaderHasMagic(const uint8_t* header) {
  return LoadLE32(header + kDvremOffMagic) == 0x45525644u && header[kDvremOffMagic + 4] == 0x4D;
}

bool QxHeaderBlobBounds(const uint8_t* header, uint32_t* offset, uint32_t* length) {
  uint64_t off = LoadLE32(header + kDvremOffBlobOffset);
  uint64_t len = LoadLE32(header + kDvremOffBlobLength);
  // The 64-bit sums cannot wrap: offset 65000 with length 600 fails, since 600 > 536.
  if (off > kDvremHeaderSize || len > kDvremHeaderSize - off) return false;
  *offset = uint32_t(off);
  *length = uint32_t(len);
  return true;
}

bool QxBuildHeaderWithBlob(const uint8_t* cached, const uint8_t* blob, uint32_t length, uint8_t* fresh) {
  uint64_t off = LoadLE32(cached + kDvremOffBlobOffset);
  if (off + length > kDvremHeaderSize || (length && !blob)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  memcpy(fresh, cached, kDvremHeaderSize);
  StoreLE32(fresh + kDvremOffBlobLength, length);
  SYSTEMTIME now = QxNowLocalSystemTime();
  const WORD fields[8] = {now.wYear, now.wMonth, now.wDayOfWeek, now.wDay,
                          now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
  // Eight little-endian 16-bit words, at bytes 100 to 115.
  for (int i = 0; i < 8; ++i) StoreLE16(fresh + kDvremOffUpdateTime + 2 * i, fields[i]);
  if (length) memcpy(fresh + off, blob, length);
  return true;
}

uint32_t QxFreeBlobPlace(const uint8_t* header, uint32_t curOff, uint32_t curLen, uint32_t length) {
  if (length == 0 || uint64_t(curOff) + curLen > kDvremHeaderSize) return 0;
  auto unused = [&](uint64_t at) {
    if (at < kDvremHeaderSector || at + length > kDvremHeaderSize) return false;
    for (uint64_t i = at; i < at + length; ++i)
      if (header[i]) return false;
    return true;
  };
  // Rounds the current blob's end up to a sector: curOff 600, curLen 100 gives 700, which becomes
  // 1024.
  const uint64_t after = (uint64_t(curOff) + curLen + kDvremHeaderSector - 1) / kDvremHeaderSector * kDvremHeaderSector;
  if (unused(after)) return uint32_t(after);
  const uint64_t firstOld = curOff / kDvremHeaderSector * kDvremHeaderSector;
  // The fallback is sector 512, and only when the new blob ends before the current blob's first
  // sector: with firstOld 1024, a length of 512 fits.
  if (kDvremHeaderSector + uint64_t(length) <= firstOld && unused(kDvremHeaderSector)) return kDvremHeaderSector;
  return 0;
}
