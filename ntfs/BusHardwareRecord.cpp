/*
 * Converts between the bus's fixed 0x1A8-byte hardware records and BusHardwareRecord, reading and
 * writing each field little-endian at its offset.
 */
#include "ntfs/BusHardwareRecord.h"

#include <algorithm>
#include <cstring>

#include "platform/Endian.h"

namespace Obrisk::AccessToProtectedData {

void ParseBusHardwareRecords(const uint8_t* bytes, size_t length, std::vector<BusHardwareRecord>* out) {
  if (!bytes) return;
  // Testing length - at rather than at + kHwRecordSize avoids overflow. With length 1000, records
  // start at 0 and 424, and the 152 bytes left at 848 are dropped.
  for (size_t at = 0; at <= length && length - at >= kHwRecordSize; at += kHwRecordSize) {
    const uint8_t* r = bytes + at;
    BusHardwareRecord rec;
    rec.serial = LoadLE32(r + kHwOffSerial);
    rec.secondId = LoadLE32(r + kHwOffSecondId);
    rec.driveLetter = char16_t(LoadLE16(r + kHwOffDriveLetter));
    rec.ntStatus = LoadLE32(r + kHwOffNtStatus);
    rec.pnpState = LoadLE32(r + kHwOffPnpState);
    // The text ends at its first 0 unit, and at kHwStatusTextEnd at the latest.
    for (uint32_t p = kHwOffStatusText; p < kHwStatusTextEnd; p += 2) {
      const char16_t u = char16_t(LoadLE16(r + p));
      if (!u) break;
      rec.statusText.push_back(u);
    }
    out->push_back(std::move(rec));
  }
}

void StoreBusHardwareRecord(const BusHardwareRecord& rec, uint8_t* out) {
  // Zeroing first makes the bytes between fields, and the text's terminator, read back as 0.
  memset(out, 0, kHwRecordSize);
  StoreLE32(out + kHwOffSerial, rec.serial);
  StoreLE32(out + kHwOffSecondId, rec.secondId);
  StoreLE16(out + kHwOffDriveLetter, uint16_t(rec.driveLetter));
  StoreLE32(out + kHwOffNtStatus, rec.ntStatus);
  StoreLE32(out + kHwOffPnpState, rec.pnpState);
  // The text area holds (0x1A6 - 0x18) / 2 = 199 units; longer text is cut to that.
  const size_t units = std::min<size_t>(rec.statusText.size(), (kHwStatusTextEnd - kHwOffStatusText) / 2);
  for (size_t i = 0; i < units; ++i) StoreLE16(out + kHwOffStatusText + 2 * i, uint16_t(rec.statusText[i]));
}

}  // namespace Obrisk::AccessToProtectedData
