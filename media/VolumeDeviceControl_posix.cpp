/*
 * With no device I/O on this target, each control reports an open failure with ERROR_NOT_SUPPORTED
 * and zero bytes returned.
 */
#include "media/VolumeDeviceControl.h"
#include "platform/LastError.h"

namespace {
class CHostVolumeDeviceControl : public IQxVolumeDeviceControl {
 public:
  EQxDeviceResult Control(const std::u16string&, DWORD, const void*, DWORD, void*, DWORD, DWORD* returned) override {
    *returned = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return QX_DEVICE_OPEN_FAILED;
  }
};
}  // namespace

std::unique_ptr<IQxVolumeDeviceControl> QxMakeHostVolumeDeviceControl() { return std::make_unique<CHostVolumeDeviceControl>(); }
