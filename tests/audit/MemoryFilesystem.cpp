/*
 * Keeps files in memory, keyed by an ASCII-lowercased path, and open handles as SOpen entries
 * holding path, position and access rights under ascending numbers. Every handle operation except
 * CloseHandle goes through Handle, which also rejects a handle whose file was deleted. Errors are
 * reported through SetLastError in the Win32 manner. The public switches make creation or blob
 * access fail on demand, and m_nWriteBudget cuts writes short with ERROR_DISK_FULL.
 */
#include "MemoryFilesystem.h"

#include <algorithm>
#include <cstring>

#include "platform/LastError.h"

// Only A to Z are folded, e.g. u"Dir\\LOG" becomes u"dir\\log"; a null path gives the empty key.
std::u16string CMemoryFilesystem::Key(const char16_t* path) {
  std::u16string k(path ? path : u"");
  for (auto& c : k)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return k;
}

// Pointer into the map, valid until that file is erased.
std::vector<uint8_t>* CMemoryFilesystem::File(const std::u16string& path) {
  auto it = m_mapFiles.find(Key(path.c_str()));
  return it == m_mapFiles.end() ? nullptr : &it->second;
}

CMemoryFilesystem::SOpen* CMemoryFilesystem::Handle(QXHANDLE h) {
  auto it = m_mapHandles.find(h);
  // A handle stays in m_mapHandles after DeleteFile but is reported invalid from then on.
  if (it == m_mapHandles.end() || !m_mapFiles.count(it->second.path)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

bool CMemoryFilesystem::GetKeyBlobValue(const char16_t* name, FsBlobValue* out) {
  if (m_bFailGetBlob || !name || !out) return false;
  // Blob names are matched exactly, without the case folding used for file paths.
  auto it = m_mapBlob.find(name);
  if (it == m_mapBlob.end()) return false;
  out->bytes = it->second;
  return true;
}

bool CMemoryFilesystem::SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) {
  // Counted before the failure checks, so failed calls count too.
  ++m_nSetBlobCalls;
  if (m_bFailSetBlob || !name) return false;
  // An empty value removes the entry.
  if (value.empty())
    m_mapBlob.erase(name);
  else
    m_mapBlob[name] = value;
  return true;
}

// Share mode, security and flags are ignored.
QXHANDLE CMemoryFilesystem::CreateFile(const char16_t* path, DWORD access, DWORD, void*, DWORD disposition, DWORD) {
  ++m_nCreateCalls;
  if (m_bFailCreate || !path) {
    SetLastError(ERROR_ACCESS_DENIED);
    return QX_INVALID_HANDLE;
  }
  std::u16string k = Key(path);
  bool exists = m_mapFiles.count(k) != 0;
  switch (disposition) {
    case OPEN_EXISTING:
      if (!exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return QX_INVALID_HANDLE;
      }
      break;
    case CREATE_NEW:
      if (exists) {
        SetLastError(ERROR_FILE_EXISTS);
        return QX_INVALID_HANDLE;
      }
      // operator[] creates the empty file.
      m_mapFiles[k];
      break;
    case CREATE_ALWAYS:
      m_mapFiles[k].clear();
      break;
    case OPEN_ALWAYS:
      m_mapFiles[k];
      break;
    case TRUNCATE_EXISTING:
      if (!exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return QX_INVALID_HANDLE;
      }
      m_mapFiles[k].clear();
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return QX_INVALID_HANDLE;
  }
  SOpen o;
  o.path = k;
  // GENERIC_ALL grants both read and write.
  o.read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  o.write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  // Handles are numbered upward from 0x100 and never reused.
  QXHANDLE h = m_hNext++;
  m_mapHandles[h] = o;
  ++m_nOpenHandles;
  // Success clears the last error.
  SetLastError(0);
  return h;
}

bool CMemoryFilesystem::CloseHandle(QXHANDLE h) {
  // Does not go through Handle, so a handle whose file was deleted can still be closed.
  if (!m_mapHandles.erase(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  --m_nOpenHandles;
  return true;
}

bool CMemoryFilesystem::FlushFileBuffers(QXHANDLE h) { return Handle(h) != nullptr; }

bool CMemoryFilesystem::SetEndOfFile(QXHANDLE h) {
  SOpen* o = Handle(h);
  if (!o) return false;
  if (!o->write) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Truncates at the current position; a position past the end grows the file with zeros.
  m_mapFiles[o->path].resize(o->pos);
  return true;
}

bool CMemoryFilesystem::ReadFile(QXHANDLE h, void* buffer, DWORD count, DWORD* read) {
  if (read) *read = 0;
  SOpen* o = Handle(h);
  if (!o || !buffer || !read) return false;
  if (!o->read) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const auto& f = m_mapFiles[o->path];
  // At or past the end this succeeds with 0 bytes read, as at end of file.
  if (o->pos >= f.size()) return true;
  size_t n = std::min<uint64_t>(count, f.size() - o->pos);
  std::memcpy(buffer, f.data() + o->pos, n);
  o->pos += n;
  *read = DWORD(n);
  return true;
}

bool CMemoryFilesystem::WriteFile(QXHANDLE h, const void* buffer, DWORD count, DWORD* written) {
  if (written) *written = 0;
  SOpen* o = Handle(h);
  if (!o || !buffer || !written) return false;
  if (!o->write) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  size_t n = count;
  // Example: budget 10, count 16 stores 10 bytes, leaves the budget at 0, sets *written to 10 and
  // returns false with ERROR_DISK_FULL.
  if (m_nWriteBudget >= 0 && int64_t(n) > m_nWriteBudget) n = size_t(m_nWriteBudget);
  auto& f = m_mapFiles[o->path];
  // Writing past the end zero-fills the gap.
  if (f.size() < o->pos + n) f.resize(o->pos + n);
  if (n) std::memcpy(f.data() + o->pos, buffer, n);
  o->pos += n;
  *written = DWORD(n);
  if (m_nWriteBudget >= 0) m_nWriteBudget -= int64_t(n);
  if (n < count) {
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  return true;
}

uint64_t CMemoryFilesystem::GetFileSize(QXHANDLE h) {
  SOpen* o = Handle(h);
  // Also returns 0 for an invalid handle.
  return o ? m_mapFiles[o->path].size() : 0;
}

DWORD CMemoryFilesystem::GetFileAttributes(const char16_t* path) {
  return m_mapFiles.count(Key(path)) ? FILE_ATTRIBUTE_ARCHIVE : INVALID_FILE_ATTRIBUTES;
}

bool CMemoryFilesystem::DeleteFile(const char16_t* path) {
  std::u16string k = Key(path);
  if (!m_mapFiles.erase(k)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  return true;
}

uint64_t CMemoryFilesystem::SetFilePointer(QXHANDLE h, LONG low, LONG* high, DWORD method) {
  SOpen* o = Handle(h);
  if (!o) return 0;
  // With high, the two halves form one 64-bit distance, e.g. *high 1 and low 0 give 4294967296;
  // without it, low is sign-extended, so negative values seek backward.
  int64_t dist = high ? int64_t((uint64_t(uint32_t(*high)) << 32) | uint32_t(low)) : int64_t(low);
  int64_t base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = int64_t(o->pos); break;
    case FILE_END: base = int64_t(m_mapFiles[o->path].size()); break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  int64_t np = base + dist;
  // Positions past the end are allowed; only a negative result fails.
  if (np < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return 0;
  }
  o->pos = uint64_t(np);
  if (high) *high = LONG(uint64_t(np) >> 32);
  return uint64_t(np);
}
