/*
 * Sends one control code to a device path through the device-I/O seam. Each call opens the path
 * for reading and writing, issues the control, closes the handle, and maps the outcome to a result
 * code while setting the thread's last error.
 */
#include "ntfs/DeviceIoVolumeControl.h"

#include "platform/LastError.h"

namespace Obrisk::AccessToProtectedData {

namespace {

constexpr uint32_t kReadWrite = 0x80000000u | 0x40000000u;  // GENERIC_READ | GENERIC_WRITE
constexpr uint32_t kShareReadWrite = 3;

class CDeviceIoVolumeControl : public IQxVolumeDeviceControl {
 public:
  explicit CDeviceIoVolumeControl(IDeviceIo* io) : m_pIo(io) {}
  EQxDeviceResult Control(const std::u16string& devicePath, DWORD code, const void* in, DWORD inSize, void* out,
                          DWORD outSize, DWORD* returned) override {
    *returned = 0;
    uint32_t err = 0;
    // A null seam is treated like a failed open that reported no error code.
    const DeviceHandle h = m_pIo ? m_pIo->Open(devicePath, kReadWrite, kShareReadWrite, &err) : kNoDevice;
    if (h == kNoDevice) {
      // When the seam gave no code, ERROR_NOT_SUPPORTED is set so a failure never leaves a zero
      // last error.
      SetLastError(err ? err : ERROR_NOT_SUPPORTED);
      return QX_DEVICE_OPEN_FAILED;
    }
    uint32_t got = 0;
    const bool ok = m_pIo->Control(h, code, in, inSize, out, outSize, &got, &err);
    // The handle is closed before the outcome is checked, so both paths release it.
    m_pIo->Close(h);
    *returned = got;
    if (!ok) {
      SetLastError(err ? err : ERROR_GEN_FAILURE);
      return QX_DEVICE_CONTROL_FAILED;
    }
    return QX_DEVICE_OK;
  }

 private:
  IDeviceIo* m_pIo;
};

}  // namespace

std::unique_ptr<IQxVolumeDeviceControl> MakeDeviceIoVolumeControl(IDeviceIo* io) {
  return std::make_unique<CDeviceIoVolumeControl>(io);
}

}  // namespace Obrisk::AccessToProtectedData
