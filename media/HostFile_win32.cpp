// Windows side of the host file seam.
#include "media/HostFile.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

// An empty path fails with ERROR_PATH_NOT_FOUND, as natively; otherwise CreateFileW sets the last
// error. Any handle already open is closed first.
bool CQxHostFile::Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition) {
  Close();
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  HANDLE h = ::CreateFileW(AsWide(path.c_str()), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  m_hFile = h;
  return true;
}

// The lock is released before the handle closes.
void CQxHostFile::Close() {
  UnlockMedium();
  if (m_hFile != INVALID_HANDLE_VALUE) ::CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}

// The lock is dropped and taken again in the new mode; when that is refused, the old mode is taken
// back without waiting, and if even that fails no lock is held.
bool CQxHostFile::LockMedium(bool exclusive) {
  if (m_hFile == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // A held lock cannot be converted in place: a shared lock may not overlap
  // this handle's own exclusive one.
  const int held = m_nLock;
  UnlockMedium();
  OVERLAPPED at{};
  at.Offset = DWORD(kQxMediumLockOffset);
  at.OffsetHigh = DWORD(kQxMediumLockOffset >> 32);
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (!::LockFileEx(m_hFile, flags, 0, 1, 0, &at)) {
    // Saved before the restoring LockFileEx can overwrite it.
    DWORD e = ::GetLastError();
    // A refused upgrade keeps the lock that was held, as the native side does.
    if (held) {
      DWORD back = LOCKFILE_FAIL_IMMEDIATELY | (held == 2 ? LOCKFILE_EXCLUSIVE_LOCK : 0);
      if (::LockFileEx(m_hFile, back, 0, 1, 0, &at)) m_nLock = held;
    }
    SetLastError(e == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : e);
    return false;
  }
  m_nLock = exclusive ? 2 : 1;
  return true;
}

void CQxHostFile::UnlockMedium() {
  if (m_hFile != INVALID_HANDLE_VALUE && m_nLock) {
    OVERLAPPED at{};
    at.Offset = DWORD(kQxMediumLockOffset);
    at.OffsetHigh = DWORD(kQxMediumLockOffset >> 32);
    ::UnlockFileEx(m_hFile, 0, 1, 0, &at);
  }
  m_nLock = 0;
}

bool CQxHostFile::IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }

// Shared by ReadAt and WriteAt: each chunk names its offset through OVERLAPPED, split into 32-bit
// halves (0x100000010 gives OffsetHigh 1, Offset 0x10). A read stopping at ERROR_HANDLE_EOF or a
// zero count ends with a short *done and success.
static bool Transfer(HANDLE h, uint64_t off, void* buf, uint32_t len, uint32_t* done, bool write) {
  *done = 0;
  if (h == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  uint8_t* p = static_cast<uint8_t*>(buf);
  while (*done < len) {
    OVERLAPPED ov{};
    uint64_t at = off + *done;
    ov.Offset = DWORD(at);
    ov.OffsetHigh = DWORD(at >> 32);
    DWORD n = 0;
    BOOL ok = write ? ::WriteFile(h, p + *done, len - *done, &n, &ov) : ::ReadFile(h, p + *done, len - *done, &n, &ov);
    if (!ok) {
      if (!write && GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (n == 0) break;
    *done += n;
  }
  return true;
}

bool CQxHostFile::ReadAt(uint64_t off, void* buf, uint32_t len, uint32_t* done) {
  return Transfer(m_hFile, off, buf, len, done, false);
}

bool CQxHostFile::WriteAt(uint64_t off, const void* buf, uint32_t len, uint32_t* done) {
  // The observer hears once, of the bytes moved, also when the write failed part-way.
  const bool ok = Transfer(m_hFile, off, const_cast<void*>(buf), len, done, true);
  QxNotifyHostFileWrite(this, off, buf, *done);
  return ok;
}

bool CQxHostFile::GetSize(uint64_t* size) {
  LARGE_INTEGER li;
  // Failures keep the last error GetFileSizeEx set.
  if (!::GetFileSizeEx(m_hFile, &li)) return false;
  *size = uint64_t(li.QuadPart);
  return true;
}

bool CQxHostFile::Flush() {
  if (!::FlushFileBuffers(m_hFile)) return false;
  QxNotifyHostFileFlush(this);
  return true;
}

// Win32 pass-throughs; on failure the API has set the last error.
DWORD QxHostGetAttributes(const std::u16string& path) { return ::GetFileAttributesW(AsWide(path.c_str())); }

bool QxHostSetAttributes(const std::u16string& path, DWORD attributes) {
  return ::SetFileAttributesW(AsWide(path.c_str()), attributes) != FALSE;
}

bool QxHostDeleteFile(const std::u16string& path) { return ::DeleteFileW(AsWide(path.c_str())) != FALSE; }

// Examples: "E:" and the file "E:\x\DVRem.qvf" give "E:\"; the existing folder "E:\x" gives
// "E:\x\". Without a drive letter, an existing folder plays the root, else the part through the
// last separator, or ".\".
std::u16string QxHostDriveRoot(const std::u16string& path) {
  // A drive string or a path on a drive: that drive's root, unless the path
  // names a folder below the root, which then plays the root.
  DWORD a = path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(AsWide(path.c_str()));
  bool folder = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  if (path.size() >= 2 && path[1] == u':' && !(folder && path.size() > 3)) return std::u16string{path[0], u':', u'\\'};
  std::u16string dir;
  if (folder) {
    dir = path;
  } else {
    size_t slash = path.find_last_of(u"\\/");
    dir = slash == std::u16string::npos ? std::u16string(u".") : path.substr(0, slash + 1);
  }
  if (dir.empty() || (dir.back() != u'\\' && dir.back() != u'/')) dir.push_back(u'\\');
  return dir;
}

char16_t QxHostSeparator() { return u'\\'; }
