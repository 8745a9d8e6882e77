// CAuditLog over an in-memory medium: key material, file layout, the chain
// across flushes, the cache, and every failure path with its log line.
#include <gtest/gtest.h>

#include <cstring>

#include "AuditTestSupport.h"
#include "audit/AuditLog.h"
#include "audit/AuditRecordText.h"
#include "crypto/provider/CryptoProvider.h"
#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/Utf.h"

namespace {

// Current time on the same 64-bit FILETIME scale as record times. The tests use it to bracket a
// record's fileTime.
int64_t Now() { return int64_t(FileTimeToU64(QxNowFileTime())); }

// Fills n bytes with seed + 7*i, wrapping at 256. For example, Bytes(3, 1) gives {1, 8, 15}. The
// pattern is fixed, so two calls with the same arguments compare equal.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

}  // namespace

class AuditLogTest : public AuditTest {
 protected:
  // A medium with a log of the given records, written by one flush.
  void MakeLog(int records) {
    // Caches every record and then writes them all with one flush. Under 100 records nothing is
    // written before that flush. Afterwards no handle may be left open.
    CAuditLog log(&m_fs);
    for (int i = 0; i < records; ++i)
      ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_DELETE, (u"\\f" + Utf8ToUtf16(std::to_string(i))).c_str(),
                                      nullptr, QX_INVALID_HANDLE));
    ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));
    ASSERT_EQ(m_fs.m_nOpenHandles, 0);
  }
  // Returns a copy of the key-blob value. operator[] inserts an empty value when none exists, so
  // an absent key reads as size 0.
  std::vector<uint8_t> LogData() { return m_fs.m_mapBlob[kAuditLogDataName]; }
};

// With no key, Open makes a 32-byte value whose last 16 bytes equal the initial IV, and it creates
// an empty file. An empty file fails validation until the first append adds a record and a
// trailer.
TEST_F(AuditLogTest, OpenWithoutKeyMakesKeyAndEmptyLogThenAppends) {
  CAuditLog log(&m_fs);
  QXHANDLE h = log.Open();
  ASSERT_NE(h, QX_INVALID_HANDLE);
  ASSERT_EQ(LogData().size(), 32u);
  EXPECT_EQ(0, std::memcmp(LogData().data() + 16, log.GetInitialIV(), 16));
  EXPECT_TRUE(LogFile().empty());
  m_fs.CloseHandle(h);
  EXPECT_FALSE(log.ValidateLogFile()) << "an empty file has no trailer";

  ASSERT_TRUE(log.AddRecord(AUDIT_ACTION_OPEN, u"\\doc.txt", nullptr, QX_INVALID_HANDLE));
  EXPECT_TRUE(log.ValidateLogFile());
  // One record item and one trailer item, in that order.
  auto items = SplitLog(LogFile());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].marker, kAuditRecordMarker);
  EXPECT_EQ(items[1].marker, kAuditTrailerMarker);
  EXPECT_EQ(m_fs.m_nOpenHandles, 0);
  // AddRecord goes through FlushCachedRecords, which logs exactly one debug line.
  EXPECT_EQ(m_diag.m_vDebug, std::vector<std::string>{"Running FlushCachedRecords"});
}

// A key with no file makes Open start a new log under a fresh key and IV. The only record is
// log-started, with empty names, the fixed application name and reserved -1. Its time must fall
// between the two Now() readings.
TEST_F(AuditLogTest, KeyButNoFileStartsANewLogWithTheLogStartedRecord) {
  auto oldData = Bytes(32, 1);
  m_fs.m_mapBlob[kAuditLogDataName] = oldData;
  int64_t before = Now();
  CAuditLog log(&m_fs);
  QXHANDLE h = log.Open();
  int64_t after = Now();
  ASSERT_NE(h, QX_INVALID_HANDLE);
  m_fs.CloseHandle(h);
  EXPECT_TRUE(m_diag.HasLine("[CAuditLog::Open] Audit log file does not exist so create a new one \n"));
  EXPECT_NE(LogData(), oldData) << "a new log gets a new key and IV";

  std::vector<std::u16string> texts;
  std::vector<uint8_t> trailer;
  DecryptWholeLog(m_fs, &texts, &trailer);
  ASSERT_EQ(texts.size(), 1u);
  SAuditRecordFields f;
  ASSERT_TRUE(ParseAuditRecordText(texts[0], &f));
  EXPECT_EQ(f.firstName, u"");
  EXPECT_EQ(f.secondName, u"");
  EXPECT_EQ(f.application, u"QVF Explorer");
  EXPECT_EQ(f.reserved, -1);
  EXPECT_EQ(f.action, AUDIT_ACTION_LOG_STARTED);
  EXPECT_GE(f.fileTime, before);
  EXPECT_LE(f.fileTime, after);
  EXPECT_TRUE(log.ValidateLogFile());
}

