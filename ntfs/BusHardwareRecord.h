// The hardware records that the virtual-disk bus returns for
// IOCTL_BUSENUM_ITERATE_HARDWARE: 0x1A8 bytes each, back to back. They come
// from a driver and are read as outside bytes: only whole records inside
// the returned length count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Obrisk::AccessToProtectedData {

constexpr uint32_t kHwRecordSize = 0x1A8;
constexpr uint32_t kHwOffSerial = 0x00;
constexpr uint32_t kHwOffSecondId = 0x04;
constexpr uint32_t kHwOffDriveLetter = 0x0A;
constexpr uint32_t kHwOffNtStatus = 0x10;
constexpr uint32_t kHwOffPnpState = 0x14;
constexpr uint32_t kHwOffStatusText = 0x18;
constexpr uint32_t kHwStatusTextEnd = 0x1A6;  // a 0 unit goes here before use
constexpr uint32_t kHwListBufferSize = 0x2B10;

constexpr uint32_t kPnpStarted = 0x119;
constexpr uint32_t kPnpFailed = 0x115;

struct BusHardwareRecord {
  uint32_t serial = 0;
  uint32_t secondId = 0;
  char16_t driveLetter = 0;  // 0 while the disk has none
  uint32_t ntStatus = 0;
  uint32_t pnpState = 0;
  std::u16string statusText;  // up to its first 0 unit
};

// Appends every whole record of bytes[0, length) to out; a remainder shorter
// than a record is ignored.
void ParseBusHardwareRecords(const uint8_t* bytes, size_t length, std::vector<BusHardwareRecord>* out);

// One record as the bus writes it (tests and the simulated bus).
void StoreBusHardwareRecord(const BusHardwareRecord& record, uint8_t* out);

}  // namespace Obrisk::AccessToProtectedData
