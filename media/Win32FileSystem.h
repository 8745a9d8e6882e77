// The host computer's own file system behind IFilesystem (type 1).
//
// On Windows every path goes to the system in its long-path form. Natively
// the same operations run over POSIX with the same observable behaviour:
// Win32 error codes in the thread's last error, FILETIME times, Win32
// attribute bits (read-only from the permissions, hidden from a leading dot),
// find-first/next with "*" and "?" patterns, "/" and "\" both separators.
#pragma once

#include <memory>
#include <string>

#include "media/IFilesystem.h"

class CWin32FileSystem : public IFilesystem {
 public:
  CWin32FileSystem();
  ~CWin32FileSystem() override;

  bool IsReady() override { return true; }
  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK callback, bool readOnlyPassword) override;
  bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) override { return false; }
  bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) override { return false; }
  QXHANDLE CreateFile(const char16_t* path, DWORD access, DWORD share, void* security, DWORD disposition,
                      DWORD flagsAndAttributes) override;
  bool CloseHandle(QXHANDLE h) override;
  bool FlushFileBuffers(QXHANDLE h) override;
  bool SetEndOfFile(QXHANDLE h) override;
  bool ReadFile(QXHANDLE h, void* buffer, DWORD count, DWORD* read) override;
  bool WriteFile(QXHANDLE h, const void* buffer, DWORD count, DWORD* written) override;
  uint64_t GetFileSize(QXHANDLE h) override;
  bool GetFileTime(QXHANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write) override;
  bool SetFileTime(QXHANDLE h, const FILETIME* creation, const FILETIME* access, const FILETIME* write) override;
  // By name, for folders as well as files.
  bool GetFileTimeByName(const char16_t* path, FILETIME* creation, FILETIME* access, FILETIME* write) override;
  bool SetFileTimeByName(const char16_t* path, const FILETIME* creation, const FILETIME* access,
                         const FILETIME* write) override;
  DWORD GetFileAttributes(const char16_t* path) override;
  // A regular file's size from its status (no open); anything else as the
  // base class asks it.
  uint64_t GetFileSizeByName(const char16_t* path) override;
  bool SetFileAttributes(const char16_t* path, DWORD attributes) override;
  bool DeleteFile(const char16_t* path) override;
  int64_t GetFreeSpace() override { return -1; }
  uint64_t GetTotalSpace() override { return 0; }
  QXHANDLE FindFirstFile(const char16_t* pattern, QX_FIND_DATAW* data) override;
  bool FindNextFile(QXHANDLE h, QX_FIND_DATAW* data) override;
  bool FindClose(QXHANDLE h) override;
  bool RemoveDirectory(const char16_t* path) override;
  uint64_t SetFilePointer(QXHANDLE h, LONG low, LONG* high, DWORD method) override;
  bool MoveFile(const char16_t* oldPath, const char16_t* newPath) override;
  bool CreateDirectory(const char16_t* path, void* security) override;
  // One rename over the old file (rename(2); MoveFileExW with
  // MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), which the host
  // makes atomic: at any moment the name holds the old or the new file.
  bool ReplaceFile(const char16_t* replaced, const char16_t* replacement) override;

 protected:
  // The path as the host's file API takes it: on Windows the long-path form,
  // natively the path itself (separators are converted later). False when it
  // cannot be formed; the operation then fails without calling the system.
  virtual bool HostPath(const char16_t* path, std::u16string* out);

 private:
  struct Impl;  // native handle tables; unused on Windows
  std::unique_ptr<Impl> m_pImpl;
};
