// The one interface through which the program touches files: the host's own
// file system, a medium mounted by the virtual-disk driver, and the FAT engine
// over the decrypting sector layer all implement it. Operations mirror the
// Win32 file functions: UTF-16 paths, opaque 32-bit handles, FILETIME times,
// 64-bit sizes, failures reported through the thread's last-error value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/vlt/MediumStatus.h"
#include "platform/Win32Compat.h"

class IUICallback;

// Opaque handle of an open file or search; belongs to the instance that made it.
typedef uint32_t QXHANDLE;
constexpr QXHANDLE QX_INVALID_HANDLE = 0xFFFFFFFFu;

// Same fields and layout as WIN32_FIND_DATAW, with char16_t text.
struct QX_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char16_t cFileName[260];
  char16_t cAlternateFileName[14];
};


// A CreateFile flag of this project's file systems (never passed to a host
// API), with CREATE_NEW: the new file's entry reaches the medium only after a
// FlushFileBuffers of this handle, whole with its size; a handle closed
// without one leaves nothing of the name on the medium (its caller deletes
// the file). Writes through it are cached, as with FILE_FLAG_RANDOM_ACCESS.
// A file system without the notion ignores it.
constexpr DWORD QX_FILE_FLAG_WHOLE_OR_NOTHING = 0x00800000u;

// Type ids reported by GetType.
enum : int32_t {
  FS_TYPE_HOST = 1,
  FS_TYPE_HOST_ENCRYPTED = 2,
};


// A value read from the key blob's named items.
struct FsBlobValue {
  std::vector<uint8_t> bytes;
};

class IFilesystem {
 public:
  IFilesystem() = default;
  virtual ~IFilesystem();
  IFilesystem(const IFilesystem&) = delete;
  IFilesystem& operator=(const IFilesystem&) = delete;

