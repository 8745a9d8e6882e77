/*
 * Opens a filesystem for a path: the host's own file system, plain or encrypted, when the selector
 * asks for it, else a container whose sector layer is opened, keyed from the password callback and
 * mounted as FAT. The sector layer is owned by the FAT filesystem, and its key hooks only borrow
 * it.
 */
#include "media/FsFactory.h"

#include <memory>
#include <new>

#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/MediumKeys.h"
#include "fat/FATFileSystem.h"
#include "media/DVRemIO.h"
#include "media/Win32EncryptedFileSystem.h"
#include "media/Win32FileSystem.h"
#include "platform/LastError.h"
#include "platform/SecureZero.h"

namespace {

// Key operations of a FAT medium: the blob lives in the container header.
class CContainerKeyHooks : public IFatKeyHooks {
 public:
  explicit CContainerKeyHooks(DVRemIO* io) : m_pIo(io) {}
  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK callback, bool readOnlyPassword) override {
    return QxChangeMediumPassword(m_pIo, callback, readOnlyPassword, VLT_MEDIUM_CONTAINER);
  }
  bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) override {
    // A null out yields false without asking the medium.
    return out && QxGetMediumBlobValue(m_pIo, name, &out->bytes);
  }
  bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) override {
    return QxSetMediumBlobValue(m_pIo, name, value);
  }

 private:
  DVRemIO* m_pIo;
};

// The container open with the unlock: the opened and keyed sector layer, or
// a status.
uint32_t OpenAndUnlock(std::unique_ptr<DVRemIO>* out, const char16_t* path, bool readOnly,
                       PFN_PASSWORD_CALLBACK callback, bool* readOnlyPassword, uint32_t sectorSize,
                       std::vector<uint8_t>* keyOut) {
  c_loader_Init();
  std::unique_ptr<DVRemIO> io;
  uint32_t status = DVRemOpenContainer(&io, path, readOnly, sectorSize);
  if (status != FS_STATUS_SUCCESS) return status;
  std::vector<uint8_t> dek;
  bool roPassword = false;
  status = QxUnlockMediumKey(io.get(), readOnly, callback, &dek, &roPassword, VLT_MEDIUM_CONTAINER);
  // An unlock that succeeds but whose key the sector layer refuses counts as a decryption failure;
  // outputs are written only when both steps succeed.
  if (status == FS_STATUS_SUCCESS && !io->SetKey(dek.data(), uint32_t(dek.size()))) status = FS_STATUS_DECRYPT_FAILED;
  if (status == FS_STATUS_SUCCESS) {
    if (readOnlyPassword) *readOnlyPassword = roPassword;
    if (keyOut) *keyOut = dek;
    *out = std::move(io);
  }
  // The local key copy is wiped on success and failure alike; the copy given through keyOut is not
  // wiped here.
  QxSecureZero(dek);
  return status;
}

}  // namespace

uint32_t FS_CreateInstance(IFilesystem** out, const char16_t* path, bool readOnly, int* selector,
                           PFN_PASSWORD_CALLBACK callback, bool* readOnlyPassword, uint32_t sectorSize,
                           std::vector<uint8_t>* keyOut, FS_DATA_SIZE* dataSize) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FS_STATUS_INTERNAL_A;
  }
  *out = nullptr;
  // Cleared first so that a caller reads false after any failure, since OpenAndUnlock sets it only
  // on success.
  if (readOnlyPassword) *readOnlyPassword = false;

  if (selector && (*selector == FS_SELECT_HOST || *selector == FS_SELECT_HOST_ENCRYPTED)) {
    CWin32FileSystem* fs = nullptr;
    if (*selector == FS_SELECT_HOST)
      fs = new (std::nothrow) CWin32FileSystem();
    else if (path && *path)
      fs = new (std::nothrow) CWin32EncryptedFileSystem(path[0]);
    // fs stays null when allocation fails or when the encrypted kind has no path; the memory error
    // is set only when a path was given.
    if (!fs) {
      if (path && *path) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FS_STATUS_NOT_FAT;
    }
    if (!fs->Open()) {
      CQxPreserveLastError keep;
      delete fs;
      return FS_STATUS_NOT_FAT;
    }
    *selector = fs->GetType();
    *out = fs;
    return FS_STATUS_SUCCESS;
  }

  std::unique_ptr<DVRemIO> io;
  uint32_t status = OpenAndUnlock(&io, path, readOnly, callback, readOnlyPassword, sectorSize, keyOut);
  if (status != FS_STATUS_SUCCESS) return status;

  // The 64-bit data size is split into halves: 0x100000200 gives dwHigh 1 and dwLow 0x200.
  const uint64_t size = io->GetDataSize();
  if (dataSize) {
    dataSize->dwLow = uint32_t(size);
    dataSize->dwHigh = uint32_t(size >> 32);
  }
  // The raw pointer is kept because release hands ownership to the FAT filesystem; if that
  // allocation fails nothing owns the device, so it is deleted here, and the key hooks borrow it.
  DVRemIO* device = io.get();
  auto* fs = new (std::nothrow) CFATFileSystem(io.release());
  if (!fs) {
    delete device;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FS_STATUS_INTERNAL_A;
  }
  fs->SetKeyHooks(new CContainerKeyHooks(device));
  bool mounted = fs->Mount();
  if (!mounted && size == 0x1D200) {
    // A container of this one data size is mounted once more with its size
    // reported as unknown.
    if (dataSize) dataSize->dwLow = dataSize->dwHigh = 0;
    mounted = fs->Mount();
  }
  if (!mounted) {
    CQxPreserveLastError keep;
    delete fs;
    return FS_STATUS_NOT_FAT;
  }
  if (selector) *selector = fs->GetType();
  *out = fs;
  return FS_STATUS_SUCCESS;
}

void FS_DestroyInstance(IFilesystem* fs) { delete fs; }
