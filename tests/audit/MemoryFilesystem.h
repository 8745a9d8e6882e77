// An IFilesystem held in memory: files by path (case-insensitive ASCII), the
// key blob's named values, and switches that make single operations fail.
// Used by the audit log tests and the audit fuzz target.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media/IFilesystem.h"

class CMemoryFilesystem : public IFilesystem {
 public:
  CMemoryFilesystem() = default;
  ~CMemoryFilesystem() override = default;

  // Contents, direct access for tests.
  std::map<std::u16string, std::vector<uint8_t>> m_mapFiles;
  // Named values of the key blob, looked up by exact name; SetKeyBlobValue with an empty value
  // removes an entry.
  std::map<std::u16string, std::vector<uint8_t>> m_mapBlob;

  // Failure switches.
  int64_t m_nWriteBudget = -1;     // bytes WriteFile may still write; -1 unlimited
  bool m_bFailCreate = false;      // CreateFile fails
  bool m_bFailSetBlob = false;     // SetKeyBlobValue fails
  bool m_bFailGetBlob = false;     // GetKeyBlobValue fails

  // Observations.
  int m_nOpenHandles = 0;
  // Counts every CreateFile call, failed ones included; m_nSetBlobCalls does the same for
  // SetKeyBlobValue.
  int m_nCreateCalls = 0;
  int m_nSetBlobCalls = 0;

  // Returns null when no file has that path, compared case-insensitively.
  std::vector<uint8_t>* File(const std::u16string& path);

  // Always ready, and password change is unsupported.
  bool IsReady() override { return true; }
  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK, bool) override { return FS_STATUS_NOT_SUPPORTED; }
  bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) override;
  bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) override;
  QXHANDLE CreateFile(const char16_t* path, DWORD access, DWORD share, void* security, DWORD disposition,
                      DWORD flagsAndAttributes) override;
  bool CloseHandle(QXHANDLE h) override;
  bool FlushFileBuffers(QXHANDLE h) override;
  bool SetEndOfFile(QXHANDLE h) override;
  bool ReadFile(QXHANDLE h, void* buffer, DWORD count, DWORD* read) override;
  bool WriteFile(QXHANDLE h, const void* buffer, DWORD count, DWORD* written) override;
  uint64_t GetFileSize(QXHANDLE h) override;
  // File times, attribute setting, finding, moving and directory operations are stubs that only
  // fail.
  bool GetFileTime(QXHANDLE, FILETIME*, FILETIME*, FILETIME*) override { return false; }
  bool SetFileTime(QXHANDLE, const FILETIME*, const FILETIME*, const FILETIME*) override { return false; }
  DWORD GetFileAttributes(const char16_t* path) override;
  bool SetFileAttributes(const char16_t*, DWORD) override { return false; }
  bool DeleteFile(const char16_t* path) override;
  // Free space is reported as -1 and total space as 0.
  int64_t GetFreeSpace() override { return -1; }
  uint64_t GetTotalSpace() override { return 0; }
  QXHANDLE FindFirstFile(const char16_t*, QX_FIND_DATAW*) override { return QX_INVALID_HANDLE; }
  bool FindNextFile(QXHANDLE, QX_FIND_DATAW*) override { return false; }
  bool FindClose(QXHANDLE) override { return false; }
  bool RemoveDirectory(const char16_t*) override { return false; }
  uint64_t SetFilePointer(QXHANDLE h, LONG low, LONG* high, DWORD method) override;
  bool MoveFile(const char16_t*, const char16_t*) override { return false; }
  bool CreateDirectory(const char16_t*, void*) override { return false; }

 private:
  // One open handle: its file's key, one byte position shared by reads, writes and seeks, and the
  // access granted at CreateFile.
  struct SOpen {
    std::u16string path;
    uint64_t pos = 0;
    bool read = false;
    bool write = false;
  };
  static std::u16string Key(const char16_t* path);
  SOpen* Handle(QXHANDLE h);
  // Handle numbers mapped to open state; entries go only on CloseHandle, not when the file is
  // deleted.
  std::map<QXHANDLE, SOpen> m_mapHandles;
  // Next handle number to hand out.
  QXHANDLE m_hNext = 0x100;
};
