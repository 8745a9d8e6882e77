// One file held in memory, as a source for the copy engine: data that comes
// from a stream (standard input) rather than a named file, copied onto a
// medium through the same checks and safe replacement as any other file.
// Read only; any path names the one file. Its time is the moment it was
// made, in UTC like a host file's.
#pragma once

#include <string>
#include <vector>

#include "media/IFilesystem.h"

class CMemoryFileSource : public IFilesystem {
 public:
  CMemoryFileSource(std::u16string name, std::vector<uint8_t> data);
  ~CMemoryFileSource() override;

  bool IsReady() override { return true; }
  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK, bool) override { return 0; }
  bool GetKeyBlobValue(const char16_t*, FsBlobValue*) override { return false; }
  bool SetKeyBlobValue(const char16_t*, const std::vector<uint8_t>&) override { return false; }
  QXHANDLE CreateFile(const char16_t* path, DWORD access, DWORD share, void* security, DWORD disposition,
                      DWORD flagsAndAttributes) override;
  bool CloseHandle(QXHANDLE h) override;
  bool FlushFileBuffers(QXHANDLE) override { return true; }
  bool SetEndOfFile(QXHANDLE) override { return Refuse(); }
  bool ReadFile(QXHANDLE h, void* buffer, DWORD count, DWORD* read) override;
  bool WriteFile(QXHANDLE, const void*, DWORD, DWORD*) override { return Refuse(); }
  uint64_t GetFileSize(QXHANDLE h) override;
  bool GetFileTime(QXHANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write) override;
  bool GetFileTimeByName(const char16_t* path, FILETIME* creation, FILETIME* access, FILETIME* write) override;
  bool SetFileTime(QXHANDLE, const FILETIME*, const FILETIME*, const FILETIME*) override { return Refuse(); }
  DWORD GetFileAttributes(const char16_t* path) override;
  bool SetFileAttributes(const char16_t*, DWORD) override { return Refuse(); }
  bool DeleteFile(const char16_t*) override { return Refuse(); }
  int64_t GetFreeSpace() override { return 0; }
  uint64_t GetTotalSpace() override { return 0; }
  QXHANDLE FindFirstFile(const char16_t*, QX_FIND_DATAW*) override;
  bool FindNextFile(QXHANDLE, QX_FIND_DATAW*) override { return Refuse(); }
  bool FindClose(QXHANDLE) override { return Refuse(); }
  bool RemoveDirectory(const char16_t*) override { return Refuse(); }
  uint64_t SetFilePointer(QXHANDLE h, LONG low, LONG* high, DWORD method) override;
  bool MoveFile(const char16_t*, const char16_t*) override { return Refuse(); }
  bool CreateDirectory(const char16_t*, void*) override { return Refuse(); }

 private:
  bool Refuse();
  std::u16string m_strName;
  std::vector<uint8_t> m_vData;
  FILETIME m_ftMade;
  bool m_bOpen = false;
  uint64_t m_nPos = 0;
};
