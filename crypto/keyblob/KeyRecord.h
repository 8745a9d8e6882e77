// One way of unlocking a medium: the data key wrapped (or, for the open
// record, stored) together with what is needed to check the password.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/keyblob/PropertyNode.h"
#include "crypto/keyblob/SecureBytes.h"

enum : int32_t {
  KEYREC_USER_PASSWORD = 1,
  KEYREC_ACCOUNT = 4,
  KEYREC_OPEN = 6,
  KEYREC_CHALLENGE = 7,
  KEYREC_READONLY_PASSWORD = 8,
};

constexpr int32_t kDefaultPwdIterations = 1000;
// Highest iteration count a password record may carry: 1000 times what new
// records use. A record beyond it is taken as damage (a crafted count would
// hold the unlock for hours), and the whole key blob with it.
constexpr int32_t kMaxPwdIterations = 10000000;

struct KeyRecord {
  int32_t type = 0;
  std::u16string userSID;
  std::u16string userName;
  std::string keyID;
  QxSecureBytes encDEK;
  QxSecureBytes pwdSalt;
  QxSecureBytes pwdCheck;
  QxSecureBytes pwdCheckSalt;
  QxSecureBytes challenge;
  std::string HashAlgo;
  int32_t pwdIterations = kDefaultPwdIterations;
};

bool QxIsValidRecordType(int32_t type);
// Node name of a record: "KEK" below type 7, "KEK2" from 7 on.
const char* QxRecordNodeName(int32_t type);
// Reads a record from its node; false when "type", "keyID" or "encDEK" is
// missing or the type is not one of 1, 4, 6, 7, 8.
bool QxReadKeyRecord(const CPropertyNode& node, KeyRecord* record);
// Fills a record's node (children in the writer's order); false for an
// invalid type.
bool QxWriteKeyRecord(const KeyRecord& record, CPropertyNode* node);
