/*
 * Builds the byte requests sent to the bus driver: plug-in, unplug and a volume mount name. Each
 * is zero-filled first, so unwritten fields and string terminators are 0.
 */
#include "ntfs/BusPlugRecords.h"

#include <cstring>

#include "platform/Endian.h"

namespace Obrisk::AccessToProtectedData {

const char16_t kBusHardwareId[] = u"{1a3a0317-1fb9-4441-b11e-1c6b2ee5a54d}\\TarnwellDisk";

std::vector<uint8_t> BuildPlugInRecord(uint32_t serial, uint32_t secondId, const uint8_t* cryptoData,
                                       uint32_t cryptoDataSize) {
  // Rejects a size whose total with the 0x88-byte header would pass 32 bits, because the size
  // field at offset 0 is 32-bit.
  if (cryptoDataSize > 0xFFFFFFFFu - kPlugHeaderSize) return {};
  std::vector<uint8_t> r(kPlugHeaderSize + size_t(cryptoDataSize), 0);
  StoreLE32(&r[kPlugOffSize], uint32_t(r.size()));
  StoreLE32(&r[kPlugOffReserved], 0);
  StoreLE32(&r[kPlugOffSerial], serial);
  StoreLE32(&r[kPlugOffSecondId], secondId);
  // Double-NUL terminated: the field is zero beyond the text.
  for (size_t i = 0; kBusHardwareId[i]; ++i) StoreLE16(&r[kPlugOffHardwareId + 2 * i], uint16_t(kBusHardwareId[i]));
  if (cryptoDataSize) memcpy(&r[kPlugHeaderSize], cryptoData, cryptoDataSize);
  return r;
}

std::vector<uint8_t> BuildUnplugRecord(uint32_t serial, uint32_t secondId) {
  // Size at 0, bytes 4 to 7 zero, serial at 8, second id at 12, the rest zero.
  std::vector<uint8_t> r(kUnplugSize, 0);
  StoreLE32(&r[0], kUnplugSize);
  StoreLE32(&r[8], serial);
  StoreLE32(&r[12], secondId);
  return r;
}

std::vector<uint8_t> BuildMountName(char16_t letter) {
  std::vector<uint8_t> r(kMountNameSize, 0);
  const char16_t text[] = u"\\DosDevices\\ :";
  StoreLE16(&r[0], 28);
  // Unit 12 is the blank in the template, so letter 'E' yields "\DosDevices\E:". The 14 units fill
  // 28 bytes after the length, and the last 2 bytes stay 0.
  for (size_t i = 0; i < 14; ++i) StoreLE16(&r[2 + 2 * i], uint16_t(i == 12 ? letter : text[i]));
  return r;
}

}  // namespace Obrisk::AccessToProtectedData
