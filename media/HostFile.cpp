/*
 * Holds one process-wide observer that hears of host file writes and flushes, and gives host files
 * read and write calls that fail on a short transfer.
 */
#include "media/HostFile.h"

#include "platform/LastError.h"

namespace {
IQxHostFileObserver* g_pObserver = nullptr;
}

void QxSetHostFileObserver(IQxHostFileObserver* observer) { g_pObserver = observer; }

void QxNotifyHostFileWrite(const CQxHostFile* file, uint64_t off, const void* buf, uint32_t len) {
  // Zero-length writes are not reported.
  if (g_pObserver && len) g_pObserver->Wrote(file, off, buf, len);
}

void QxNotifyHostFileFlush(const CQxHostFile* file) {
  if (g_pObserver) g_pObserver->Flushed(file);
}

bool CQxHostFile::ReadFullAt(uint64_t off, void* buf, uint32_t len) {
  uint32_t done = 0;
  if (!ReadAt(off, buf, len, &done)) return false;
  // A short read fails: asking 512 bytes and getting 100 sets ERROR_HANDLE_EOF.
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
