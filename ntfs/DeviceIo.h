// The device-I/O seam under the bus connector and the drive queries of the
// NTFS road: CreateFile of device paths ("\\.\VDisk_BUS", "\\.\E:"),
// DeviceIoControl, GetLogicalDrives, RtlNtStatusToDosError and the wait
// between polls. DeviceIo_win32.cpp is the real side; tests put a simulated
// bus in its place.
#pragma once

#include <cstdint>
#include <string>

namespace Obrisk::AccessToProtectedData {

using DeviceHandle = uintptr_t;
constexpr DeviceHandle kNoDevice = ~DeviceHandle(0);

class IDeviceIo {
 public:
  virtual ~IDeviceIo() = default;
  // CreateFile(path, access, share, OPEN_EXISTING); kNoDevice and *error
  // (a Win32 code) on failure.
  virtual DeviceHandle Open(const std::u16string& path, uint32_t access, uint32_t share, uint32_t* error) = 0;
  // DeviceIoControl; *returned gets the bytes written to out.
  virtual bool Control(DeviceHandle h, uint32_t code, const void* in, uint32_t inLength, void* out,
                       uint32_t outLength, uint32_t* returned, uint32_t* error) = 0;
  virtual void Close(DeviceHandle h) = 0;
  virtual uint32_t LogicalDrives() = 0;
  // RtlNtStatusToDosError; false when the host does not offer it.
  virtual bool NtStatusToDosError(uint32_t status, uint32_t* win32) = 0;
  // The pause between two polls of the bus.
  virtual void Wait(uint32_t milliseconds) = 0;
};

// The host's device I/O (Windows only; null natively).
IDeviceIo* QxHostDeviceIo();

}  // namespace Obrisk::AccessToProtectedData
