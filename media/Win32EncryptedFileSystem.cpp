/*
 * Pairs the host file system on a mounted drive letter with the key-blob store of its encrypted
 * medium. Open reads the whole container header into m_pHeader through the read control, and
 * ReadKeyBlob and WriteKeyBlob work on that copy. A write sends a rebuilt header through the write
 * control and replaces the copy only after the driver has taken all of it. Password and blob-value
 * calls go through the medium-key functions with this object as the store, and m_headerLock
 * serialises the header accesses.
 */
#include "media/Win32EncryptedFileSystem.h"

#include <cstring>

#include "app/DiagLog.h"
#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/MediumKeys.h"
#include "media/ContainerHeader.h"
#include "platform/LastError.h"

CWin32EncryptedFileSystem::CWin32EncryptedFileSystem(char16_t driveLetter, std::unique_ptr<IQxVolumeDeviceControl> device)
    : m_cDrive(driveLetter),
      m_pDevice(device ? std::move(device) : QxMakeHostVolumeDeviceControl()),
      m_pHeader(new uint8_t[kDvremHeaderSize]()) {
  m_nType = FS_TYPE_HOST_ENCRYPTED;
  // The destructor calls c_loader_Release only when this init returned 1.
  m_bCryptoHeld = c_loader_Init() == 1;
}

CWin32EncryptedFileSystem::~CWin32EncryptedFileSystem() {
  if (m_bCryptoHeld) c_loader_Release();
}

std::u16string CWin32EncryptedFileSystem::DevicePath() const { return std::u16string(u"\\\\.\\") + m_cDrive + u":"; }

bool CWin32EncryptedFileSystem::HostPath(const char16_t* path, std::u16string* out) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::u16string full{m_cDrive, u':'};
  // A path "docs\a.txt" on drive E becomes "E:\docs\a.txt", while "\a" becomes "E:\a"; the base
  // class then forms the host path.
  if (path[0] != u'\\' && path[0] != u'/') full.push_back(u'\\');
  full += path;
  return CWin32FileSystem::HostPath(full.c_str(), out);
}

bool CWin32EncryptedFileSystem::Open() {
  std::lock_guard<std::mutex> lock(m_headerLock);
  const std::u16string dev = DevicePath();
  // The read lands in a scratch buffer, so a failed or short read leaves the cached header and
  // m_bHeaderRead unchanged.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kDvremHeaderSize]());
  DWORD returned = 0;
  EQxDeviceResult r =
      m_pDevice->Control(dev, IOCTL_DVREM_READ_EXTRA_DATA, nullptr, 0, buf.get(), kDvremHeaderSize, &returned);
  if (r == QX_DEVICE_OPEN_FAILED) {
    DWORD err = GetLastError();
    QxLogWrite("[CWin32EncryptedFileSystem::Open] Error, CreateFile FAILED for %ws, err=0x%x \n", dev.c_str(), err);
    SetLastError(err);
    return false;
  }
  if (r != QX_DEVICE_OK || returned != kDvremHeaderSize) {
    DWORD err = GetLastError();
    // A control that reports success with a short count gets ERROR_INVALID_DATA when no error is
    // set.
    if (r == QX_DEVICE_OK && !err) err = ERROR_INVALID_DATA;
    QxLogWrite("[CWin32EncryptedFileSystem::Open] Error, IOCTL_DVREM_READ_EXTRA_DATA for %ws FAILED, err=0x%x \n",
               dev.c_str(), err);
    SetLastError(err);
    return false;
  }
  memcpy(m_pHeader.get(), buf.get(), kDvremHeaderSize);
  m_bHeaderRead = true;
  return true;
}

bool CWin32EncryptedFileSystem::ReadKeyBlob(std::vector<uint8_t>* blob) {
  std::lock_guard<std::mutex> lock(m_headerLock);
  uint32_t off = 0, len = 0;
  // The call fails before a successful Open, or when the cached header's blob bounds are rejected.
  if (!m_bHeaderRead || !QxHeaderBlobBounds(m_pHeader.get(), &off, &len)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  blob->assign(m_pHeader.get() + off, m_pHeader.get() + off + len);
  return true;
}

int CWin32EncryptedFileSystem::WriteKeyBlob(const uint8_t* blob, uint32_t length) {
  std::lock_guard<std::mutex> lock(m_headerLock);
  if (!m_bHeaderRead) {
    SetLastError(ERROR_INVALID_HANDLE);
    return KEYBLOB_NO_FILE_OPEN;
  }
  std::unique_ptr<uint8_t[]> fresh(new uint8_t[kDvremHeaderSize]);
  // The new header is built from the cached one into a separate buffer; the cache changes only
  // after the driver accepts all kDvremHeaderSize bytes.
  if (!QxBuildHeaderWithBlob(m_pHeader.get(), blob, length, fresh.get())) return KEYBLOB_WRITE_FAILED;
  DWORD returned = 0;
  EQxDeviceResult r = m_pDevice->Control(DevicePath(), IOCTL_DVREM_WRITE_EXTRA_DATA, fresh.get(), kDvremHeaderSize,
                                         nullptr, 0, &returned);
  if (r != QX_DEVICE_OK || returned != kDvremHeaderSize) {
    // A control that reports success with a short count is given ERROR_WRITE_FAULT.
    if (r == QX_DEVICE_OK) SetLastError(ERROR_WRITE_FAULT);
    return KEYBLOB_WRITE_FAILED;
  }
  memcpy(m_pHeader.get(), fresh.get(), kDvremHeaderSize);
  return KEYBLOB_WRITTEN;
}

uint32_t CWin32EncryptedFileSystem::ChangePassword(PFN_PASSWORD_CALLBACK callback, bool readOnlyPassword) {
  return QxChangeMediumPassword(this, callback, readOnlyPassword, VLT_MEDIUM_VOLUME_DEVICE);
}

bool CWin32EncryptedFileSystem::GetKeyBlobValue(const char16_t* name, FsBlobValue* out) {
  // A null output fails without reaching the store.
  if (!out) return false;
  return QxGetMediumBlobValue(this, name, &out->bytes);
}

bool CWin32EncryptedFileSystem::SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) {
  return QxSetMediumBlobValue(this, name, value);
}
