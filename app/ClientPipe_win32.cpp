// The client pipe over a Win32 named-pipe handle.
#include <windows.h>

#include "app/ClientPipe.h"

namespace {
class CHandleStream : public IQxPipeStream {
 public:
  explicit CHandleStream(HANDLE h) : m_h(h) {}
  bool Write(const void* data, size_t len) override {
    const char* p = static_cast<const char*>(data);
    while (len) {
      DWORD done = 0;
      if (!WriteFile(m_h, p, DWORD(len), &done, nullptr) || done == 0) return false;
      p += done;
      len -= done;
    }
    return true;
  }
  bool Read(void* data, size_t len) override {
    char* p = static_cast<char*>(data);
    while (len) {
      DWORD done = 0;
      if (!ReadFile(m_h, p, DWORD(len), &done, nullptr)) {
        // A message longer than the buffer: the rest follows.
        if (GetLastError() != ERROR_MORE_DATA) return false;
      } else if (done == 0) {
        return false;
      }
      p += done;
      len -= done;
    }
    return true;
  }

 private:
  HANDLE m_h;
};
}  // namespace

bool CPipeRequest::Transact(const char* pipeName) {
  HANDLE h = CreateFileA(pipeName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                         nullptr);  // the server may identify us, never act as us
  if (h == INVALID_HANDLE_VALUE) return false;
  CHandleStream stream(h);
  const bool ok = TransactOver(stream);
  CloseHandle(h);
  return ok;
}
