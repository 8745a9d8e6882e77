// The two device controls through which a medium that the virtual-disk
// driver has mounted exposes its container header. The transport is an
// interface so that tests can answer the controls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Win32Compat.h"

constexpr DWORD IOCTL_DVREM_READ_EXTRA_DATA = 0x72804;   // disk device, function 0xA01, buffered, any access
constexpr DWORD IOCTL_DVREM_WRITE_EXTRA_DATA = 0x72808;  // function 0xA02

// Results of a control exchange.
enum EQxDeviceResult {
  QX_DEVICE_OK = 0,
  QX_DEVICE_OPEN_FAILED = 1,     // the device could not be opened (last error set)
  QX_DEVICE_CONTROL_FAILED = 2,  // the control failed (last error set)
};

class IQxVolumeDeviceControl {
 public:
  virtual ~IQxVolumeDeviceControl() = default;
  // devicePath: "\\.\X:". Sends the control with the input and fills output;
  // *returned gets the byte count the driver reports.
  virtual EQxDeviceResult Control(const std::u16string& devicePath, DWORD code, const void* in, DWORD inSize,
                                  void* out, DWORD outSize, DWORD* returned) = 0;
};

// The host's device I/O (DeviceIoControl on Windows; natively every open
// fails with ERROR_NOT_SUPPORTED).
std::unique_ptr<IQxVolumeDeviceControl> QxMakeHostVolumeDeviceControl();
