// The reader: listing, verdicts, and logs of outside bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "AuditTestSupport.h"
#include "audit/AuditLog.h"
#include "audit/AuditLogReader.h"
#include "platform/Endian.h"

class AuditReaderTest : public AuditTest {
 protected:
  void SetUp() override {
    AuditTest::SetUp();
    CAuditLog log(&m_fs);
    QXHANDLE h = log.CreateNew(true);
    ASSERT_NE(h, QX_INVALID_HANDLE);
    m_fs.CloseHandle(h);
    ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_COPY_OUT, u"\\Reports\\q3.xls", u"C:\\Users\\me\\q3.xls",
                                    QX_INVALID_HANDLE));
    ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_RENAME, u"\\a \"b\"", u"\\c\u00e9", QX_INVALID_HANDLE));
    ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));
    m_good = LogFile();
  }
  std::vector<uint8_t> m_good;
};

TEST_F(AuditReaderTest, ListsEveryRecordAndVerifies) {
  SAuditLogReport r;
  ASSERT_TRUE(ReadAuditLog(&m_fs, &r));
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0].fields.action, AUDIT_ACTION_LOG_STARTED);
  EXPECT_EQ(r.records[1].fields.firstName, u"\\Reports\\q3.xls");
  EXPECT_EQ(r.records[1].fields.secondName, u"C:\\Users\\me\\q3.xls");
  EXPECT_EQ(r.records[2].fields.action, AUDIT_ACTION_RENAME);
  EXPECT_EQ(r.records[0].offset, 0u);
  EXPECT_TRUE(r.scan.trailerFound && r.scan.trailerMatches);
  EXPECT_EQ(m_fs.m_nOpenHandles, 0);
  EXPECT_EQ(LogFile(), m_good) << "reading writes nothing";

  std::string text = FormatAuditLogText(r);
  EXPECT_NE(text.find("copy-out  "), std::string::npos) << text;
  EXPECT_NE(text.find("\\Reports\\q3.xls  ->  C:\\Users\\me\\q3.xls"), std::string::npos) << text;
  EXPECT_NE(text.find("log verified"), std::string::npos) << text;
  std::string json = FormatAuditLogJson(r);
  EXPECT_NE(json.find("\"verified\":true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"actionName\":\"rename\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"firstName\":\"\\\\a \\\"b\\\"\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"secondName\":\"\\\\c\xc3\xa9\""), std::string::npos) << json;
}

TEST(AuditReaderFormat, TimesAreUtc) {
  EXPECT_EQ(FormatAuditTimeUtc(116444736000000000), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(FormatAuditTimeUtc(134415666879999999), "2026-12-12 16:31:27 UTC");
  EXPECT_EQ(FormatAuditTimeUtc(-1), "invalid time -1");
}

// Outside bytes: the reader and the validator stop at the fault, list what
// came before, and never read or allocate beyond the file.
TEST_F(AuditReaderTest, DamagedLogsStopAtTheFault) {
  const size_t first = 8 + LoadLE32(&m_good[4]);  // offset of the second record
  struct {
    const char* what;
    std::vector<uint8_t> (*make)(const std::vector<uint8_t>&, size_t);
    size_t recordsBefore;
  } cases[] = {
      {"empty file", [](const std::vector<uint8_t>&, size_t) { return std::vector<uint8_t>(); }, 0},
      {"three bytes", [](const std::vector<uint8_t>& g, size_t) { return std::vector<uint8_t>(g.begin(), g.begin() + 3); }, 0},
      {"wrong marker", [](const std::vector<uint8_t>& g, size_t s) { auto f = g; f[s] ^= 0x80; return f; }, 1},
      {"header cut", [](const std::vector<uint8_t>& g, size_t s) { return std::vector<uint8_t>(g.begin(), g.begin() + s + 6); }, 1},
      {"record cut", [](const std::vector<uint8_t>& g, size_t s) { return std::vector<uint8_t>(g.begin(), g.begin() + s + 20); }, 1},
      {"length not whole blocks", [](const std::vector<uint8_t>& g, size_t s) { auto f = g; StoreLE32(&f[s + 4], LoadLE32(&f[s + 4]) + 1); return f; }, 1},
      {"length zero", [](const std::vector<uint8_t>& g, size_t s) { auto f = g; StoreLE32(&f[s + 4], 0); return f; }, 1},
      {"length beyond the file", [](const std::vector<uint8_t>& g, size_t s) { auto f = g; StoreLE32(&f[s + 4], uint32_t(f.size())); return f; }, 1},
      {"enormous length", [](const std::vector<uint8_t>& g, size_t s) { auto f = g; StoreLE32(&f[s + 4], 0xFFFFFFF0u); return f; }, 1},
      {"trailer cut", [](const std::vector<uint8_t>& g, size_t) { return std::vector<uint8_t>(g.begin(), g.end() - 1); }, 3},
      {"trailer block changed", [](const std::vector<uint8_t>& g, size_t) { auto f = g; f.back() ^= 1; return f; }, 3},
      {"bytes after the trailer", [](const std::vector<uint8_t>& g, size_t) { auto f = g; f.insert(f.end(), 5, 0); return f; }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogFile() = c.make(m_good, first);
    SAuditLogReport r;
    EXPECT_FALSE(ReadAuditLog(&m_fs, &r));
    EXPECT_EQ(r.records.size(), c.recordsBefore);
    EXPECT_FALSE(r.scan.problem.empty());
    EXPECT_NE(FormatAuditLogText(r).find("log NOT verified"), std::string::npos);
    CAuditLog log(&m_fs);
    EXPECT_FALSE(log.ValidateLogFile());
    EXPECT_EQ(m_fs.m_nOpenHandles, 0);
  }
}

TEST_F(AuditReaderTest, SaysWhyNothingCouldBeRead) {
  m_fs.m_mapFiles.clear();
  SAuditLogReport r;
  EXPECT_FALSE(ReadAuditLog(&m_fs, &r));
  EXPECT_TRUE(r.keyPresent);
  EXPECT_FALSE(r.fileFound);
  m_fs.m_mapBlob[kAuditLogDataName].push_back(0);
  EXPECT_FALSE(ReadAuditLog(&m_fs, &r));
  EXPECT_FALSE(r.keyPresent);
  EXPECT_NE(FormatAuditLogJson(r).find("AESLOG_DATA"), std::string::npos);
}
