// The queries the NTFS road sends to the medium's drive over the device-I/O
// seam: its device number (the serial of the virtual disk) and the geometry
// and hot-plug info that the crypto data record copies. Answers are outside
// bytes: a short answer is a failure.
#pragma once

#include <cstdint>

#include "ntfs/CryptoDataRecord.h"
#include "ntfs/DeviceIo.h"

namespace Obrisk::AccessToProtectedData {

constexpr uint32_t kIoctlStorageGetDeviceNumber = 0x2D1080;  // 12 bytes out
constexpr uint32_t kIoctlDiskGetDriveGeometry = 0x70000;     // 24 bytes out
constexpr uint32_t kIoctlStorageGetHotplugInfo = 0x2D0C14;   // 8 bytes out
constexpr uint32_t kDeviceNumberSize = 12;
constexpr uint32_t kDevNumOffDeviceNumber = 4;

enum class DriveQueryError { None, Open, DeviceNumber, Geometry, Hotplug };

// IOCTL_STORAGE_GET_DEVICE_NUMBER on "\\.\X:". *error gets the Win32 code of
// the failing call.
DriveQueryError QueryDeviceNumber(IDeviceIo* io, char16_t letter, uint32_t* deviceNumber, uint32_t* error);
// IOCTL_DISK_GET_DRIVE_GEOMETRY and IOCTL_STORAGE_GET_HOTPLUG_INFO on
// "\\.\X:", as the drive reports them.
DriveQueryError QueryDiskProperties(IDeviceIo* io, char16_t letter, DiskGeometry* geometry, HotplugInfo* hotplug,
                                    uint32_t* error);

// The wire forms (tests and the simulated bus).
void StoreDiskGeometry(const DiskGeometry& g, uint8_t* out);
DiskGeometry LoadDiskGeometry(const uint8_t* in);
void StoreHotplugInfo(const HotplugInfo& h, uint8_t* out);
HotplugInfo LoadHotplugInfo(const uint8_t* in);

}  // namespace Obrisk::AccessToProtectedData