// Only a 32-byte value counts as a key. At 31 or 33 bytes, validation passes and changes nothing.
// Open then writes a new 32-byte value and empties the existing file. It does not log the "does
// not exist" line, because the file is there.
TEST_F(AuditLogTest, LogDataOfAnyOtherSizeCountsAsAbsent) {
  for (size_t size : {31u, 33u}) {
    SCOPED_TRACE(size);
    m_fs.m_mapBlob.clear();
    m_fs.m_mapFiles.clear();
    m_fs.m_mapBlob[kAuditLogDataName] = Bytes(size, 9);
    m_fs.m_mapFiles[u"\\qxsectormap.hidden"] = Bytes(100, 3);

    CAuditLog validator(&m_fs);
    EXPECT_TRUE(validator.ValidateLogFile()) << "nothing to validate";
    EXPECT_EQ(LogData().size(), size) << "validation changes nothing";

    CAuditLog log(&m_fs);
    QXHANDLE h = log.Open();
    ASSERT_NE(h, QX_INVALID_HANDLE);
    m_fs.CloseHandle(h);
    EXPECT_EQ(LogData().size(), 32u) << "new key";
    EXPECT_TRUE(LogFile().empty()) << "new log replaces the old file";
    EXPECT_FALSE(m_diag.HasLine("[CAuditLog::Open] Audit log file does not exist so create a new one \n"));
  }
}

// Record lengths are UTF-16 text rounded up to 16-byte blocks. A 40-character text is 80 bytes,
// already whole blocks, so its cipher is 80 bytes with no extra block. A 41-character text is 82
// bytes, which rounds up to 96. The fixed part is measured with empty names and padded to 40 or 41
// with the first name.
TEST_F(AuditLogTest, Texts40And41CharactersLong) {
  int64_t t = Now();
  size_t fixed = FormatAuditRecordText(AUDIT_ACTION_COPY_OUT, u"", u"", kAuditApplicationName, t).size();
  ASSERT_LT(fixed, 40u);
  CAuditLog log(&m_fs);
  std::u16string first40(40 - fixed, u'a'), first41(41 - fixed, u'b');
  ASSERT_TRUE(log.AddRecord(AUDIT_ACTION_COPY_OUT, first40.c_str(), u"", QX_INVALID_HANDLE));
  ASSERT_TRUE(log.AddRecord(AUDIT_ACTION_COPY_OUT, first41.c_str(), u"", QX_INVALID_HANDLE));
  auto items = SplitLog(LogFile());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].cipher.size(), 80u);
  EXPECT_EQ(items[1].cipher.size(), 96u);
  // Each item starts with an 8-byte header whose bytes 4..7 hold the cipher length in
  // little-endian order, here 80 for the first record.
  EXPECT_EQ(LoadLE32(&LogFile()[4]), 80u);
  std::vector<std::u16string> texts;
  std::vector<uint8_t> trailer;
  DecryptWholeLog(m_fs, &texts, &trailer);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].size(), 40u);
  EXPECT_EQ(texts[1].size(), 41u);
}

