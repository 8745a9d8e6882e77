// The audit log on real volumes: through the FAT engine over an image made
// by mkfs.fat, and through the file-system factory on an encrypted container
// written by the independent container writer. Each log must read back after
// the volume was closed and opened again; natively fsck.fat and mtools check
// the volume and the log's bytes as well.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "AuditTestSupport.h"
#include "ContainerWriter.h"
#include "audit/AuditLog.h"
#include "audit/AuditLogReader.h"
#include "crypto/vlt/BlobAuthoring.h"
#include "fat/FATFileSystem.h"
#include "volume/FsFactory.h"
#include "media/PlainImageDevice.h"
#include "platform/Utf.h"

namespace {

// The key blob's Extra values for a plain image, kept across mounts.
class CMapKeyHooks : public IFatKeyHooks {
 public:
  explicit CMapKeyHooks(std::map<std::u16string, std::vector<uint8_t>>* values) : m_pValues(values) {}
  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK, bool) override { return FS_STATUS_NOT_SUPPORTED; }
  bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) override {
    auto it = m_pValues->find(name);
    if (it == m_pValues->end()) return false;
    out->bytes = it->second;
    return true;
  }
  bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) override {
    (*m_pValues)[name] = value;
    return true;
  }

 private:
  std::map<std::u16string, std::vector<uint8_t>>* m_pValues;
};

int PasswordCallback(char16_t* buffer, bool, bool, const char16_t*) {
  const char16_t* pw = u"Secret-1";
  size_t n = 0;
  while (pw[n]) buffer[n] = pw[n], ++n;
  buffer[n] = 0;
  return 1;
}

#ifndef _WIN32
int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
#endif

std::u16string Name(const char* prefix, int i) { return Utf8ToUtf16(prefix + std::to_string(i) + ".txt"); }

// One session of the explorer on an open medium: validate the log or start a
// new one, add records (cached, one flush on the way at 100), flush at close.
// A medium without a log key validates; its first flush makes key and log.
void Session(IFilesystem* fs, int records, int first) {
  CAuditLog log(fs);
  if (!log.ValidateLogFile()) {
    QXHANDLE h = log.CreateNew(true);
    ASSERT_NE(h, QX_INVALID_HANDLE);
    fs->CloseHandle(h);
  }
  for (int i = first; i < first + records; ++i)
    ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_COPY_OUT, Name("\\Reports\\file", i).c_str(),
                                    Name("C:\\Users\\me\\file", i).c_str(), QX_INVALID_HANDLE));
  ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));
}

void ExpectLog(IFilesystem* fs, size_t records) {
  SAuditLogReport r;
  ASSERT_TRUE(ReadAuditLog(fs, &r)) << FormatAuditLogText(r);
  ASSERT_EQ(r.records.size(), records);
  for (size_t i = 0; i < records; ++i) {
    EXPECT_EQ(r.records[i].fields.firstName, Name("\\Reports\\file", int(i)));
    EXPECT_EQ(r.records[i].fields.action, AUDIT_ACTION_COPY_OUT);
  }
}

}  // namespace

class AuditVolumeTest : public AuditTest {
 protected:
  void SetUp() override {
    AuditTest::SetUp();
    const char* bin = std::getenv("QVF_BINARY_DIR");
    if (bin) m_vImage = ReadWholeFile(HostPath(std::string(bin) + "/tests/audit/fixture/fat.img"));
    if (m_vImage.empty()) GTEST_SKIP() << "no fixture image (run through ctest)";
    m_strFolder = FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
#ifndef _WIN32
  // fsck.fat on the volume, then the log's bytes through mtools, decrypted
  // as one chain from the initial IV of the given key material.
  void CheckWithHostTools(const std::vector<uint8_t>& volume, const std::vector<uint8_t>& logData, size_t records) {
    std::string img = m_strFolder + "check.img";
    ASSERT_TRUE(WriteWholeFile(img, volume));
    ASSERT_EQ(Shell("fsck.fat -n " + img), 0);
    std::string out = m_strFolder + "log.bin";
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -o -n -i " + img + " ::/qxsectormap.hidden " + out), 0);
    CMemoryFilesystem mem;
    mem.m_mapFiles[u"\\qxsectormap.hidden"] = ReadWholeFile(out);
    mem.m_mapBlob[kAuditLogDataName] = logData;
    std::vector<std::u16string> texts;
    std::vector<uint8_t> trailer;
    DecryptWholeLog(mem, &texts, &trailer);
    EXPECT_EQ(texts.size(), records);
  }
#endif
  std::vector<uint8_t> m_vImage;
  std::string m_strFolder;
};

TEST_F(AuditVolumeTest, LogThroughTheFatEngineReadsBackAfterRemount) {
  std::string img = m_strFolder + "fat.img";
  ASSERT_TRUE(WriteWholeFile(img, m_vImage));
  std::map<std::u16string, std::vector<uint8_t>> values;
  auto mount = [&]() {
    auto* dev = new CPlainImageDevice();
    EXPECT_TRUE(dev->Open(Utf8ToUtf16(img), false));
    auto fs = std::make_unique<CFATFileSystem>(dev);
    EXPECT_TRUE(fs->Mount());
    fs->SetKeyHooks(new CMapKeyHooks(&values));
    return fs;
  };
  Session(mount().get(), 150, 0);
  ExpectLog(mount().get(), 150);
  Session(mount().get(), 1, 150);
  ExpectLog(mount().get(), 151);
#ifndef _WIN32
  CheckWithHostTools(ReadWholeFile(img), values[kAuditLogDataName], 151);
#endif
}

TEST_F(AuditVolumeTest, LogOnAnEncryptedContainerReadsBackAfterReopen) {
  CBlobAuthor author(TestKey().data(), TestKey().size());
  ASSERT_TRUE(author.AddPasswordRecord(1, u"Secret-1", "SHA-256", 10));
  TestContainerParams params;
  ASSERT_TRUE(author.Build(&params.blob));
  auto files = WriteTestContainer(m_strFolder, m_vImage, params);
  ASSERT_EQ(files.size(), 1u);
  std::u16string path = Utf8ToUtf16(files[0]);

  auto open = [&]() {
    IFilesystem* fs = nullptr;
    EXPECT_EQ(FS_CreateInstance(&fs, path.c_str(), false, nullptr, PasswordCallback, nullptr, 512, nullptr, nullptr),
              FS_STATUS_SUCCESS);
    return std::unique_ptr<IFilesystem, void (*)(IFilesystem*)>(fs, FS_DestroyInstance);
  };
  {
    auto fs = open();
    ASSERT_TRUE(fs);
    Session(fs.get(), 120, 0);
  }
  {
    auto fs = open();
    ASSERT_TRUE(fs);
    ExpectLog(fs.get(), 120);
    Session(fs.get(), 1, 120);
  }
  std::vector<uint8_t> logData;
  {
    auto fs = open();
    ASSERT_TRUE(fs);
    ExpectLog(fs.get(), 121);
    FsBlobValue v;
    ASSERT_TRUE(fs->GetKeyBlobValue(kAuditLogDataName, &v));
    logData = v.bytes;
  }
  EXPECT_EQ(logData.size(), 32u);
#ifndef _WIN32
  // The volume as the independent reader decrypts it.
  CheckWithHostTools(ReadTestContainer(m_strFolder, params), logData, 121);
#endif
}
