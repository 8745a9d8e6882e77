// The recovery file that "qvf create --recovery-file" writes for the help
// desk and "qvf respond" reads: text lines
//   QVF-RECOVERY 1
//   medium = <where it was created>   (information only)
//   key-id = <key id of the challenge record>
//   challenge = <hex>
//   response-key = <hex>
// The response key unwraps the medium's data key: the file must be kept as
// safely as the medium's password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/keyblob/SecureBytes.h"

struct SRecoveryData {
  std::string medium;
  std::string keyId;
  std::vector<uint8_t> challenge;
  QxSecureBytes responseKey;
};

std::string QxRecoveryFileText(const SRecoveryData& data);
bool QxParseRecoveryText(const std::string& text, SRecoveryData* data, std::string* reason);
bool QxReadRecoveryFile(const std::string& path, SRecoveryData* data, std::string* reason);
bool QxWriteRecoveryFile(const std::string& path, const SRecoveryData& data, std::string* reason);
