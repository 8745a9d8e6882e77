/*
 * Each control call opens the drive's device, issues DeviceIoControl and closes the handle again.
 */
#include "media/VolumeDeviceControl.h"
#include "platform/Utf.h"

namespace {
class CHostVolumeDeviceControl : public IQxVolumeDeviceControl {
 public:
  EQxDeviceResult Control(const std::u16string& devicePath, DWORD code, const void* in, DWORD inSize, void* out,
                          DWORD outSize, DWORD* returned) override {
    *returned = 0;
    // Read-write access is requested only for the write control.
    DWORD access = code == IOCTL_DVREM_WRITE_EXTRA_DATA ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    HANDLE h = ::CreateFileW(AsWide(devicePath.c_str()), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return QX_DEVICE_OPEN_FAILED;
    DWORD n = 0;
    BOOL ok = ::DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &n, nullptr);
    // The control's error is saved before CloseHandle and restored afterwards, so the caller sees
    // the control's error, not the close's.
    DWORD err = GetLastError();
    ::CloseHandle(h);
    SetLastError(err);
    *returned = n;
    return ok ? QX_DEVICE_OK : QX_DEVICE_CONTROL_FAILED;
  }
};
}  // namespace

std::unique_ptr<IQxVolumeDeviceControl> QxMakeHostVolumeDeviceControl() { return std::make_unique<CHostVolumeDeviceControl>(); }
