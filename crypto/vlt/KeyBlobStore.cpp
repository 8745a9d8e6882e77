/*
 * Keeps a key blob in a byte vector as a store, with flags that make reads or writes fail. Each
 * blob is wiped before it is replaced or destroyed, and each successful write is counted.
 */
#include "crypto/vlt/KeyBlobStore.h"

#include "platform/SecureZero.h"

CMemoryKeyBlobStore::~CMemoryKeyBlobStore() { QxSecureZero(m_vBlob); }

bool CMemoryKeyBlobStore::ReadKeyBlob(std::vector<uint8_t>* blob) {
  if (!blob || m_bNoFile || !m_bHasBlob) return false;
  *blob = m_vBlob;
  return true;
}

int CMemoryKeyBlobStore::WriteKeyBlob(const uint8_t* blob, uint32_t length) {
  if (m_bNoFile) return KEYBLOB_NO_FILE_OPEN;
  if (m_bFailWrites || (!blob && length)) return KEYBLOB_WRITE_FAILED;
  QxSecureZero(m_vBlob);
  m_vBlob.assign(blob, blob + length);
  m_bHasBlob = true;
  ++m_nWrites;
  return KEYBLOB_WRITTEN;
}

void CMemoryKeyBlobStore::SetBytes(std::vector<uint8_t> blob) {
  QxSecureZero(m_vBlob);
  m_vBlob = std::move(blob);
  m_bHasBlob = true;
}
