// Windows side of the host back end: the Win32 file API on long-path forms.
#include "media/LongPath.h"
#include "media/Win32FileSystem.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

static_assert(sizeof(QX_FIND_DATAW) == sizeof(WIN32_FIND_DATAW), "find data mirrors WIN32_FIND_DATAW");
static_assert(sizeof(HANDLE) == sizeof(QXHANDLE), "handles travel as 32-bit values in the 32-bit build");

// No state of its own: the handles are the Windows handles themselves.
struct CWin32FileSystem::Impl {};

namespace {
// QXHANDLE and HANDLE convert by value through uintptr_t; the static_assert above holds both to
// one size.
inline HANDLE H(QXHANDLE h) { return reinterpret_cast<HANDLE>(uintptr_t(h)); }
inline QXHANDLE Q(HANDLE h) { return QXHANDLE(reinterpret_cast<uintptr_t>(h)); }
}  // namespace

CWin32FileSystem::CWin32FileSystem() { m_nType = FS_TYPE_HOST; }
CWin32FileSystem::~CWin32FileSystem() = default;

// Every path goes through QxMakeLongPath; when it returns false the call ends before the Win32 API
// is reached.
bool CWin32FileSystem::HostPath(const char16_t* path, std::u16string* out) { return QxMakeLongPath(path, out); }

