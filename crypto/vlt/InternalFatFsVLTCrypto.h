// Key manager of a FAT medium opened by the program's own engine: the blob
// lives in the container header and is read and written through the
// container I/O object.
#pragma once

#include "crypto/vlt/FsVLTCrypto.h"

class InternalFatFsVLTCrypto : public FsVLTCrypto {
 public:
  // container may be null (then nothing can be written back); readOnly: the
  // container is open for reading only, so nothing is written.
  explicit InternalFatFsVLTCrypto(IKeyBlobStore* container, bool readOnly = false)
      : m_pContainer(container), m_bReadOnlyOpen(readOnly) {}

  void OnUnlockSucceeded() override { SettleCountersOnMedium(); }
  bool SaveBlob() override { return SaveBlobTo(m_pContainer, !m_bReadOnlyOpen); }
  std::unique_ptr<FsVLTCrypto> CreateSibling() const override {
    return std::make_unique<InternalFatFsVLTCrypto>(m_pContainer, m_bReadOnlyOpen);
  }
  IKeyBlobStore* Container() const { return m_pContainer; }

 protected:
  IKeyBlobStore* BlobStore() const override { return m_pContainer; }
  bool BlobWritable() const override { return m_pContainer && !m_bReadOnlyOpen; }

 private:
  IKeyBlobStore* m_pContainer;
  bool m_bReadOnlyOpen;
};
