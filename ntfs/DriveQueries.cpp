/*
 * Sends drive queries to "\\.\X:" through the device-I/O seam and decodes their answers. Each
 * query opens its own handle, held by CDevice so that every return closes it, and issues its
 * control codes into zeroed buffers. An answer shorter than its fixed size is treated as
 * ERROR_INVALID_DATA, and fields are read as little-endian at fixed offsets. The Store and Load
 * pairs write and read the same wire forms and are inverses of each other.
 */
#include "ntfs/DriveQueries.h"

#include <string>

#include "platform/Endian.h"
#include "platform/Win32Compat.h"

namespace Obrisk::AccessToProtectedData {

namespace {

constexpr uint32_t kFileReadAttributes = 0x80;

std::u16string VolumePath(char16_t letter) {
  // The blank at index 4 takes the letter: u'E' gives "\\.\E:".
  std::u16string p = u"\\\\.\\ :";
  p[4] = letter;
  return p;
}

// Closes the handle on every path out.
struct CDevice {
  IDeviceIo* io;
  DeviceHandle h;
  ~CDevice() {
    if (h != kNoDevice) io->Close(h);
  }
};

}  // namespace

void StoreDiskGeometry(const DiskGeometry& g, uint8_t* out) {
  StoreLE64(out + kGeoOffCylinders, g.cylinders);
  StoreLE32(out + kGeoOffMediaType, g.mediaType);
  StoreLE32(out + kGeoOffTracksPerCylinder, g.tracksPerCylinder);
  StoreLE32(out + kGeoOffSectorsPerTrack, g.sectorsPerTrack);
  StoreLE32(out + kGeoOffBytesPerSector, g.bytesPerSector);
}

DiskGeometry LoadDiskGeometry(const uint8_t* in) {
  DiskGeometry g;
  g.cylinders = LoadLE64(in + kGeoOffCylinders);
  g.mediaType = LoadLE32(in + kGeoOffMediaType);
  g.tracksPerCylinder = LoadLE32(in + kGeoOffTracksPerCylinder);
  g.sectorsPerTrack = LoadLE32(in + kGeoOffSectorsPerTrack);
  g.bytesPerSector = LoadLE32(in + kGeoOffBytesPerSector);
  return g;
}

void StoreHotplugInfo(const HotplugInfo& h, uint8_t* out) {
  StoreLE32(out + kHotOffSize, h.size);
  out[kHotOffMediaRemovable] = h.mediaRemovable;
  out[kHotOffMediaHotplug] = h.mediaHotplug;
  out[kHotOffDeviceHotplug] = h.deviceHotplug;
  out[kHotOffWriteCacheOverride] = h.writeCacheEnableOverride;
}

HotplugInfo LoadHotplugInfo(const uint8_t* in) {
  HotplugInfo h;
  h.size = LoadLE32(in + kHotOffSize);
  h.mediaRemovable = in[kHotOffMediaRemovable];
  h.mediaHotplug = in[kHotOffMediaHotplug];
  h.deviceHotplug = in[kHotOffDeviceHotplug];
  h.writeCacheEnableOverride = in[kHotOffWriteCacheOverride];
  return h;
}

DriveQueryError QueryDeviceNumber(IDeviceIo* io, char16_t letter, uint32_t* deviceNumber, uint32_t* error) {
  *error = 0;
  // A null seam reports Open with *error left at 0.
  if (!io) return DriveQueryError::Open;
  // Access 0 opens the volume for queries only, without read or write rights.
  CDevice dev{io, io->Open(VolumePath(letter), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, error)};
  if (dev.h == kNoDevice) return DriveQueryError::Open;
  uint8_t out[kDeviceNumberSize] = {};
  uint32_t got = 0;
  if (!io->Control(dev.h, kIoctlStorageGetDeviceNumber, nullptr, 0, out, sizeof out, &got, error))
    return DriveQueryError::DeviceNumber;
  if (got < kDeviceNumberSize) {
    *error = ERROR_INVALID_DATA;
    return DriveQueryError::DeviceNumber;
  }
  *deviceNumber = LoadLE32(out + kDevNumOffDeviceNumber);
  return DriveQueryError::None;
}

DriveQueryError QueryDiskProperties(IDeviceIo* io, char16_t letter, DiskGeometry* geometry, HotplugInfo* hotplug,
                                    uint32_t* error) {
  *error = 0;
  if (!io) return DriveQueryError::Open;
  CDevice dev{io, io->Open(VolumePath(letter), kFileReadAttributes, FILE_SHARE_READ | FILE_SHARE_WRITE, error)};
  if (dev.h == kNoDevice) return DriveQueryError::Open;
  uint8_t geo[kGeoSize] = {};
  uint32_t got = 0;
  if (!io->Control(dev.h, kIoctlDiskGetDriveGeometry, nullptr, 0, geo, sizeof geo, &got, error))
    return DriveQueryError::Geometry;
  if (got < kGeoSize) {
    *error = ERROR_INVALID_DATA;
    return DriveQueryError::Geometry;
  }
  uint8_t hot[kHotSize] = {};
  // got is reused, so the hot-plug call replaces the geometry count before its own check.
  if (!io->Control(dev.h, kIoctlStorageGetHotplugInfo, nullptr, 0, hot, sizeof hot, &got, error))
    return DriveQueryError::Hotplug;
  if (got < kHotSize) {
    *error = ERROR_INVALID_DATA;
    return DriveQueryError::Hotplug;
  }
  *geometry = LoadDiskGeometry(geo);
  *hotplug = LoadHotplugInfo(hot);
  return DriveQueryError::None;
}

}  // namespace Obrisk::AccessToProtectedData
