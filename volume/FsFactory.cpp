/*
 * Builds a file system for a caller. Selectors 1 and 2 construct and open a host back end
 * directly. Any other selector goes through CVolume::Open with the factory's request defaults,
 * then detaches the FAT engine from the volume and reports its data size, type and
 * read-only-password flag. The returned object is freed with FS_DestroyInstance.
 */
#include "volume/FsFactory.h"

#include <memory>
#include <new>

#include "fat/FATFileSystem.h"
#include "media/SectorDevice.h"
#include "media/Win32EncryptedFileSystem.h"
#include "media/Win32FileSystem.h"
#include "platform/LastError.h"
#include "platform/SecureZero.h"
#include "volume/Volume.h"

uint32_t FS_CreateInstance(IFilesystem** out, const char16_t* path, bool readOnly, int* selector,
                           PFN_PASSWORD_CALLBACK callback, bool* readOnlyPassword, uint32_t sectorSize,
                           std::vector<uint8_t>* keyOut, FS_DATA_SIZE* dataSize) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FS_STATUS_INTERNAL_A;
  }
  *out = nullptr;
  if (readOnlyPassword) *readOnlyPassword = false;

  // A null selector, or any value other than 1 or 2, falls through to the container road.
  if (selector && (*selector == FS_SELECT_HOST || *selector == FS_SELECT_HOST_ENCRYPTED)) {
    CWin32FileSystem* fs = nullptr;
    if (*selector == FS_SELECT_HOST)
      fs = new (std::nothrow) CWin32FileSystem();
    else if (path && *path)
      fs = new (std::nothrow) CWin32EncryptedFileSystem(path[0]);
    // Both allocation failure and selector 2 with an empty path end here as NOT_FAT; the last
    // error is set only when a path was given.
    if (!fs) {
      if (path && *path) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FS_STATUS_NOT_FAT;
    }
    if (!fs->Open()) {
      // Keeps Open's error across the delete.
      CQxPreserveLastError keep;
      delete fs;
      return FS_STATUS_NOT_FAT;
    }
    *selector = fs->GetType();
    *out = fs;
    return FS_STATUS_SUCCESS;
  }

  SVolumeRequest req;
  req.location = path ? path : u"";
  req.driveForm = true;
  // A 0 becomes 512 here, so TryOpen makes a single attempt at 512 and never falls back to 2048 on
  // this road.
  req.sectorSize = sectorSize ? sectorSize : 512;
  req.openReadOnly = readOnly;
  req.prompt = callback;
  // The caller binds the audit log itself; the factory hands out the engine.
  req.bindAudit = false;
  std::unique_ptr<CVolume> volume;
  SVolumeFailure why;
  uint32_t status = CVolume::Open(req, &volume, &why, keyOut);
  if (status != FS_STATUS_SUCCESS) {
    // Only a not-FAT result carries the unlocked session's read-only reason and data size back to
    // the caller.
    if (status == FS_STATUS_NOT_FAT && readOnlyPassword)
      *readOnlyPassword = why.readOnly == EReadOnlyReason::ReadOnlyPassword;
    if (status == FS_STATUS_NOT_FAT && dataSize) {
      // The 64-bit size is split into halves, e.g. 0x100002000 gives dwHigh 1 and dwLow 0x2000.
      dataSize->dwLow = uint32_t(why.dataSize);
      dataSize->dwHigh = uint32_t(why.dataSize >> 32);
    }
    return status;
  }
  if (readOnlyPassword) *readOnlyPassword = volume->OpenedWithReadOnlyPassword();
  // After the release the engine owns the sector layer and its lock; the volume destroyed at
  // return has no engine left to unmount.
  CFATFileSystem* fs = volume->ReleaseFileSystem();
  const uint64_t size = fs->Device() ? fs->Device()->GetDataSize() : 0;
  if (dataSize) {
    dataSize->dwLow = uint32_t(size);
    dataSize->dwHigh = uint32_t(size >> 32);
  }
  if (selector) *selector = fs->GetType();
  *out = fs;
  return FS_STATUS_SUCCESS;
}

void FS_DestroyInstance(IFilesystem* fs) { delete fs; }
