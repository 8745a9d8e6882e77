// The reader: listing, verdicts, and logs of outside bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "AuditTestSupport.h"
#include "audit/AuditLog.h"
#include "audit/AuditLogReader.h"
#include "audit/AuditLogScan.h"
#include "platform/Endian.h"

// Every test starts from a log of three records: log-started, a copy-out, and a rename. m_good
// keeps the intact bytes so damage cases can rebuild from them.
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
    // The names contain a quote, a backslash and a non-ASCII letter, so the JSON escaping and
    // UTF-8 output get tested.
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
  // Reading must leave the file byte for byte as it was.
  EXPECT_EQ(LogFile(), m_good) << "reading writes nothing";

  std::string text = FormatAuditLogText(r);
  EXPECT_NE(text.find("copy-out  "), std::string::npos) << text;
  EXPECT_NE(text.find("\\Reports\\q3.xls  ->  C:\\Users\\me\\q3.xls"), std::string::npos) << text;
  EXPECT_NE(text.find("log verified"), std::string::npos) << text;
  std::string json = FormatAuditLogJson(r);
  EXPECT_NE(json.find("\"verified\":true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"actionName\":\"rename\""), std::string::npos) << json;
  // In JSON each backslash in the name becomes two and the quote gets a backslash, so \a "b"
  // appears as \\a \"b\".
  EXPECT_NE(json.find("\"firstName\":\"\\\\a \\\"b\\\"\""), std::string::npos) << json;
  // é is written as its two UTF-8 bytes, C3 A9.
  EXPECT_NE(json.find("\"secondName\":\"\\\\c\xc3\xa9\""), std::string::npos) << json;
}

TEST(AuditReaderFormat, TimesAreUtc) {
  // 116444736000000000 hundred-nanosecond intervals after 1601 is the Unix epoch. A negative value
  // is reported as invalid rather than formatted.
  EXPECT_EQ(FormatAuditTimeUtc(116444736000000000), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(FormatAuditTimeUtc(134415666879999999), "2026-12-12 16:31:27 UTC");
  EXPECT_EQ(FormatAuditTimeUtc(-1), "invalid time -1");
}

// Outside bytes: the reader and the validator stop at the fault, list what
// came before, and never read or allocate beyond the file.
TEST_F(AuditReaderTest, DamagedLogsStopAtTheFault) {
  // The second record starts 8 header bytes plus the first record's cipher length from the file's
  // start.
  const size_t first = 8 + LoadLE32(&m_good[4]);  // offset of the second record
  struct {
    const char* what;
    std::vector<uint8_t> (*make)(const std::vector<uint8_t>&, size_t);
    // The number of records listed before the fault. Damage at the second record leaves only
    // log-started, and damage to the trailer leaves all three.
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
    // The validator must reject every case the reader rejects and leave no handle open.
    EXPECT_FALSE(log.ValidateLogFile());
    EXPECT_EQ(m_fs.m_nOpenHandles, 0);
  }
}

// Without a sink the scan walks the record headers and decrypts the trailer
// alone (how a session checks the log when it binds it). On every log, whole
// or damaged, it must come to what the decrypting scan comes to. A record
// longer than the scan's read buffer makes the walk pass over its body.
TEST_F(AuditReaderTest, WalkWithoutRecordsAgreesWithTheFullScan) {
  {
    // A 70000-character name makes this record longer than the scan's read buffer, so the walk
    // without a sink has to pass over its body.
    CAuditLog log(&m_fs);
    ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_COPY_IN, std::u16string(70000, u'x').c_str(), u"\\big",
                                    QX_INVALID_HANDLE));
    ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_DELETE, u"\\last", u"", QX_INVALID_HANDLE));
    ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));
  }
  const std::vector<uint8_t> good = LogFile();
  const auto items = SplitLog(good);
  // Six items: log-started, copy-out, rename, the long record, the last record, and the trailer.
  ASSERT_EQ(items.size(), 6u);
  size_t big = 0;  // offset of the long record
  // The long record's offset is the sum of header plus cipher for the three items before it.
  for (size_t i = 0; i < 3; ++i) big += 8 + items[i].cipher.size();
  const size_t bigEnd = big + 8 + items[3].cipher.size();
  const size_t trailer = good.size() - kAuditTrailerSize;
  struct {
    const char* what;
    size_t at;      // where the change is made
    int change;     // 0 none, 1 flip a bit, 2 cut the file there, 3 set the length there to the file size
    // The result both scans and the validator must report. In these cases a flip anywhere in the
    // long record, even in its last block, leaves the log valid. A flip in the block just before
    // the trailer or in the trailer block does not.
    bool valid;
  } cases[] = {
      {"whole log", 0, 0, true},
      {"bit flipped inside the long record", big + 8 + 40000, 1, true},
      {"bit flipped in the long record's last block", bigEnd - 3, 1, true},
      {"bit flipped in the last record's last block", trailer - 1, 1, false},
      {"bit flipped in the trailer block", good.size() - 1, 1, false},
      {"cut inside the long record", big + 8 + 66000, 2, false},
      {"cut in the last block of the long record", bigEnd - 5, 2, false},
      {"cut before the trailer", trailer, 2, false},
      {"long record's length reaches beyond the file", big + 4, 3, false},
      {"marker of the last record changed", bigEnd, 1, false},
      {"empty file", 0, 2, false},
  };
  const auto& data = m_fs.m_mapBlob[kAuditLogDataName];
  ASSERT_EQ(data.size(), 32u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f = good;
    if (c.change == 1) f[c.at] ^= 0x10;
    if (c.change == 2) f.resize(c.at);
    if (c.change == 3) StoreLE32(&f[c.at], uint32_t(f.size()));
    LogFile() = f;
    SAuditScanResult walked, full;
    // Scans twice, once with no sink, which only walks headers and checks the trailer, and once
    // with a sink that counts records. Each pass gets a fresh CAESLogRecord and handle, so neither
    // run sees the other's state.
    for (SAuditScanResult* r : {&walked, &full}) {
      CAESLogRecord rec;
      ASSERT_TRUE(rec.Init(data.data(), data.data() + 16));
      QXHANDLE h = m_fs.CreateFile(kAuditLogFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
      ASSERT_NE(h, QX_INVALID_HANDLE);
      size_t sunk = 0;
      FnAuditRecordSink sink = [&sunk](uint64_t, const std::vector<uint8_t>&) { ++sunk; };
      EXPECT_EQ(ScanAuditLogFile(&m_fs, h, &rec, data.data() + 16, r == &full ? sink : nullptr, r), c.valid)
          << r->problem;
      m_fs.CloseHandle(h);
      if (r == &full) {
        // The sink is called once for each record the full scan counts.
        EXPECT_EQ(sunk, full.records);
      }
    }
    // Both scans must agree on every reported field, including the problem text.
    EXPECT_EQ(walked.records, full.records);
    EXPECT_EQ(walked.trailerFound, full.trailerFound);
    EXPECT_EQ(walked.trailerMatches, full.trailerMatches);
    EXPECT_EQ(walked.trailerOffset, full.trailerOffset);
    EXPECT_EQ(walked.bytesAfterTrailer, full.bytesAfterTrailer);
    EXPECT_EQ(walked.problem, full.problem);
    CAuditLog log(&m_fs);
    EXPECT_EQ(log.ValidateLogFile(), c.valid);
  }
}

// With the file gone the key is still reported present but the file is not found. Appending one
// byte makes the key 33 bytes, which counts as no key, and the JSON names AESLOG_DATA.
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