// The second flush comes from a new log object, as after closing and
// reopening the medium: the chain continues from the file.
TEST_F(AuditLogTest, TwoFlushesDecryptAsOneChainEndingInTheInitialIv) {
  std::vector<std::u16string> names = {u"\\a", u"\\b", u"\\c", u"\\d", u"\\e"};
  {
    CAuditLog log(&m_fs);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_RENAME, names[i].c_str(), u"\\new", QX_INVALID_HANDLE));
    // Three cached records are below the batch size of 100, so no file exists before the flush.
    EXPECT_FALSE(HasLogFile()) << "cached only";
    ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));
    EXPECT_EQ(log.GetCachedCount(), 0u);
  }
  std::vector<uint8_t> first = LogFile();
  {
    CAuditLog log(&m_fs);
    ASSERT_TRUE(log.ValidateLogFile());
    for (int i = 3; i < 5; ++i)
      ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_RENAME, names[i].c_str(), u"\\new", QX_INVALID_HANDLE));
    ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));
    EXPECT_TRUE(log.ValidateLogFile());
  }
  // Only the trailer was rewritten.
  ASSERT_GT(LogFile().size(), first.size());
  // The trailer is the last 20 bytes: a 4-byte marker and one 16-byte block. Every byte before it
  // is unchanged, so the second flush wrote its records over the old trailer and added a new
  // trailer after them.
  EXPECT_TRUE(std::equal(first.begin(), first.end() - 20, LogFile().begin()));

  std::vector<std::u16string> texts;
  std::vector<uint8_t> trailer;
  DecryptWholeLog(m_fs, &texts, &trailer);
  ASSERT_EQ(texts.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SAuditRecordFields f;
    ASSERT_TRUE(ParseAuditRecordText(texts[i], &f));
    EXPECT_EQ(f.firstName, names[i]);
    EXPECT_EQ(f.secondName, u"\\new");
    EXPECT_EQ(f.action, AUDIT_ACTION_RENAME);
  }
  auto data = LogData();
  // The trailer decrypts to the initial IV, which is the second half of the key value.
  EXPECT_EQ(trailer, std::vector<uint8_t>(data.begin() + 16, data.end()));
  EXPECT_EQ(m_fs.m_nOpenHandles, 0);
}

// Up to 99 cached records cause no write and no CreateFile call. The 100th writes all 100 in one
// flush and empties the cache, in the order they were added.
TEST_F(AuditLogTest, HundredthCachedRecordWritesAllHundred) {
  CAuditLog log(&m_fs);
  for (int i = 1; i < 100; ++i)
    ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_COPY_IN, Utf8ToUtf16(std::to_string(i)).c_str(), u"\\dst",
                                    QX_INVALID_HANDLE));
  EXPECT_EQ(log.GetCachedCount(), 99u);
  EXPECT_FALSE(HasLogFile());
  EXPECT_EQ(m_fs.m_nCreateCalls, 0);
  ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_COPY_IN, u"100", u"\\dst", QX_INVALID_HANDLE));
  EXPECT_EQ(log.GetCachedCount(), 0u);
  std::vector<std::u16string> texts;
  std::vector<uint8_t> trailer;
  DecryptWholeLog(m_fs, &texts, &trailer);
  ASSERT_EQ(texts.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    SAuditRecordFields f;
    ASSERT_TRUE(ParseAuditRecordText(texts[i], &f));
    EXPECT_EQ(f.firstName, Utf8ToUtf16(std::to_string(i + 1)));
  }
  EXPECT_TRUE(log.ValidateLogFile());
  EXPECT_EQ(m_diag.m_vDebug.size(), 1u) << "one flush";
}

