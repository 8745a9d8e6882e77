/*
 * Converts challenges and responses between bytes and text, and drives key recovery with
 * CKeyAccess. The constructor loads a key manager from the store. GetChallengeText makes a
 * challenge and keeps it. SetPasswordWithResponse checks the typed response against that kept
 * challenge, replaces the user-password records under a new password, and writes the serialized
 * blob back through the same store. The kept challenge is the only link between the two calls, so
 * SetPasswordWithResponse returns 0x8008 until GetChallengeText has succeeded once. The scramble
 * and descramble pair run one 16-bit state, and both update it from the plain bytes.
 */
#include "crypto/vlt/KeyRecovery.h"

#include "crypto/vlt/CryptoLog.h"
#include "crypto/vlt/MediumKeysEx.h"
#include "crypto/vlt/PasswordSchemes.h"
#include "platform/Endian.h"
#include "platform/SecureZero.h"

// Start value of the direct-form response's descrambling state.
static const uint16_t kResponseStart = 0xA53C;

// Example: "1a 2G3" gives {0x1A, 0x20}. The blank is skipped, 'G' counts as 0 so '2' and 'G' make
// 0x20, and the odd final '3' is dropped because high is still set when the loop ends.
bool QxResponseTextToBytes(const char* text, std::vector<uint8_t>* bytes) {
  if (!text || !bytes) return false;
  bytes->clear();
  int high = -1;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    unsigned char c = *p;
    if (c <= 32 || c >= 128) continue;
    int v = 0;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    if (high < 0) {
      high = v;
    } else {
      bytes->push_back(uint8_t((high << 4) | v));
      high = -1;
    }
  }
  return true;
}

// Example: {0x1A, 0x2B, 0x3C} gives "1A2B 3C". With 40 bytes there is a line break after byte 20
// and none after byte 40, because the last byte breaks out before any separator.
std::u16string QxChallengeToText(const uint8_t* challenge, size_t length) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text;
  for (size_t i = 0; i < length; ++i) {
    text.push_back(kHex[challenge[i] >> 4]);
    text.push_back(kHex[challenge[i] & 15]);
    if (i + 1 == length) break;
    if ((i + 1) % 20 == 0)
      text += u"\r\n";
    else if ((i + 1) % 2 == 0)
      text.push_back(u' ');
  }
  return text;
}

bool QxDescrambleResponse(const uint8_t* response, size_t length, QxSecureBytes* plain) {
  if (!response || length < 2 || !plain) return false;
  QxSecureBytes b(response, response + length);
  uint32_t s = kResponseStart;
  // Only the first length-2 bytes are descrambled; the last two hold the check value in the clear.
  // The state is advanced with the descrambled byte, which is the plain byte that
  // QxScrambleResponse fed into its own state, so both sides walk the same sequence.
  for (size_t i = 0; i + 2 < length; ++i) {
    b[i] = uint8_t(b[i] ^ (s & 0xFF));
    s = (s + ((uint32_t(b[i]) * 16) | uint32_t(i))) & 0xFFFF;
  }
  // For a 2-byte response the loop does not run, so the check value must equal kResponseStart and
  // the result is empty.
  if (LoadLE16(&b[length - 2]) != s) return false;
  b.resize(length - 2);
  plain->swap(b);
  return true;
}

void QxScrambleResponse(const uint8_t* plain, size_t length, std::vector<uint8_t>* response) {
  response->assign(length + 2, 0);
  uint32_t s = kResponseStart;
  for (size_t i = 0; i < length; ++i) {
    (*response)[i] = uint8_t(plain[i] ^ (s & 0xFF));
    s = (s + ((uint32_t(plain[i]) * 16) | uint32_t(i))) & 0xFFFF;
  }
  StoreLE16(&(*response)[length], uint16_t(s));
}

CKeyAccess::CKeyAccess(IKeyBlobStore* store, QxPasswordPrompt prompt, EVltMediumKind kind)
    : m_pStore(store), m_pfnPrompt(std::move(prompt)), m_eKind(kind) {
  // Null when the store has no blob or it does not load. Every method checks m_pKeyManager before
  // use.
  m_pKeyManager = QxLoadKeyManager(store, false, kind);
  if (m_pKeyManager) m_pKeyManager->SetPasswordCallback(m_pfnPrompt);
}

