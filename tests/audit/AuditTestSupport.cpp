/*
 * Shared audit-test helpers. CDiagCapture installs CaptureHook for its lifetime and restores the
 * previous hook afterwards; the hook reaches the capture through one file-level pointer, so only
 * the most recently constructed capture receives lines. AuditTest::SetUp starts the crypto loader
 * before each test. SplitLog walks the raw log file item by item. DecryptWholeLog joins all item
 * ciphertexts, decrypts them as one CBC chain with the key and IV from the 32-byte data blob, and
 * cuts the plaintext back along the item sizes into record texts and the trailer.
 */
#include "AuditTestSupport.h"

#include <cstring>

#include "audit/AuditRecordText.h"
#include "crypto/provider/CryptoProvider.h"
#include "platform/Endian.h"

namespace {
CDiagCapture* g_pCapture = nullptr;
// Lines of any kind other than AUDIT_DIAG_DEBUG go to m_vLog; lines that arrive while no capture
// exists are dropped.
void CaptureHook(int kind, const char* line) {
  if (!g_pCapture) return;
  (kind == AUDIT_DIAG_DEBUG ? g_pCapture->m_vDebug : g_pCapture->m_vLog).push_back(line);
}
}  // namespace

CDiagCapture::CDiagCapture() : m_pfnPrev(QxSetAuditDiagHook(CaptureHook)) { g_pCapture = this; }
CDiagCapture::~CDiagCapture() {
  // Cleared before the previous hook is restored, so no line reaches a destroyed capture.
  g_pCapture = nullptr;
  QxSetAuditDiagHook(m_pfnPrev);
}
bool CDiagCapture::HasLine(const std::string& line) const {
  for (const auto& l : m_vLog)
    if (l == line) return true;
  return false;
}

void AuditTest::SetUp() { ASSERT_EQ(c_loader_Init(), 1); }

std::vector<uint8_t>& AuditTest::LogFile() {
  auto* f = m_fs.File(kAuditLogFileName);
  if (!f) {
    ADD_FAILURE() << "no log file";
    // The failure is already recorded; a static empty vector lets the function still return a
    // reference.
    static std::vector<uint8_t> none;
    return none;
  }
  return *f;
}

// File is not const, hence the const_cast; it only looks the file up.
bool AuditTest::HasLogFile() const { return const_cast<CMemoryFilesystem&>(m_fs).File(kAuditLogFileName) != nullptr; }

std::vector<SRawItem> SplitLog(const std::vector<uint8_t>& file) {
  std::vector<SRawItem> items;
  size_t pos = 0;
  while (pos < file.size()) {
    // Sizes are checked as file.size() - pos, which cannot overflow the way pos + len could.
    if (file.size() - pos < 4) {
      ADD_FAILURE() << "truncated marker at " << pos;
      break;
    }
    SRawItem it;
    it.marker = LoadLE32(&file[pos]);
    size_t len;
    // The trailer has no length field: 4 marker bytes, then 16 bytes. Every other item has a
    // marker and a little-endian length, e.g. a length of 32 takes 40 bytes in all.
    if (it.marker == kAuditTrailerMarker) {
      pos += 4;
      len = 16;
    } else {
      if (file.size() - pos < 8) {
        ADD_FAILURE() << "truncated header at " << pos;
        break;
      }
      len = LoadLE32(&file[pos + 4]);
      pos += 8;
    }
    if (file.size() - pos < len) {
      ADD_FAILURE() << "item beyond the end at " << pos;
      break;
    }
    it.cipher.assign(file.begin() + pos, file.begin() + pos + len);
    pos += len;
    items.push_back(std::move(it));
  }
  return items;
}

std::vector<uint8_t> CbcDecrypt(const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& cipher) {
  std::vector<uint8_t> buf = cipher;
  CQxCipherPair* pair = nullptr;
  EXPECT_EQ(c_AESInit(key, 16, iv, 16, &pair), 1);
  uint32_t len = uint32_t(buf.size());
  EXPECT_EQ(c_AESDecrypt(pair, 0, buf.data(), &len), 1);
  c_AESFree(pair);
  return buf;
}

void DecryptWholeLog(CMemoryFilesystem& fs, std::vector<std::u16string>* texts, std::vector<uint8_t>* trailer) {
  // operator[] inserts an empty value if the blob is missing, which then fails the size check; the
  // first 16 bytes are the key and the next 16 the IV.
  const auto& data = fs.m_mapBlob[kAuditLogDataName];
  ASSERT_EQ(data.size(), 32u);
  auto* file = fs.File(kAuditLogFileName);
  ASSERT_NE(file, nullptr);
  auto items = SplitLog(*file);
  ASSERT_FALSE(items.empty());
  std::vector<uint8_t> all;
  for (const auto& it : items) all.insert(all.end(), it.cipher.begin(), it.cipher.end());
  // Decrypting the joined ciphertext at once matches decrypting the items in turn only because
  // each item continues the chain from the previous ciphertext.
  std::vector<uint8_t> plain = CbcDecrypt(data.data(), data.data() + 16, all);
  size_t pos = 0;
  texts->clear();
  for (size_t i = 0; i < items.size(); ++i) {
    // The last item must be the trailer, and its 16 plaintext bytes become trailer; every other
    // item is a record sized by its ciphertext.
    if (i + 1 == items.size()) {
      EXPECT_EQ(items[i].marker, kAuditTrailerMarker);
      trailer->assign(plain.begin() + pos, plain.begin() + pos + 16);
    } else {
      EXPECT_EQ(items[i].marker, kAuditRecordMarker);
      texts->push_back(AuditRecordTextFromPlaintext(&plain[pos], items[i].cipher.size()));
    }
    pos += items[i].cipher.size();
  }
}
