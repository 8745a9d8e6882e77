// The real side of the device-I/O seam.
#include <windows.h>

#include "ntfs/DeviceIo.h"

namespace Obrisk::AccessToProtectedData {

namespace {

using PFN_RtlNtStatusToDosError = ULONG(WINAPI*)(LONG);

// Real Win32 side of the seam: a HANDLE travels as a DeviceHandle by cast, and a failed open
// returns kNoDevice in place of INVALID_HANDLE_VALUE.
class CHostDeviceIo : public IDeviceIo {
 public:
  CHostDeviceIo() {
    // GetModuleHandleW only finds an ntdll that is already loaded; if the lookup fails,
    // NtStatusToDosError answers false.
    HMODULE ntdll = GetModuleHandleW(L"Ntdll.dll");
    if (ntdll)
      m_pfnConvert = reinterpret_cast<PFN_RtlNtStatusToDosError>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  }
  DeviceHandle Open(const std::u16string& path, uint32_t access, uint32_t share, uint32_t* error) override {
    // The cast relies on wchar_t being 16 bits, as it is on Windows.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), access, share, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return kNoDevice;
    }
    return reinterpret_cast<DeviceHandle>(h);
  }
  bool Control(DeviceHandle h, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
               uint32_t* returned, uint32_t* error) override {
    DWORD got = 0;
    // DeviceIoControl takes a non-const input pointer, hence the const_cast. The byte count is
    // passed out even on failure; the error is passed out only on failure.
    BOOL ok = DeviceIoControl(reinterpret_cast<HANDLE>(h), code, const_cast<void*>(in), inLength, out, outLength,
                              &got, nullptr);
    if (returned) *returned = got;
    if (!ok && error) *error = GetLastError();
    return ok != FALSE;
  }
  void Close(DeviceHandle h) override {
    if (h != kNoDevice) CloseHandle(reinterpret_cast<HANDLE>(h));
  }
  uint32_t LogicalDrives() override { return GetLogicalDrives(); }
  bool NtStatusToDosError(uint32_t status, uint32_t* win32) override {
    if (!m_pfnConvert) return false;
    *win32 = m_pfnConvert(LONG(status));
    return true;
  }
  void Wait(uint32_t milliseconds) override { Sleep(milliseconds); }

 private:
  PFN_RtlNtStatusToDosError m_pfnConvert = nullptr;
};

}  // namespace

IDeviceIo* QxHostDeviceIo() {
  // One instance, built on the first call and shared by every caller.
  static CHostDeviceIo io;
  return &io;
}

}  // namespace Obrisk::AccessToProtectedData
