// Host file seam of the media layer: the few file operations that the
// container layer and the plain image device need, with Win32 semantics on
// both targets (Win32 error codes in the thread's last-error value, the
// read-only attribute refusing write access). Positional I/O: there is no
// shared file pointer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Win32Compat.h"

constexpr uint64_t kQxMediumLockOffset = 0x4000000000000000ull;

class CQxHostFile {
 public:
  CQxHostFile() = default;
  ~CQxHostFile() { Close(); }
  CQxHostFile(const CQxHostFile&) = delete;
  CQxHostFile& operator=(const CQxHostFile&) = delete;

  // access: GENERIC_READ and/or GENERIC_WRITE; share: FILE_SHARE_* (honoured
  // where the host supports it); disposition: CREATE_NEW .. TRUNCATE_EXISTING.
  bool Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition);
  void Close();
  bool IsOpen() const;

  // Reads or writes up to len bytes at off; *done gets the count moved.
  bool ReadAt(uint64_t off, void* buf, uint32_t len, uint32_t* done);
  bool WriteAt(uint64_t off, const void* buf, uint32_t len, uint32_t* done);
  // Reads or writes exactly len bytes (false on a short transfer).
  bool ReadFullAt(uint64_t off, void* buf, uint32_t len);
  bool WriteFullAt(uint64_t off, const void* buf, uint32_t len);
  bool GetSize(uint64_t* size);
  bool Flush();

  // The medium lock: one byte at kQxMediumLockOffset, far beyond any
  // container's end so that it never blocks reads or writes of the data
  // (Windows locks are mandatory). Exclusive needs write access. Never
  // waits: false with ERROR_LOCK_VIOLATION when another handle holds a
  // conflicting lock. Changing the mode of a held lock replaces it.
  bool LockMedium(bool exclusive);
  void UnlockMedium();
  bool HoldsMediumLock() const { return m_nLock != 0; }
  bool MediumLockExclusive() const { return m_nLock == 2; }

 private:
  int m_nLock = 0;  // 0 none, 1 shared, 2 exclusive
#ifdef _WIN32
  void* m_hFile = reinterpret_cast<void*>(intptr_t(-1));
#else
  int m_nFd = -1;
#endif
};

// Test seam: an observer told of every write and flush of every host file
// (the power-cut tests record what a workload puts on the medium, in
// order). None by default; set and cleared by one thread while no other
// host file is in use.
class IQxHostFileObserver {
 public:
  virtual ~IQxHostFileObserver() = default;
  virtual void Wrote(const CQxHostFile* file, uint64_t off, const void* buf, uint32_t len) = 0;
  virtual void Flushed(const CQxHostFile* file) = 0;
};
void QxSetHostFileObserver(IQxHostFileObserver* observer);
void QxNotifyHostFileWrite(const CQxHostFile* file, uint64_t off, const void* buf, uint32_t len);
void QxNotifyHostFileFlush(const CQxHostFile* file);

// Attributes of a host path (INVALID_FILE_ATTRIBUTES and the last error on
// failure) and their change.
DWORD QxHostGetAttributes(const std::u16string& path);
bool QxHostSetAttributes(const std::u16string& path, DWORD attributes);
bool QxHostDeleteFile(const std::u16string& path);

// Folder that plays the drive root for a container path, ending in the host's
// separator: "E:\" for "E:" or "E:\x\DVRem.qvf" on Windows; natively the path
// itself when it names a folder, else the folder that holds it.
std::u16string QxHostDriveRoot(const std::u16string& path);
// The host's path separator.
char16_t QxHostSeparator();
