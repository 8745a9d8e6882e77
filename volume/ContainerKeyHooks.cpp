/*
 * Forwards the FAT engine's key hooks to the medium-key functions, each over the sector layer
 * given at construction, always naming the container medium kind.
 */
#include "volume/ContainerKeyHooks.h"

#include "crypto/vlt/MediumKeys.h"
#include "media/DVRemIO.h"

uint32_t CContainerKeyHooks::ChangePassword(PFN_PASSWORD_CALLBACK callback, bool readOnlyPassword) {
  return QxChangeMediumPassword(m_pIo, callback, readOnlyPassword, VLT_MEDIUM_CONTAINER);
}

bool CContainerKeyHooks::GetKeyBlobValue(const char16_t* name, FsBlobValue* out) {
  // A null out fails without reading the blob.
  return out && QxGetMediumBlobValue(m_pIo, name, &out->bytes);
}

bool CContainerKeyHooks::SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) {
  return QxSetMediumBlobValue(m_pIo, name, value);
}
