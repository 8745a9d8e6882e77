/*
 * Reads and writes the medium's remembered-choice record through the filesystem's named blob
 * values. Load clears every field and then lays over it whatever values exist. Save writes only
 * the 20-byte record; the two password flags are only ever read here.
 */
#include "ui/UserDataRecord.h"

#include "media/IFilesystem.h"
#include "platform/Endian.h"

namespace {
const char16_t kRecordName[] = u"QvfExplorerUserData";
const char16_t kROPassword[] = u"ROPassword";
const char16_t kROUserPwdChange[] = u"ROUserPwdChange";
}  // namespace

bool CUserDataRecord::FlagValue(const std::vector<uint8_t>& bytes) { return bytes.size() == 1 && bytes[0] != 0; }

bool CUserDataRecord::Parse(const std::vector<uint8_t>& b) {
  if (b.size() < kSize) return false;
  // The first word is the version: 0 and 1 are accepted, while 2 and above reject the whole
  // record, so the choices stay as Load cleared them.
  if (LoadLE32(b.data()) >= 2) return false;
  m_bWipeRemembered = LoadLE32(b.data() + 4) != 0;
  m_bWipeAnswer = LoadLE32(b.data() + 8) != 0;
  m_bUpdateRemembered = LoadLE32(b.data() + 12) != 0;
  m_bUpdateAnswer = LoadLE32(b.data() + 16) != 0;
  return true;
}

std::vector<uint8_t> CUserDataRecord::Serialize() const {
  std::vector<uint8_t> b(kSize);
  StoreLE32(b.data(), kVersion);
  StoreLE32(b.data() + 4, m_bWipeRemembered ? 1 : 0);
  StoreLE32(b.data() + 8, m_bWipeAnswer ? 1 : 0);
  StoreLE32(b.data() + 12, m_bUpdateRemembered ? 1 : 0);
  StoreLE32(b.data() + 16, m_bUpdateAnswer ? 1 : 0);
  return b;
}

void CUserDataRecord::Load(IFilesystem* fs) {
  *this = CUserDataRecord();
  if (!fs) return;
  FsBlobValue v;
  if (fs->GetKeyBlobValue(kRecordName, &v)) Parse(v.bytes);
  FsBlobValue ro;
  if (fs->GetKeyBlobValue(kROPassword, &ro)) m_bReadOnlyPasswordExists = FlagValue(ro.bytes);
  FsBlobValue change;
  if (fs->GetKeyBlobValue(kROUserPwdChange, &change)) m_bUserMayChangeReadOnlyPassword = FlagValue(change.bytes);
}

bool CUserDataRecord::Save(IFilesystem* fs, bool mediaReadOnly) {
  if (!fs || mediaReadOnly) return false;
  if (!fs->SetKeyBlobValue(kRecordName, Serialize())) return false;
  m_bDirty = false;
  return true;
}

void CUserDataRecord::RestoreAllWarnings() {
  m_bWipeRemembered = false;
  m_bUpdateRemembered = false;
  m_bDirty = true;
}
