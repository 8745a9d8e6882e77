// Key manager of a medium mounted by the virtual-disk driver: the blob is
// read and written through the mounted volume's device (the store given is
// the device-backed one of the NTFS road).
#pragma once

#include "crypto/vlt/FsVLTCrypto.h"

class WinFsVLTCrypto : public FsVLTCrypto {
 public:
  explicit WinFsVLTCrypto(IKeyBlobStore* volumeDevice, bool readOnly = false)
      : m_pDevice(volumeDevice), m_bReadOnlyOpen(readOnly) {}

  void OnUnlockSucceeded() override { SettleCountersOnMedium(); }
  bool SaveBlob() override { return SaveBlobTo(m_pDevice, !m_bReadOnlyOpen); }
  std::unique_ptr<FsVLTCrypto> CreateSibling() const override {
    return std::make_unique<WinFsVLTCrypto>(m_pDevice, m_bReadOnlyOpen);
  }
  IKeyBlobStore* Device() const { return m_pDevice; }

 protected:
  IKeyBlobStore* BlobStore() const override { return m_pDevice; }
  bool BlobWritable() const override { return m_pDevice && !m_bReadOnlyOpen; }

 private:
  IKeyBlobStore* m_pDevice;
  bool m_bReadOnlyOpen;
};
