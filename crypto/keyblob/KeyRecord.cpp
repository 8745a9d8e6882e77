/*
 * Maps key records to and from their property nodes. Reading looks up the type-specific children
 * by name and ignores any others. Writing appends them in a fixed order. Both check the type
 * against the five known values. Text the record keeps as UTF-8 (keyID, HashAlgo) is converted to
 * and from the UTF-16 that nodes hold.
 */
#include "crypto/keyblob/KeyRecord.h"

#include "platform/Utf.h"

bool QxIsValidRecordType(int32_t type) {
  return type == KEYREC_USER_PASSWORD || type == KEYREC_ACCOUNT || type == KEYREC_OPEN ||
         type == KEYREC_CHALLENGE || type == KEYREC_READONLY_PASSWORD;
}

// Example: type 6 gives "KEK", and 7 and 8 give "KEK2"; any other value also maps, so callers
// check validity first.
const char* QxRecordNodeName(int32_t type) { return type < KEYREC_CHALLENGE ? "KEK" : "KEK2"; }

bool QxReadKeyRecord(const CPropertyNode& node, KeyRecord* r) {
  const CPropertyNode* type = node.FindChild("type");
  const CPropertyNode* keyID = node.FindChild("keyID");
  const CPropertyNode* encDEK = node.FindChild("encDEK");
  // Only these three are required; type-specific children fall back to empty values or the default
  // iteration count.
  if (!type || !keyID || !encDEK) return false;
  KeyRecord rec;
  // AsInt also converts text, so a type stored as the text "1" still reads as 1.
  rec.type = type->Value().AsInt();
  if (!QxIsValidRecordType(rec.type)) return false;
  switch (rec.type) {
    case KEYREC_USER_PASSWORD:
    case KEYREC_READONLY_PASSWORD:
      rec.pwdCheck = node.GetBytes("pwdCheck");
      rec.pwdSalt = node.GetBytes("pwdSalt");
      // The count is not range-checked here; CKeyBlob::Load applies kMaxPwdIterations.
      rec.pwdIterations = node.GetInt("pwdIterations", kDefaultPwdIterations);
      rec.pwdCheckSalt = node.GetBytes("pwdCheckSalt");
      rec.HashAlgo = Utf16ToUtf8(node.GetText("HashAlgo", std::u16string()));
      break;
    case KEYREC_ACCOUNT:
      rec.userSID = node.GetText("userSID", std::u16string());
      rec.userName = node.GetText("userName", std::u16string());
      break;
    case KEYREC_CHALLENGE:
      rec.challenge = node.GetBytes("challenge");
      break;
    default:
      break;
  }
  // Lookup is by name, so the order in which the writer appended the children does not matter
  // here.
  rec.keyID = Utf16ToUtf8(keyID->Value().AsText());
  rec.encDEK = encDEK->Value().AsBytes();
  *r = std::move(rec);
  return true;
}

static void AppendBytes(CPropertyNode* node, const char* name, const QxSecureBytes& b) {
  node->AppendChild(name)->SetValue(CPropertyValue::FromBytes(b.data(), b.size()));
}

bool QxWriteKeyRecord(const KeyRecord& r, CPropertyNode* node) {
  if (!QxIsValidRecordType(r.type)) return false;
  node->AppendChild("type")->SetValue(CPropertyValue::FromInt(r.type));
  switch (r.type) {
    case KEYREC_USER_PASSWORD:
    case KEYREC_READONLY_PASSWORD:
      AppendBytes(node, "pwdCheck", r.pwdCheck);
      AppendBytes(node, "pwdSalt", r.pwdSalt);
      node->AppendChild("pwdIterations")->SetValue(CPropertyValue::FromInt(r.pwdIterations));
      // An empty HashAlgo or pwdCheckSalt is left out; reading it back gives an empty value again,
      // so the record is unchanged after a round trip.
      if (!r.HashAlgo.empty())
        node->AppendChild("HashAlgo")->SetValue(CPropertyValue::FromText(Utf8ToUtf16(r.HashAlgo)));
      if (!r.pwdCheckSalt.empty()) AppendBytes(node, "pwdCheckSalt", r.pwdCheckSalt);
      break;
    case KEYREC_ACCOUNT:
      node->AppendChild("userSID")->SetValue(CPropertyValue::FromText(r.userSID));
      node->AppendChild("userName")->SetValue(CPropertyValue::FromText(r.userName));
      break;
    case KEYREC_CHALLENGE:
      AppendBytes(node, "challenge", r.challenge);
      break;
    default:
      break;
  }
  node->AppendChild("keyID")->SetValue(CPropertyValue::FromText(Utf8ToUtf16(r.keyID)));
  AppendBytes(node, "encDEK", r.encDEK);
  return true;
}