// Each damage leaves a file whose trailer fails validation. AddRecord then refuses to write and
// keeps its record cached. A later flush fails the same way. The file stays byte for byte as
// damaged, and no handle is left open.
TEST_F(AuditLogTest, LogWithoutTrailerRefusesToAppendAndKeepsTheCache) {
  MakeLog(2);
  const std::vector<uint8_t> good = LogFile();
  struct {
    const char* what;
    // Changes the file in place through the reference that LogFile() returns.
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"trailer cut short", [](std::vector<uint8_t>& f) { f.pop_back(); }},
      {"trailer marker changed", [](std::vector<uint8_t>& f) { f[f.size() - 20] ^= 1; }},
      {"byte after the trailer", [](std::vector<uint8_t>& f) { f.push_back(0); }},
      {"trailer missing", [](std::vector<uint8_t>& f) { f.resize(f.size() - 20); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the intact two-record log.
    LogFile() = good;
    c.damage(LogFile());
    const std::vector<uint8_t> damaged = LogFile();
    CAuditLog log(&m_fs);
    EXPECT_FALSE(log.ValidateLogFile());
    EXPECT_FALSE(log.AddRecord(AUDIT_ACTION_DELETE, u"\\x", nullptr, QX_INVALID_HANDLE));
    EXPECT_EQ(log.GetCachedCount(), 1u);
    EXPECT_FALSE(log.FlushCachedRecords(QX_INVALID_HANDLE));
    EXPECT_EQ(log.GetCachedCount(), 1u);
    EXPECT_EQ(LogFile(), damaged);
    EXPECT_EQ(m_fs.m_nOpenHandles, 0);
  }
}

// A write that stops partway through the first record fails, and the record is dropped from the
// cache. The file is now left without a valid trailer, so the next record stays cached.
// CreateNew(true) then starts a new log, and both the pending record and the log-started record
// end up in it.
TEST_F(AuditLogTest, WriteFailureLosesTheCacheAndTheTrailerSoTheLogStartsAgain) {
  MakeLog(1);
  CAuditLog log(&m_fs);
  m_fs.m_nWriteBudget = 30;  // part of the first record
  EXPECT_FALSE(log.AddRecord(AUDIT_ACTION_DELETE, u"\\x", nullptr, QX_INVALID_HANDLE));
  EXPECT_EQ(log.GetCachedCount(), 0u);
  // -1 lifts the write limit again.
  m_fs.m_nWriteBudget = -1;
  EXPECT_FALSE(log.ValidateLogFile());
  EXPECT_FALSE(log.AddRecord(AUDIT_ACTION_DELETE, u"\\y", nullptr, QX_INVALID_HANDLE));
  EXPECT_EQ(log.GetCachedCount(), 1u);

  // What the explorer does when the log does not validate.
  QXHANDLE h = log.CreateNew(true);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  m_fs.CloseHandle(h);
  EXPECT_TRUE(log.ValidateLogFile());
  std::vector<std::u16string> texts;
  std::vector<uint8_t> trailer;
  DecryptWholeLog(m_fs, &texts, &trailer);
  // The pending record is decrypted first, then the log-started record.
  ASSERT_EQ(texts.size(), 2u) << "the pending record, then the log-started record";
}

// A budget of 0 refuses the write before any byte lands. The cache is dropped, but the file and
// its trailer stay intact and the log still validates.
TEST_F(AuditLogTest, WriteRefusedForSpaceKeepsTheLogValid) {
  MakeLog(1);
  const std::vector<uint8_t> good = LogFile();
  CAuditLog log(&m_fs);
  m_fs.m_nWriteBudget = 0;
  EXPECT_FALSE(log.AddRecord(AUDIT_ACTION_DELETE, u"\\x", nullptr, QX_INVALID_HANDLE));
  EXPECT_EQ(log.GetCachedCount(), 0u);
  EXPECT_EQ(LogFile(), good);
  EXPECT_TRUE(log.ValidateLogFile());
}

// Builds a log by hand that has a trailer and no records. The trailer block is the second half of
// the key value encrypted by a CAESLogRecord initialised from both halves. The first append must
// validate and extend it under the same key.
TEST_F(AuditLogTest, LogOfOnlyATrailerTakesRecords) {
  // A log of no records: the trailer alone, the initial IV encrypted under itself.
  auto data = Bytes(32, 40);
  m_fs.m_mapBlob[kAuditLogDataName] = data;
  CAESLogRecord rec;
  // Init takes the first and second 16-byte halves of the 32-byte value.
  ASSERT_TRUE(rec.Init(data.data(), data.data() + 16));
  std::vector<uint8_t> block;
  ASSERT_TRUE(rec.Encrypt(data.data() + 16, 16, &block));
  std::vector<uint8_t> file = {0x01, 0x90, 0x12, 0x65};
  file.insert(file.end(), block.begin(), block.end());
  m_fs.m_mapFiles[u"\\qxsectormap.hidden"] = file;

  CAuditLog log(&m_fs);
  EXPECT_TRUE(log.ValidateLogFile());
  ASSERT_TRUE(log.AddRecord(AUDIT_ACTION_CREATE, u"\\new", nullptr, QX_INVALID_HANDLE));
  EXPECT_TRUE(log.ValidateLogFile());
  EXPECT_EQ(LogData(), data) << "same key";
  std::vector<std::u16string> texts;
  std::vector<uint8_t> trailer;
  DecryptWholeLog(m_fs, &texts, &trailer);
  EXPECT_EQ(texts.size(), 1u);
}

// Each block forces one failure and checks the exact diagnostic line. With a null file system,
// caching still succeeds but nothing can be written, so the record stays cached.
TEST_F(AuditLogTest, FailuresReportTheirLines) {
  {
    CAuditLog log(nullptr);
    EXPECT_EQ(log.Open(), QX_INVALID_HANDLE);
    EXPECT_TRUE(log.AddRecordCached(AUDIT_ACTION_OPEN, u"\\a", nullptr, QX_INVALID_HANDLE));
    EXPECT_FALSE(log.FlushCachedRecords(QX_INVALID_HANDLE));
    EXPECT_TRUE(m_diag.HasLine("[CAuditLog::Open] Error, m_pFS is NULL \n"));
    EXPECT_TRUE(m_diag.HasLine("[CAuditLog::FlushCachedRecords] Error, m_pFS = NULL \n"));
    EXPECT_EQ(log.GetCachedCount(), 1u);
  }
  {
    m_fs.m_bFailCreate = true;
    CAuditLog log(&m_fs);
    ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_OPEN, u"\\a", nullptr, QX_INVALID_HANDLE));
    EXPECT_FALSE(log.FlushCachedRecords(QX_INVALID_HANDLE));
    EXPECT_TRUE(m_diag.HasLine("[CAuditLog::CreateNew] Error, CreateFile for \\qxsectormap.hidden FAILED, err=0x5 \n"));
    EXPECT_TRUE(m_diag.HasLine("[CAuditLog::FlushCachedRecords] Error, hFile = INVALID_HANDLE_VALUE \n"));
    EXPECT_EQ(log.GetCachedCount(), 1u);
    m_fs.m_bFailCreate = false;
  }
  {
    m_fs.m_bFailSetBlob = true;
    CAuditLog log(&m_fs);
    EXPECT_EQ(log.CreateNew(true), QX_INVALID_HANDLE);
    EXPECT_TRUE(m_diag.HasLine("[CAuditLog::CreateNew] Error, SetCustomData FAILED \n"));
    // When SetCustomData fails, CreateNew deletes the file it created and closes it.
    EXPECT_FALSE(HasLogFile()) << "the new file is deleted again";
    EXPECT_EQ(m_fs.m_nOpenHandles, 0);
    m_fs.m_bFailSetBlob = false;
  }
  {
    m_fs.m_nWriteBudget = 0;
    CAuditLog log(&m_fs);
    EXPECT_EQ(log.CreateNew(true), QX_INVALID_HANDLE);
    EXPECT_TRUE(m_diag.HasLine("[CAuditLog::CreateNew] Error, AddRecord FAILED \n"));
    EXPECT_FALSE(HasLogFile());
    EXPECT_EQ(m_fs.m_nOpenHandles, 0);
    m_fs.m_nWriteBudget = -1;
  }
  {
    // A well-sized key with no file fails validation, unlike the 31- and 33-byte cases where
    // validation passes.
    m_fs.m_mapBlob[kAuditLogDataName] = Bytes(32, 5);
    CAuditLog log(&m_fs);
    EXPECT_FALSE(log.ValidateLogFile());
    EXPECT_TRUE(m_diag.HasLine("[CAuditLog::ValidateLogFile] Error, Failed to open existing log file \n"));
  }
}

// With the crypto provider switched off no key can be used or made.
TEST_F(AuditLogTest, ProviderOffFailsInitialisation) {
  // c_TestResetProvider switches the crypto provider off. c_loader_Init at the end switches it on
  // again and must return 1.
  c_TestResetProvider();
  {
    CAuditLog log(&m_fs);
    EXPECT_EQ(log.Open(), QX_INVALID_HANDLE);
    EXPECT_TRUE(m_diag.HasLine("[CAuditLog::Open] Error, AES initialization FAILED \n"));
    m_fs.m_mapBlob[kAuditLogDataName] = Bytes(32, 5);
    EXPECT_EQ(log.Open(), QX_INVALID_HANDLE);
    EXPECT_TRUE(m_diag.HasLine("[CAuditLog::Open] Error, AES initialization FAILED assume AESLOG_DATA exist \n"));
    EXPECT_FALSE(log.ValidateLogFile());
    EXPECT_TRUE(m_diag.HasLine(
        "[CAuditLog::ValidateLogFile] Error, AES Initialization FAILED assume data exist in the header \n"));
    EXPECT_FALSE(HasLogFile());
  }
  ASSERT_EQ(c_loader_Init(), 1);
}
