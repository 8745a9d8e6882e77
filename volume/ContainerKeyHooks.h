// Key operations of a mounted FAT medium: its key blob lives in the
// container header, behind the sector layer the engine sits on.
#pragma once

#include "fat/FATFileSystem.h"

class DVRemIO;

class CContainerKeyHooks : public IFatKeyHooks {
 public:
  explicit CContainerKeyHooks(DVRemIO* io) : m_pIo(io) {}
  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK callback, bool readOnlyPassword) override;
  bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) override;
  bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) override;

 private:
  DVRemIO* m_pIo;
};
