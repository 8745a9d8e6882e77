#include "media/HostFile.h"

#include "platform/LastError.h"

bool CQxHostFile::ReadFullAt(uint64_t off, void* buf, uint32_t len) {
  uint32_t done = 0;
  if (!ReadAt(off, buf, len, &done)) return false;
  if (done != len) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  return true;
}

bool CQxHostFile::WriteFullAt(uint64_t off, const void* buf, uint32_t len) {
  uint32_t done = 0;
  if (!WriteAt(off, buf, len, &done)) return false;
  if (done != len) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}
