/*
 * Serves one in-memory buffer through the IFilesystem calls as a read-only file. CreateFile opens
 * it once, at offset 0, and hands out the fixed handle kHandle. ReadFile and SetFilePointer move
 * one shared position, and CloseHandle allows the next open. Write, delete and listing calls are
 * refused, and every time reported is the moment of construction.
 */
#include "media/MemoryFileSource.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "platform/LastError.h"

namespace {
// The only handle ever handed out; the read, size, seek and close calls reject any other value.
constexpr QXHANDLE kHandle = 1;
}

CMemoryFileSource::CMemoryFileSource(std::u16string name, std::vector<uint8_t> data)
    : m_strName(std::move(name)), m_vData(std::move(data)), m_ftMade(QxNowFileTime()) {
  m_nType = FS_TYPE_HOST;
}

// Overwrites the data with zeros before the vector releases it.
CMemoryFileSource::~CMemoryFileSource() { std::fill(m_vData.begin(), m_vData.end(), uint8_t(0)); }

bool CMemoryFileSource::Refuse() {
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

QXHANDLE CMemoryFileSource::CreateFile(const char16_t*, DWORD access, DWORD, void*, DWORD disposition, DWORD) {
  // Any write access, or any disposition other than OPEN_EXISTING, gets ERROR_ACCESS_DENIED; the
  // path is ignored, so any name opens the one file.
  if ((access & (GENERIC_WRITE | GENERIC_ALL)) || disposition != OPEN_EXISTING) {
    Refuse();
    return QX_INVALID_HANDLE;
  }
  // Only one open at a time: a second CreateFile fails until CloseHandle.
  if (m_bOpen) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return QX_INVALID_HANDLE;
  }
  m_bOpen = true;
  m_nPos = 0;
  SetLastError(NO_ERROR);
  return kHandle;
}

bool CMemoryFileSource::CloseHandle(QXHANDLE h) {
  if (h != kHandle || !m_bOpen) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  m_bOpen = false;
  return true;
}

bool CMemoryFileSource::ReadFile(QXHANDLE h, void* buffer, DWORD count, DWORD* read) {
  if (h != kHandle || !m_bOpen) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // A position past the end, reached by a seek, counts as 0 bytes left, so the read succeeds with
  // *read set to 0.
  const uint64_t left = m_nPos < m_vData.size() ? m_vData.size() - m_nPos : 0;
  const DWORD n = DWORD(std::min<uint64_t>(left, count));
  if (n) std::memcpy(buffer, m_vData.data() + m_nPos, n);
  m_nPos += n;
  if (read) *read = n;
  return true;
}

uint64_t CMemoryFileSource::GetFileSize(QXHANDLE h) {
  if (h != kHandle || !m_bOpen) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ~0ull;
  }
  return m_vData.size();
}

bool CMemoryFileSource::GetFileTime(QXHANDLE, FILETIME* creation, FILETIME* access, FILETIME* write) {
  for (FILETIME* t : {creation, access, write})
    if (t) *t = m_ftMade;
  return true;
}

bool CMemoryFileSource::GetFileTimeByName(const char16_t*, FILETIME* creation, FILETIME* access, FILETIME* write) {
  return GetFileTime(kHandle, creation, access, write);
}

DWORD CMemoryFileSource::GetFileAttributes(const char16_t*) { return FILE_ATTRIBUTE_ARCHIVE; }

QXHANDLE CMemoryFileSource::FindFirstFile(const char16_t*, QX_FIND_DATAW*) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return QX_INVALID_HANDLE;
}

uint64_t CMemoryFileSource::SetFilePointer(QXHANDLE h, LONG low, LONG* high, DWORD method) {
  if (h != kHandle || !m_bOpen) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ~0ull;
  }
  // With high given, high = 1 and low = 16 make 0x100000010; without it low is sign-extended, so
  // -4 from FILE_END on a 10-byte buffer lands at 6.
  int64_t dist = high ? int64_t((uint64_t(uint32_t(*high)) << 32) | uint32_t(low)) : int64_t(low);
  // Any method other than FILE_BEGIN or FILE_CURRENT counts from the end of the data.
  int64_t base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? int64_t(m_nPos) : int64_t(m_vData.size());
  // Only a negative target is refused; a position past the end is accepted.
  if (base + dist < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return ~0ull;
  }
  m_nPos = uint64_t(base + dist);
  if (high) *high = LONG(m_nPos >> 32);
  return m_nPos;
}
