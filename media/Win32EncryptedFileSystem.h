// An encrypted medium that the virtual-disk driver has mounted as a drive
// (type 2): files through the host file system on that drive, the container
// header (and in it the key blob) through the drive's two device controls.
#pragma once

#include <memory>
#include <mutex>

#include "crypto/vlt/KeyBlobStore.h"
#include "media/VolumeDeviceControl.h"
#include "media/Win32FileSystem.h"

class CWin32EncryptedFileSystem : public CWin32FileSystem, public IKeyBlobStore {
 public:
  // device: the control transport; null takes the host's.
  explicit CWin32EncryptedFileSystem(char16_t driveLetter, std::unique_ptr<IQxVolumeDeviceControl> device = nullptr);
  ~CWin32EncryptedFileSystem() override;

  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK callback, bool readOnlyPassword) override;
  bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) override;
  bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) override;
  // Reads the container header from the mounted drive.
  bool Open() override;

  // IKeyBlobStore over the cached header.
  bool ReadKeyBlob(std::vector<uint8_t>* blob) override;
  int WriteKeyBlob(const uint8_t* blob, uint32_t length) override;

  char16_t DriveLetter() const { return m_cDrive; }
  const uint8_t* Header() const { return m_pHeader.get(); }

 protected:
  // "X:" + the path (a "\" between them when the path has none).
  bool HostPath(const char16_t* path, std::u16string* out) override;

 private:
  std::u16string DevicePath() const;

  char16_t m_cDrive;
  std::unique_ptr<IQxVolumeDeviceControl> m_pDevice;
  std::unique_ptr<uint8_t[]> m_pHeader;
  bool m_bHeaderRead = false;
  bool m_bCryptoHeld = false;  // the constructor's hold on the crypto provider
  std::mutex m_headerLock;
};