QXHANDLE CWin32FileSystem::CreateFile(const char16_t* path, DWORD access, DWORD share, void* security,
                                      DWORD disposition, DWORD flagsAndAttributes) {
  std::u16string p;
  if (!HostPath(path, &p)) return QX_INVALID_HANDLE;
  // FILE_FLAG_SEQUENTIAL_SCAN is added to every open as a read-ahead hint; the security pointer is
  // passed through as SECURITY_ATTRIBUTES.
  HANDLE h = ::CreateFileW(AsWide(p.c_str()), access, share, static_cast<LPSECURITY_ATTRIBUTES>(security),
                           disposition, flagsAndAttributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  // INVALID_HANDLE_VALUE becomes QX_INVALID_HANDLE, with the last error left as CreateFileW set
  // it.
  return h == INVALID_HANDLE_VALUE ? QX_INVALID_HANDLE : Q(h);
}

bool CWin32FileSystem::CloseHandle(QXHANDLE h) { return ::CloseHandle(H(h)) != FALSE; }
bool CWin32FileSystem::FlushFileBuffers(QXHANDLE h) { return ::FlushFileBuffers(H(h)) != FALSE; }
bool CWin32FileSystem::SetEndOfFile(QXHANDLE h) { return ::SetEndOfFile(H(h)) != FALSE; }

bool CWin32FileSystem::ReadFile(QXHANDLE h, void* buffer, DWORD count, DWORD* read) {
  DWORD n = 0;
  BOOL ok = ::ReadFile(H(h), buffer, count, &n, nullptr);
  // The byte count is reported even when the read fails.
  if (read) *read = n;
  return ok != FALSE;
}

bool CWin32FileSystem::WriteFile(QXHANDLE h, const void* buffer, DWORD count, DWORD* written) {
  DWORD n = 0;
  BOOL ok = ::WriteFile(H(h), buffer, count, &n, nullptr);
  if (written) *written = n;
  return ok != FALSE;
}

uint64_t CWin32FileSystem::GetFileSize(QXHANDLE h) {
  DWORD high = 0;
  // The last error is cleared first: INVALID_FILE_SIZE is also a valid low word (a size of
  // 0xFFFFFFFF), so only a set error marks failure.
  SetLastError(NO_ERROR);
  DWORD low = ::GetFileSize(H(h), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return ~0ull;
  return (uint64_t(high) << 32) | low;
}

bool CWin32FileSystem::GetFileTime(QXHANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write) {
  return ::GetFileTime(H(h), creation, access, write) != FALSE;
}

bool CWin32FileSystem::SetFileTime(QXHANDLE h, const FILETIME* creation, const FILETIME* access,
                                   const FILETIME* write) {
  return ::SetFileTime(H(h), creation, access, write) != FALSE;
}

// Sizes by name use the base class's generic path on this side.
uint64_t CWin32FileSystem::GetFileSizeByName(const char16_t* path) { return IFilesystem::GetFileSizeByName(path); }

DWORD CWin32FileSystem::GetFileAttributes(const char16_t* path) {
  std::u16string p;
  if (!HostPath(path, &p)) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(AsWide(p.c_str()));
}

bool CWin32FileSystem::SetFileAttributes(const char16_t* path, DWORD attributes) {
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  return ::SetFileAttributesW(AsWide(p.c_str()), attributes) != FALSE;
}

bool CWin32FileSystem::DeleteFile(const char16_t* path) {
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  return ::DeleteFileW(AsWide(p.c_str())) != FALSE;
}

QXHANDLE CWin32FileSystem::FindFirstFile(const char16_t* pattern, QX_FIND_DATAW* data) {
  std::u16string p;
  if (!HostPath(pattern, &p)) return QX_INVALID_HANDLE;
  // The reinterpret_cast relies on QX_FIND_DATAW having the layout of WIN32_FIND_DATAW, which the
  // size check above backs.
  HANDLE h = ::FindFirstFileW(AsWide(p.c_str()), reinterpret_cast<WIN32_FIND_DATAW*>(data));
  return h == INVALID_HANDLE_VALUE ? QX_INVALID_HANDLE : Q(h);
}

bool CWin32FileSystem::FindNextFile(QXHANDLE h, QX_FIND_DATAW* data) {
  return ::FindNextFileW(H(h), reinterpret_cast<WIN32_FIND_DATAW*>(data)) != FALSE;
}

bool CWin32FileSystem::FindClose(QXHANDLE h) { return ::FindClose(H(h)) != FALSE; }

bool CWin32FileSystem::RemoveDirectory(const char16_t* path) {
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  return ::RemoveDirectoryW(AsWide(p.c_str())) != FALSE;
}

uint64_t CWin32FileSystem::SetFilePointer(QXHANDLE h, LONG low, LONG* high, DWORD method) {
  SetLastError(NO_ERROR);
  // The same cleared-error test as GetFileSize; *high is read after the call, which updates it.
  DWORD newLow = ::SetFilePointer(H(h), low, high, method);
  if (newLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return ~0ull;
  // Without high only the low 32 bits of the new position come back.
  return (uint64_t(high ? DWORD(*high) : 0) << 32) | newLow;
}

bool CWin32FileSystem::MoveFile(const char16_t* oldPath, const char16_t* newPath) {
  std::u16string a, b;
  if (!HostPath(oldPath, &a) || !HostPath(newPath, &b)) return false;
  return ::MoveFileW(AsWide(a.c_str()), AsWide(b.c_str())) != FALSE;
}

bool CWin32FileSystem::CreateDirectory(const char16_t* path, void* security) {
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  return ::CreateDirectoryW(AsWide(p.c_str()), static_cast<LPSECURITY_ATTRIBUTES>(security)) != FALSE;
}

bool CWin32FileSystem::ReplaceFile(const char16_t* replaced, const char16_t* replacement) {
  std::u16string a, b;
  if (!HostPath(replaced, &a) || !HostPath(replacement, &b)) return false;
  // MoveFileExW takes the source first: the replacement is moved onto the replaced file,
  // overwriting it, and MOVEFILE_WRITE_THROUGH returns only once the move is flushed to disk.
  return ::MoveFileExW(AsWide(b.c_str()), AsWide(a.c_str()), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
         FALSE;
}

// Folders open for their times only with backup semantics.
bool CWin32FileSystem::GetFileTimeByName(const char16_t* path, FILETIME* creation, FILETIME* access, FILETIME* write) {
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  // FILE_READ_ATTRIBUTES is enough to read the times; all three share modes let the open succeed
  // alongside other openers.
  HANDLE h = ::CreateFileW(AsWide(p.c_str()), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BOOL ok = ::GetFileTime(h, creation, access, write);
  ::CloseHandle(h);
  return ok != FALSE;
}

bool CWin32FileSystem::SetFileTimeByName(const char16_t* path, const FILETIME* creation, const FILETIME* access,
                                         const FILETIME* write) {
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  HANDLE h = ::CreateFileW(AsWide(p.c_str()), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BOOL ok = ::SetFileTime(h, creation, access, write);
  ::CloseHandle(h);
  return ok != FALSE;
}
