// The two requests the program sends to the virtual-disk bus: the plug-in
// record (a 0x88-byte header, then the crypto data record) and the 24-byte
// unplug record. Little-endian.
#pragma once

#include <cstdint>
#include <vector>

namespace Obrisk::AccessToProtectedData {

constexpr uint32_t kIoctlBusPlugIn = 0x2A4000;
constexpr uint32_t kIoctlBusUnplug = 0x2A4004;
constexpr uint32_t kIoctlBusIterate = 0x2A4010;
constexpr uint32_t kIoctlVdiskQuery = 0x82552030;      // to a volume; 16 bytes out
constexpr uint32_t kIoctlVdiskMountName = 0x82552038;  // to a volume; 32 bytes in

constexpr uint32_t kPlugOffSize = 0x00;
constexpr uint32_t kPlugOffReserved = 0x04;
constexpr uint32_t kPlugOffSerial = 0x08;
constexpr uint32_t kPlugOffSecondId = 0x0C;
constexpr uint32_t kPlugOffHardwareId = 0x10;
constexpr uint32_t kPlugHardwareIdSize = 120;
constexpr uint32_t kPlugHeaderSize = 0x88;

constexpr uint32_t kUnplugSize = 24;
constexpr uint32_t kVdiskQueryOutSize = 16;
constexpr uint32_t kMountNameSize = 32;

// The hardware id of our disks.
extern const char16_t kBusHardwareId[];

// The plug-in record around a crypto data record; empty when it would not
// fit a 32-bit size.
std::vector<uint8_t> BuildPlugInRecord(uint32_t serial, uint32_t secondId, const uint8_t* cryptoData,
                                       uint32_t cryptoDataSize);
std::vector<uint8_t> BuildUnplugRecord(uint32_t serial, uint32_t secondId);
// The mount name for a volume: u16 byte length 28, "\DosDevices\X:".
std::vector<uint8_t> BuildMountName(char16_t letter);

}  // namespace Obrisk::AccessToProtectedData