CKeyAccess::~CKeyAccess() = default;

bool CKeyAccess::IsRecoveryOffered() {
  std::vector<uint8_t> challenge;
  // The challenge made here is discarded; only GetChallengeText keeps one.
  return m_pKeyManager && m_pKeyManager->ChallengeResponseEnabled() && m_pKeyManager->MakeChallenge(&challenge);
}

uint32_t CKeyAccess::GetChallengeText(std::u16string* text) {
  if (!m_pStore || !m_pKeyManager) return FS_STATUS_CONTAINER_OPEN_FAILED;
  std::vector<uint8_t> challenge;
  if (!m_pKeyManager->ChallengeResponseEnabled() || !m_pKeyManager->MakeChallenge(&challenge) || challenge.empty())
    return FS_STATUS_INTERNAL_B;
  // Kept for SetPasswordWithResponse, which must answer this exact challenge; a later call
  // replaces it.
  m_vChallenge = challenge;
  if (text) *text = QxChallengeToText(challenge.data(), challenge.size());
  return FS_STATUS_SUCCESS;
}

uint32_t CKeyAccess::SetPasswordWithResponse(const char* responseText) {
  if (!m_pStore || !m_pKeyManager || m_vChallenge.empty()) return FS_STATUS_CONTAINER_OPEN_FAILED;
  std::vector<uint8_t> response;
  if (!QxResponseTextToBytes(responseText, &response)) return FS_STATUS_INTERNAL_B;
  QxSecureBytes dek;
  bool recovered = m_pKeyManager->RecoverWithResponse(m_vChallenge.data(), m_vChallenge.size(), response.data(),
                                                      response.size(), &dek, true);
  // The response bytes are overwritten with zeros before either outcome is returned.
  QxSecureZero(response);
  if (!recovered || dek.empty()) {
    QxKeysLog("[CKeyAccess::SetPasswordWithResponse] Error, response not accepted \n");
    return FS_STATUS_INTERNAL_B;
  }
  std::string keyID;
  // The key ID of the first user-password record is carried over, so the replacement record keeps
  // that identity after all records of the type are removed.
  for (size_t i = 0; i < m_pKeyManager->RecordCount() && keyID.empty(); ++i)
    if (m_pKeyManager->RecordType(i) == KEYREC_USER_PASSWORD) keyID = m_pKeyManager->Record(i).keyID;
  m_pKeyManager->RemoveRecordsOfType(KEYREC_USER_PASSWORD);
  KeyRecord tmpl = QxDefaultPasswordTemplate(KEYREC_USER_PASSWORD);
  tmpl.keyID = keyID;
  if (!m_pKeyManager->AddKeyRecords(nullptr, 1, &tmpl, dek.data(), dek.size(), 0)) {
    // Read before reloading, because the fresh key manager does not carry the state of the failed
    // attempt.
    uint32_t state = m_pKeyManager->UnlockState();
    // The in-memory blob has lost records; load it again so that a retry
    // starts from what the medium holds.
    m_pKeyManager = QxLoadKeyManager(m_pStore, false, m_eKind);
    if (m_pKeyManager) m_pKeyManager->SetPasswordCallback(m_pfnPrompt);
    if (state == UNLOCK_STATE_CANCELLED) return FS_STATUS_ACCESS_DENIED;
    if (state == UNLOCK_STATE_POLICY) return FS_STATUS_STANDALONE_FORBIDDEN;
    return FS_STATUS_INTERNAL_A;
  }
  QxSecureBytes bytes;
  // The blob is written only after the new record was added in memory; nothing reaches the store
  // on any earlier failure.
  if (!m_pKeyManager->Serialize(&bytes) ||
      m_pStore->WriteKeyBlob(bytes.data(), uint32_t(bytes.size())) != KEYBLOB_WRITTEN) {
    QxKeysLog("[CKeyAccess::SetPasswordWithResponse] Error, new key blob not written \n");
    return FS_STATUS_INTERNAL_A;
  }
  return FS_STATUS_SUCCESS;
}
