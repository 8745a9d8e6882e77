// The audit log on a real FAT volume: written through the FAT engine over an
// image made by mkfs.fat, checked with fsck.fat and read back with mtools and
// with the reader after the volume was unmounted and mounted again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "AuditTestSupport.h"
#include "audit/AuditLog.h"
#include "audit/AuditLogReader.h"
#include "fat/FATFileSystem.h"
#include "media/PlainImageDevice.h"
#include "platform/Utf.h"

namespace {

// The key blob's Extra values, kept by the test across mounts.
class CMapKeyHooks : public IFatKeyHooks {
 public:
  // Keeps a pointer to a map the caller owns. Each mount makes a new hooks object over the
  // fixture's map, so a key written in one session is still there after a remount.
  explicit CMapKeyHooks(std::map<std::u16string, std::vector<uint8_t>>* values) : m_pValues(values) {}
  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK, bool) override { return FS_STATUS_NOT_SUPPORTED; }
  // A missing name returns false and leaves *out untouched. The log reads that as no key yet.
  bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) override {
    auto it = m_pValues->find(name);
    if (it == m_pValues->end()) return false;
    out->bytes = it->second;
    return true;
  }
  // Inserts the value or overwrites an existing one, and never reports failure.
  bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) override {
    (*m_pValues)[name] = value;
    return true;
  }

 private:
  std::map<std::u16string, std::vector<uint8_t>>* m_pValues;
};

// Runs a host command with its output thrown away and returns std::system's status. Callers treat
// any nonzero status as a missing tool or a failed check.
int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

}  // namespace

class AuditFatTest : public AuditTest {
 protected:
  // The old image is removed first because mkfs.fat -C refuses to overwrite a file. 8192 is a
  // count of 1 KiB blocks, so the image is an 8 MiB FAT16 volume with 512-byte sectors and one
  // sector per cluster. If mkfs.fat is absent the test is skipped, not failed.
  void SetUp() override {
    AuditTest::SetUp();
#ifdef _WIN32
    GTEST_SKIP() << "mkfs.fat and mtools are host tools";
#endif
    m_strImage = "audit_fat.img";
    std::remove(m_strImage.c_str());
    if (Shell("mkfs.fat -C -F 16 -s 1 -n AUDIT -S 512 " + m_strImage + " 8192") != 0) GTEST_SKIP() << "no mkfs.fat";
  }
  // Returns nullptr if the image will not open or will not mount. The device is deleted here only
  // when Open fails; after that it belongs to CFATFileSystem. The key hooks are attached after
  // Mount and point at m_mapValues.
  std::unique_ptr<CFATFileSystem> Mount() {
    auto* dev = new CPlainImageDevice();
    if (!dev->Open(Utf8ToUtf16(m_strImage), false)) {
      delete dev;
      return nullptr;
    }
    auto fs = std::make_unique<CFATFileSystem>(dev);
    if (!fs->Mount()) return nullptr;
    fs->SetKeyHooks(new CMapKeyHooks(&m_mapValues));
    return fs;
  }
  std::string m_strImage;
  std::map<std::u16string, std::vector<uint8_t>> m_mapValues;
};

// The first session writes 151 records: the log-started record from CreateNew plus 150 cached
// ones. The 100th cached record writes a batch and the final flush writes the remaining 50.
TEST_F(AuditFatTest, LogOnTheVolumeReadsBackAfterRemount) {
  {
    auto fs = Mount();
    ASSERT_TRUE(fs);
    CAuditLog log(fs.get());
    // With no key on the volume there is nothing to validate, so the check passes.
    EXPECT_TRUE(log.ValidateLogFile()) << "no key yet";
    // CreateNew returns the new log still open. The test closes that handle at once.
    QXHANDLE h = log.CreateNew(true);
    ASSERT_NE(h, QX_INVALID_HANDLE);
    fs->CloseHandle(h);
    for (int i = 0; i < 150; ++i) {
      std::u16string n = Utf8ToUtf16(std::to_string(i));
      ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_COPY_OUT, (u"\\Reports\\file" + n + u".txt").c_str(),
                                      (u"C:\\Users\\me\\file" + n + u".txt").c_str(), QX_INVALID_HANDLE));
    }
    ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));
  }
  // fsck.fat -n only checks and never repairs. Exit status 0 means the volume the FAT engine wrote
  // is consistent.
  ASSERT_EQ(Shell("fsck.fat -n " + m_strImage), 0);

  // mtools sees the same bytes, which decrypt as one chain.
  ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -o -n -i " + m_strImage + " ::/qxsectormap.hidden audit_fat.log"), 0);
  std::ifstream in("audit_fat.log", std::ios::binary);
  // The bytes copied out by mtools are placed in the in-memory medium under the log's path, and
  // the key values are copied beside them, so DecryptWholeLog can check the chain without the FAT
  // engine.
  m_fs.m_mapFiles[u"\\qxsectormap.hidden"].assign(std::istreambuf_iterator<char>(in), {});
  m_fs.m_mapBlob = m_mapValues;
  std::vector<std::u16string> texts;
  std::vector<uint8_t> trailer;
  DecryptWholeLog(m_fs, &texts, &trailer);
  ASSERT_EQ(texts.size(), 151u);

  {
    auto fs = Mount();
    ASSERT_TRUE(fs);
    SAuditLogReport r;
    ASSERT_TRUE(ReadAuditLog(fs.get(), &r)) << FormatAuditLogText(r);
    ASSERT_EQ(r.records.size(), 151u);
    EXPECT_EQ(r.records[0].fields.action, AUDIT_ACTION_LOG_STARTED);
    // Index 150 is the last record and carries the last name written, file149.
    EXPECT_EQ(r.records[150].fields.firstName, u"\\Reports\\file149.txt");
    CAuditLog log(fs.get());
    ASSERT_TRUE(log.ValidateLogFile());
    // AddRecord caches the record and flushes straight away, so the third mount finds 152 records.
    ASSERT_TRUE(log.AddRecord(AUDIT_ACTION_DELETE, u"\\Reports\\file0.txt", nullptr, QX_INVALID_HANDLE));
  }
  ASSERT_EQ(Shell("fsck.fat -n " + m_strImage), 0);
  {
    auto fs = Mount();
    ASSERT_TRUE(fs);
    SAuditLogReport r;
    ASSERT_TRUE(ReadAuditLog(fs.get(), &r));
    ASSERT_EQ(r.records.size(), 152u);
    EXPECT_EQ(r.records[151].fields.action, AUDIT_ACTION_DELETE);
  }
}