  virtual int32_t GetType() { return m_nType; }
  virtual bool IsReady() = 0;
  virtual uint32_t ChangePassword(PFN_PASSWORD_CALLBACK callback, bool readOnlyPassword) = 0;
  virtual void SetDefaultEncryptionMode(bool* useDefault) {}
  virtual bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) = 0;
  virtual bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) = 0;
  virtual QXHANDLE CreateFile(const char16_t* path, DWORD access, DWORD share, void* security, DWORD disposition,
                              DWORD flagsAndAttributes) = 0;
  virtual bool CloseHandle(QXHANDLE h) = 0;
  virtual bool FlushFileBuffers(QXHANDLE h) = 0;
  virtual bool SetEndOfFile(QXHANDLE h) = 0;
  virtual bool ReadFile(QXHANDLE h, void* buffer, DWORD count, DWORD* read) = 0;
  virtual bool WriteFile(QXHANDLE h, const void* buffer, DWORD count, DWORD* written) = 0;
  virtual uint64_t GetFileSizeByName(const char16_t* path);
  virtual uint64_t GetFileSize(QXHANDLE h) = 0;
  virtual bool GetFileTimeByName(const char16_t* path, FILETIME* creation, FILETIME* access, FILETIME* write);
  virtual bool GetFileTime(QXHANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write) = 0;
  virtual bool SetFileTimeByName(const char16_t* path, const FILETIME* creation, const FILETIME* access,
                                 const FILETIME* write);
  virtual bool SetFileTime(QXHANDLE h, const FILETIME* creation, const FILETIME* access, const FILETIME* write) = 0;
  virtual DWORD GetFileAttributes(const char16_t* path) = 0;
  virtual bool SetFileAttributes(const char16_t* path, DWORD attributes) = 0;
  virtual bool DeleteFile(const char16_t* path) = 0;
  virtual int64_t GetFreeSpace() = 0;
  virtual uint64_t GetTotalSpace() = 0;
  virtual QXHANDLE FindFirstFile(const char16_t* pattern, QX_FIND_DATAW* data) = 0;
  virtual bool FindNextFile(QXHANDLE h, QX_FIND_DATAW* data) = 0;
  virtual bool FindClose(QXHANDLE h) = 0;
  virtual bool RemoveDirectory(const char16_t* path) = 0;
  virtual uint64_t SetFilePointer(QXHANDLE h, LONG low, LONG* high, DWORD method) = 0;
  virtual bool MoveFile(const char16_t* oldPath, const char16_t* newPath) = 0;
  virtual bool CreateDirectory(const char16_t* path, void* security) = 0;

  // Composite operations of the base, built from the primitives above.
  // Copy-file: bytes copied, 0 for a skipped file, ~0 on failure (last error
  // set). Called on the source file system. The data goes to a temporary
  // file in the destination folder (media/PartialCopyName.h), which becomes
  // the destination only once complete; a stop, a failure or too little room
  // leaves no temporary file and any old destination as it was. A source
  // larger than dest->MaxFileSize() fails with ERROR_FILE_TOO_LARGE and one
  // that does not fit with ERROR_DISK_FULL, both before anything is created.
  // Copy-tree merges into a destination folder that exists already.
  virtual uint64_t CopyFileTo(IFilesystem* dest, const char16_t* src, const char16_t* dst, IUICallback* cb,
                              bool confirmOverwrite);
  virtual uint64_t CopyTreeTo(IFilesystem* dest, const char16_t* src, const char16_t* dst, IUICallback* cb,
                              bool confirmOverwrite, bool countOnly, uint64_t* byteTotal);
  // Adds the number of entries below the folder (files and folders, at
  // every depth; the audit log is not counted) to *count.
  virtual void CountTree(const char16_t* path, uint32_t* count);
  virtual bool Open() { return true; }

  // Further virtual operations (after the slots above, which keep their
  // order).
  // Puts the file 'replacement' in the place of the file 'replaced' (both
  // full paths, normally in the same folder): afterwards 'replaced' holds
  // the replacement's data, times and attributes, and 'replacement' is gone.
  // Back ends make this as safe as their medium allows: the host renames
  // over the old file in one step; the FAT engine swaps the cluster chains
  // (see docs/formats.md). The base moves the old file aside under a
  // temporary name, moves the replacement in and deletes the old one, so a
  // power cut leaves both copies, never neither. False with the last error
  // set; 'replaced' is then as it was.
  virtual bool ReplaceFile(const char16_t* replaced, const char16_t* replacement);
  // Largest file the back end can hold, in bytes (FAT: 4 GiB - 1).
  virtual uint64_t MaxFileSize() { return ~0ull; }
  // Allocation unit, in bytes, by which a file's data takes space (FAT: the
  // cluster); 1 where it is not known.
  virtual uint32_t AllocationUnit() { return 1; }

  // Further composite operations (not slots of the table).
  // Delete-file and delete-tree: with a callback, stop when cancelled, show
  // the status, ask before removing a read-only, hidden or system entry (any
  // answer but yes leaves it, with ERROR_CANCELLED); without one, clear the
  // attributes first. One progress step per entry removed.
  bool DeleteFileCb(const char16_t* path, IUICallback* cb);
  bool DeleteTree(const char16_t* path, IUICallback* cb);
  // Wipe-file: two overwrite passes (zeros, then 0xFF bytes), truncate,
  // delete. Wipe-folder: wipes (unless skipFiles) and removes what is below
  // and then the folder; *failingPath gets the first entry that failed.
  bool WipeFile(const char16_t* path, IUICallback* cb, bool confirm);
  bool WipeFolder(const char16_t* path, IUICallback* cb, bool recurse, bool skipFiles, bool confirm,
                  std::u16string* failingPath);

  // Optional filter that copy-file and copy-tree consult with the file name
  // (the part after the last ""); false refuses the file, which is then
  // skipped. None by default.
  typedef bool (*PFN_FILE_FILTER)(void* context, const char16_t* fileName);
  void SetFileFilter(PFN_FILE_FILTER filter, void* context) {
    m_pfnFileFilter = filter;
    m_pFileFilterContext = context;
  }

  // Overwrites by copy-file (called on this, the source, file system) go
  // through a temporary file beside the old one, which is replaced only once
  // the new data is complete; this needs room for both. With in-place
  // overwriting on, an existing destination is truncated and rewritten
  // instead (the old order: needs room only for the growth, but a stop or
  // failure loses the old file). The caller turns it on only after the user
  // accepted that risk. Off by default.
  void SetOverwriteInPlace(bool inPlace) { m_bOverwriteInPlace = inPlace; }
  bool OverwriteInPlace() const { return m_bOverwriteInPlace; }

  // Room for copy-file to write a file of 'size' bytes to 'dst' on 'dest'
  // as this file system's copy-file would (temporary file, or in place when
  // that mode is on and dst exists). *needed: bytes the copy takes (rounded
  // up to dest's allocation unit; in place: only the growth over the old
  // file); *available: dest's free bytes, ~0 when dest cannot tell. True
  // when the copy fits.
  bool SpaceForCopy(IFilesystem* dest, const char16_t* dst, uint64_t size, uint64_t* needed, uint64_t* available);

 protected:
  int32_t m_nType = 0;
  uint32_t m_aBaseArea[2] = {0, 0};

 private:
  uint64_t CopyTreeInner(IFilesystem* dest, const std::u16string& src, const std::u16string& dst, IUICallback* cb,
                         bool confirmOverwrite, bool countOnly, uint64_t* byteTotal);
  bool Passes(const char16_t* path);
  // Copy-file of an entry of a folder's listing: its attributes and size as
  // listed (null: asked).
  uint64_t CopyListedFile(IFilesystem* dest, const char16_t* src, const char16_t* dst, IUICallback* cb,
                          bool confirmOverwrite, const QX_FIND_DATAW* listed);
  void KeepFolderTime(IFilesystem* dest, const std::u16string& src, const std::u16string& dst, bool countOnly);

  PFN_FILE_FILTER m_pfnFileFilter = nullptr;
  void* m_pFileFilterContext = nullptr;
  bool m_bOverwriteInPlace = false;
};
