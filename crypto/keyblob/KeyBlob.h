// The key blob of a medium in memory: EID, key records, the Extra values and
// the needs-rewrite flag; Load and Serialize turn it from and into the
// scrambled byte form (body, then the scrambler's 16-byte check state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/keyblob/KeyRecord.h"
#include "crypto/keyblob/PropertyNode.h"
#include "crypto/keyblob/SecureBytes.h"

// Names of the Extra values.
#define QX_EXTRA_PWD_FAILURES "PWDFailures"
#define QX_EXTRA_LAST_INVALID_PWD "LastInvalidPWD"
#define QX_EXTRA_PASSWORD_POLICIES "PasswordPolicies"
#define QX_EXTRA_ENABLE_CR "EnableCR"
#define QX_EXTRA_AESLOG_DATA "AESLOG_DATA"
// One byte, 1: the medium has a read-only password.
#define QX_EXTRA_RO_PASSWORD "ROPassword"
// One byte, 1: a session opened with the read-only password may change it.
#define QX_EXTRA_RO_USER_PWD_CHANGE "ROUserPwdChange"

class CKeyBlob {
 public:
  bool Load(const uint8_t* data, size_t length);
  bool Serialize(QxSecureBytes* out);
  bool NeedsRewrite() const { return m_bNeedsRewrite; }
  void SetNeedsRewrite() { m_bNeedsRewrite = true; }

  // False when there is no Extra node or no value of that name; otherwise the
  // value's bytes (empty unless it holds bytes).
  bool GetExtraValue(const char* name, QxSecureBytes* value) const;
  // A non-empty value creates or replaces the value; null or empty removes
  // every value of that name. Sets the needs-rewrite flag.
  void SetExtraValue(const char* name, const uint8_t* data, size_t length);
  const CPropertyNode* Extra() const { return m_pExtra.get(); }

  size_t RecordCount() const { return m_vRecords.size(); }
  KeyRecord& Record(size_t i) { return m_vRecords[i]; }
  const KeyRecord& Record(size_t i) const { return m_vRecords[i]; }
  int32_t RecordType(size_t i) const { return m_vRecords[i].type; }
  void RemoveRecord(size_t i);
  void AddRecord(KeyRecord record) { m_vRecords.push_back(std::move(record)); }
  void ClearRecords() { m_vRecords.clear(); }

  const std::u16string& Eid() const { return m_sEid; }
  void SetEid(const std::u16string& eid) { m_sEid = eid; }

 private:
  std::u16string m_sEid;
  std::vector<KeyRecord> m_vRecords;
  std::unique_ptr<CPropertyNode> m_pExtra;
  bool m_bNeedsRewrite = false;
};
