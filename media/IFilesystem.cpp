/*
 * Default by-name forms of the size and time operations: each opens the path with OPEN_EXISTING
 * through the virtual CreateFile, calls the handle form and closes the handle, so a back end need
 * only supply the handle forms.
 */
#include "media/IFilesystem.h"

IFilesystem::~IFilesystem() = default;

uint64_t IFilesystem::GetFileSizeByName(const char16_t* path) {
  QXHANDLE h = CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0);
  // ~0 signals failure, with the last error left by CreateFile.
  if (h == QX_INVALID_HANDLE) return ~0ull;
  uint64_t size = GetFileSize(h);
  CloseHandle(h);
  return size;
}

bool IFilesystem::GetFileTimeByName(const char16_t* path, FILETIME* creation, FILETIME* access, FILETIME* write) {
  QXHANDLE h = CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) return false;
  bool ok = GetFileTime(h, creation, access, write);
  CloseHandle(h);
  return ok;
}

bool IFilesystem::SetFileTimeByName(const char16_t* path, const FILETIME* creation, const FILETIME* access,
                                    const FILETIME* write) {
  QXHANDLE h = CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) return false;
  bool ok = SetFileTime(h, creation, access, write);
  CloseHandle(h);
  return ok;
}
