/*
 * Load unscrambles a copy of the stored bytes and compares the resulting state with the trailing
 * 16 check bytes. It then parses the body as a property tree and keeps the EID, a copy of Extra
 * and every readable KEK or KEK2 record. Serialize rebuilds a tree from those fields, streams it
 * and scrambles it with the check state appended. The Extra setter edits the kept copy and sets
 * the needs-rewrite flag, as Load does for a challenge record under "KEK"; a successful Serialize
 * clears the flag.
 */
#include "crypto/keyblob/KeyBlob.h"

#include <cstring>
#include <new>

#include "crypto/keyblob/BlobScrambler.h"
#include "crypto/keyblob/PropertyStream.h"

bool CKeyBlob::Load(const uint8_t* data, size_t length) {
  // Every field is reset first, so a failed load never leaves records from an earlier blob.
  m_vRecords.clear();
  m_pExtra.reset();
  m_sEid.clear();
  m_bNeedsRewrite = false;
  if (!data || length < kBlobCheckStateSize) return false;

  size_t bodyLen = length - kBlobCheckStateSize;
  try {
    // The body is copied into a zeroing buffer because unscrambling works in place and the input
    // is const.
    QxSecureBytes body(data, data + bodyLen);
    uint8_t check[kBlobCheckStateSize];
    QxBlobScramble(BLOB_UNSCRAMBLE, body.data(), body.size(), check);
    // A mismatch rejects the blob before any parsing.
    if (std::memcmp(check, data + bodyLen, kBlobCheckStateSize) != 0) return false;

    CPropertyNode root;
    CPropertyStreamReader reader(body.data(), body.size());
    if (reader.ReadNode(&root) != QX_S_OK) return false;

    // Name lookups ignore A-Z case, so a child named "eid" also matches.
    if (const CPropertyNode* eid = root.FindChild("EID")) m_sEid = eid->Value().AsText();
    (void)root.FindChild("EncryptionAlgorithm");
    // A deep copy, so the kept Extra outlives the parsed tree.
    if (const CPropertyNode* extra = root.FindChild("Extra")) m_pExtra = std::make_unique<CPropertyNode>(*extra);

    for (size_t i = 0; i < root.ChildCount(); ++i) {
      const CPropertyNode& child = *root.Child(i);
      bool kek = QxNameEquals(child.Name(), "KEK");
      if (!kek && !QxNameEquals(child.Name(), "KEK2")) continue;
      KeyRecord rec;
      // Records with a missing field or an unknown type are skipped without failing the load.
      if (!QxReadKeyRecord(child, &rec)) continue;
      // A single password record over the cap rejects the whole blob, not just that record.
      if ((rec.type == KEYREC_USER_PASSWORD || rec.type == KEYREC_READONLY_PASSWORD) &&
          rec.pwdIterations > kMaxPwdIterations) {
        m_vRecords.clear();
        return false;
      }
      // A challenge record stored under "KEK" instead of "KEK2" is kept but flagged, so the next
      // Serialize writes it under the name QxRecordNodeName gives.
      if (kek && rec.type == KEYREC_CHALLENGE) m_bNeedsRewrite = true;
      m_vRecords.push_back(std::move(rec));
    }
  } catch (const std::bad_alloc&) {
    m_vRecords.clear();
    return false;
  }
  // A blob that parses but holds no usable record still fails.
  return !m_vRecords.empty();
}

bool CKeyBlob::Serialize(QxSecureBytes* out) {
  if (!out) return false;
  try {
    CPropertyNode root;
    for (const KeyRecord& rec : m_vRecords) {
      // One invalid record fails the whole write and leaves *out untouched.
      if (!QxIsValidRecordType(rec.type)) return false;
      if (!QxWriteKeyRecord(rec, root.AppendChild(QxRecordNodeName(rec.type)))) return false;
    }
    if (!m_sEid.empty()) root.AppendChild("EID")->SetValue(CPropertyValue::FromText(m_sEid));
    // The algorithm and bit count are always written as these fixed values; Load does not keep
    // them.
    root.AppendChild("EncryptionAlgorithm")->SetValue(CPropertyValue::FromText(u"AES"));
    root.AppendChild("EncryptionBits")->SetValue(CPropertyValue::FromInt(256));
    // An Extra node without values is left out.
    if (m_pExtra && m_pExtra->ChildCount() > 0) {
      auto extra = std::make_unique<CPropertyNode>(*m_pExtra);
      // Renamed because the kept node carries whatever letter case its loaded name had.
      extra->SetName("Extra");
      root.AppendChild(std::move(extra));
    }

    QxSecureBytes bytes;
    if (CPropertyStreamWriter::WriteNode(root, &bytes) != QX_S_OK) return false;
    // Sixteen zero bytes are appended first; the scrambler then overwrites them with its final
    // state, giving the body followed by the check state.
    bytes.resize(bytes.size() + kBlobCheckStateSize);
    size_t bodyLen = bytes.size() - kBlobCheckStateSize;
    QxBlobScramble(BLOB_SCRAMBLE, bytes.data(), bodyLen, bytes.data() + bodyLen);
    // *out receives the result only on success; its old contents move into the local buffer and
    // are zeroed when that buffer is freed.
    out->swap(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Cleared only after a complete write.
  m_bNeedsRewrite = false;
  return true;
}

bool CKeyBlob::GetExtraValue(const char* name, QxSecureBytes* value) const {
  if (!m_pExtra || !name) return false;
  const CPropertyNode* n = m_pExtra->FindChild(name);
  if (!n) return false;
  if (value) *value = n->Value().AsBytes();
  return true;
}

void CKeyBlob::SetExtraValue(const char* name, const uint8_t* data, size_t length) {
  if (!name) return;
  // The first edit on a blob without Extra creates the node under the name Serialize writes.
  if (!m_pExtra) m_pExtra = std::make_unique<CPropertyNode>("Extra");
  if (!data || length == 0) {
    m_pExtra->RemoveChildren(name);
  } else {
    CPropertyNode* n = m_pExtra->FindChild(name);
    if (!n) n = m_pExtra->AppendChild(name);
    n->SetValue(CPropertyValue::FromBytes(data, length));
  }
  // Set even when nothing was removed.
  m_bNeedsRewrite = true;
}

void CKeyBlob::RemoveRecord(size_t i) {
  if (i < m_vRecords.size()) m_vRecords.erase(m_vRecords.begin() + i);
}
