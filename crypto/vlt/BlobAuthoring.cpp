/*
 * Builds a key blob in memory around one data-encryption key. Each Add call makes a KeyRecord
 * stamped with the current key id and appends it to m_blob. The Set calls store extra values, and
 * Build serialises the result. SetKeyId affects only records added after it, since each record
 * copies m_sKeyId when it is made. The free functions turn a response key, or a challenge tail
 * plus the key, into the text a help desk reads out.
 */
#include "crypto/vlt/BlobAuthoring.h"

#include "crypto/keyblob/PropertyStream.h"
#include "crypto/policy/PasswordPolicy.h"
#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/KeyRecovery.h"
#include "crypto/vlt/PasswordSchemes.h"
#include "platform/SecureZero.h"

CBlobAuthor::CBlobAuthor(const uint8_t* dek, size_t dekLength) : m_vDek(dek, dek + dekLength) {}

CBlobAuthor::~CBlobAuthor() = default;

// The password is copied into secure storage and also converted to UTF-8. QxMakePasswordRecord
// gets both forms, the template and the key, and fills r. When it fails, nothing is added to the
// blob.
bool CBlobAuthor::AddPasswordRecord(int32_t type, const std::u16string& password, const std::string& hashAlgo,
                                    int32_t iterations) {
  KeyRecord tmpl;
  tmpl.type = type;
  tmpl.HashAlgo = hashAlgo;
  tmpl.pwdIterations = iterations;
  tmpl.keyID = m_sKeyId;
  QxSecureU16 pw(password.begin(), password.end());
  QxSecureU8 utf8;
  QxPasswordToUtf8(pw, &utf8);
  KeyRecord r;
  if (!QxMakePasswordRecord(tmpl, pw, utf8, m_vDek.data(), m_vDek.size(), &r)) return false;
  m_blob.AddRecord(std::move(r));
  return true;
}

void CBlobAuthor::AddOpenRecord() {
  KeyRecord r;
  r.type = KEYREC_OPEN;
  r.keyID = m_sKeyId;
  // An open record holds a plain copy of the key in encDEK, with no wrapping.
  r.encDEK = m_vDek;
  m_blob.AddRecord(std::move(r));
}

bool CBlobAuthor::AddChallengeRecord(std::vector<uint8_t> challenge, QxSecureBytes* responseKey) {
  // Only an empty challenge is replaced by 16 generator bytes; a challenge the caller supplies is
  // kept as it is, at any length.
  if (challenge.empty()) {
    challenge.resize(16);
    if (!c_PRNGReadBytes(nullptr, challenge.data(), 16)) return false;
  }
  QxSecureBytes kek(32);
  if (!c_PRNGReadBytes(nullptr, kek.data(), 32)) return false;
  // RFC 3394 output is 8 bytes longer than its input, so a 32-byte key wraps to 40 bytes. len
  // receives the produced length, and wrapped is trimmed to it.
  QxSecureBytes wrapped(m_vDek.size() + 8);
  uint32_t len = 0;
  if (!c_AESKeyWrap(kek.data(), 32, m_vDek.data(), uint32_t(m_vDek.size()), wrapped.data(), &len,
                    uint32_t(wrapped.size())))
    return false;
  wrapped.resize(len);
  KeyRecord r;
  r.type = KEYREC_CHALLENGE;
  r.keyID = m_sKeyId;
  r.challenge.assign(challenge.begin(), challenge.end());
  r.encDEK.swap(wrapped);
  m_blob.AddRecord(std::move(r));
  // With a null responseKey the random key-encryption key is not returned to the caller.
  if (responseKey) responseKey->swap(kek);
  return true;
}

void CBlobAuthor::AddAccountRecord(const std::u16string& userName, const std::u16string& userSID) {
  KeyRecord r;
  r.type = KEYREC_ACCOUNT;
  r.keyID = m_sKeyId;
  r.userName = userName;
  r.userSID = userSID;
  m_blob.AddRecord(std::move(r));
}

void CBlobAuthor::SetEnableCR(bool enable) {
  // Stored as a single byte. FsVLTCrypto::Load treats only a first byte of exactly 1 as enabled.
  uint8_t b = enable ? 1 : 0;
  m_blob.SetExtraValue(QX_EXTRA_ENABLE_CR, &b, 1);
}

bool CBlobAuthor::SetPolicy(const CPropertyNode& policyRoot) {
  QxSecureBytes stream;
  if (CPropertyStreamWriter::WriteNode(policyRoot, &stream) != QX_S_OK) return false;
  // The tree is serialised, then encoded before it is stored; SetPolicyText stores its text as
  // given, without this encoding.
  std::vector<uint8_t> text = QxEncodePolicyStream(std::vector<uint8_t>(stream.begin(), stream.end()));
  m_blob.SetExtraValue(QX_EXTRA_PASSWORD_POLICIES, text.data(), text.size());
  return true;
}

void CBlobAuthor::SetPolicyText(const std::string& text) {
  m_blob.SetExtraValue(QX_EXTRA_PASSWORD_POLICIES, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool CBlobAuthor::Build(std::vector<uint8_t>* blob) {
  QxSecureBytes bytes;
  // On a failed serialisation the caller's vector is left untouched.
  if (!m_blob.Serialize(&bytes)) return false;
  blob->assign(bytes.begin(), bytes.end());
  return true;
}

std::string QxKeyFormResponseText(const uint8_t* responseKey, size_t length) {
  // Each UTF-16 unit is truncated to one char, so only characters below 256 keep their value.
  std::u16string t = QxChallengeToText(responseKey, length);
  return std::string(t.begin(), t.end());
}

bool QxDirectFormResponseText(const uint8_t* challenge, size_t challengeLength, const uint8_t* dek, size_t dekLength,
                              std::string* text) {
  // The key length must fit one byte, hence the 255 limit. Example: a 32-byte key and a challenge
  // ending in AB CD give plain = 20 AB CD followed by the 32 key bytes, 35 bytes in all, before
  // scrambling.
  if (!challenge || challengeLength < 2 || !dek || dekLength == 0 || dekLength > 255) return false;
  QxSecureBytes plain;
  plain.push_back(uint8_t(dekLength));
  plain.push_back(challenge[challengeLength - 2]);
  plain.push_back(challenge[challengeLength - 1]);
  plain.insert(plain.end(), dek, dek + dekLength);
  std::vector<uint8_t> response;
  QxScrambleResponse(plain.data(), plain.size(), &response);
  *text = QxKeyFormResponseText(response.data(), response.size());
  // The scrambled bytes are wiped once the text has been made from them.
  QxSecureZero(response);
  return true;
}
