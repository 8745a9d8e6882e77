// The audit log across power cuts: a session appends records in batches
// (written at every 100 without a flush of their own, flushed by the caller
// once in the middle and at the end) to a log that already holds a history,
// through the FAT engine, while every device write is recorded. At every
// prefix and at sampled reorderings since a flush point, the next writable
// session's recovery must keep the whole history and every record flushed
// before the cut, in order, and leave a log that verifies.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>

#include "AuditTestSupport.h"
#include "WriteLog.h"
#include "audit/AuditLog.h"
#include "audit/AuditLogReader.h"
#include "fat/FATFileSystem.h"
#include "fat/Formatter.h"
#include "platform/Utf.h"

namespace {

using namespace powercut;
using Values = std::map<std::u16string, std::vector<uint8_t>>;

class CValueHooks : public IFatKeyHooks {
 public:
  explicit CValueHooks(Values* v) : m_p(v) {}
  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK, bool) override { return FS_STATUS_NOT_SUPPORTED; }
  bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) override {
    auto it = m_p->find(name);
    if (it == m_p->end()) return false;
    out->bytes = it->second;
    return true;
  }
  bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) override {
    (*m_p)[name] = value;
    return true;
  }

 private:
  Values* m_p;
};

// Formats the bytes of *live as a FAT volume (clusterBytes 0: by size).
bool Format(std::vector<uint8_t>* live, uint32_t type, uint32_t clusterBytes) {
  CLoggingDevice dev(live, nullptr);
  FatFormatOptions o;
  o.fatType = type;
  o.clusterBytes = clusterBytes;
  return FatFormat(&dev, 0, o);
}

std::u16string Name(int i) { return Utf8ToUtf16("\\Reports\\file " + std::to_string(i) + ".txt"); }

class AuditPowerCut : public AuditTest {};

TEST_F(AuditPowerCut, EveryCutKeepsTheHistoryAndWhatWasFlushed) {
  for (uint32_t type : {12u, 32u}) {
    SCOPED_TRACE(type);
    std::vector<uint8_t> live(type == 12 ? (2u << 20) : (34u << 20), 0);
    Values values;
    ASSERT_TRUE(Format(&live, type, type == 12 ? 1024 : 512));
    const int kHistory = 150, kNew = 230, kMidFlush = 300;
    // The history: a log with its start record and 150 records.
    {
      CFATFileSystem fs(new CLoggingDevice(&live, nullptr));
      ASSERT_TRUE(fs.Mount());
      fs.SetKeyHooks(new CValueHooks(&values));
      CAuditLog log(&fs);
      QXHANDLE h = log.CreateNew(true);
      ASSERT_NE(h, QX_INVALID_HANDLE);
      fs.CloseHandle(h);
      for (int i = 0; i < kHistory; ++i)
        ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_COPY_IN, Name(i).c_str(), u"C:\\x", QX_INVALID_HANDLE));
      ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));
    }
    const std::vector<uint8_t> base = live;
    // The session under test, recorded; 'flushed' pairs the events recorded
    // with the records the log held when a flush returned.
    std::vector<LogEvent> events;
    std::vector<std::pair<size_t, int>> flushed;
    {
      CFATFileSystem fs(new CLoggingDevice(&live, &events));
      ASSERT_TRUE(fs.Mount());
      fs.SetKeyHooks(new CValueHooks(&values));
      CAuditLog log(&fs);
      ASSERT_TRUE(log.RecoverLogFile());
      for (int i = kHistory; i < kHistory + kNew; ++i) {
        ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_COPY_IN, Name(i).c_str(), u"C:\\x", QX_INVALID_HANDLE));
        if (i + 1 == kMidFlush) {
          ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));
          flushed.emplace_back(events.size(), i + 1);
        }
      }
      // The batches written at 100 waiting records went out in between.
      ASSERT_LT(log.GetCachedCount(), 100u);
      ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));
      flushed.emplace_back(events.size(), kHistory + kNew);
    }
    ASSERT_EQ(flushed.size(), 2u);
    size_t cutLogs = 0;  // states whose log no longer verifies as it stands

    size_t states = ForEachCutState(base, events, type, [&](const std::vector<uint8_t>& image, size_t at,
                                                          const std::string& what) {
      // Records that must survive: every record before a flush that
      // returned and whose writes were followed by a device flush before the
      // cut (records written without a flush may be lost, never mangled).
      int must = kHistory;
      for (auto& f : flushed) {
        size_t durable = f.first;  // just after the last device flush before the batch's return
        while (durable > 0 && !events[durable - 1].flush) --durable;
        if (durable > 0 && at >= durable) must = f.second;
      }
      Values v = values;
      CFATFileSystem fs(new COverlayDevice(image));
      if (!fs.Mount()) {
        ADD_FAILURE() << what << ": does not mount";
        return false;
      }
      fs.SetKeyHooks(new CValueHooks(&v));
      CAuditLog log(&fs);
      bool recovered = false;
      if (!log.ValidateLogFile()) ++cutLogs;
      if (!log.RecoverLogFile(&recovered)) {
        ADD_FAILURE() << what << ": not recovered";
        return false;
      }
      SAuditLogReport r;
      if (!ReadAuditLog(&fs, &r)) {
        ADD_FAILURE() << what << ": does not verify after recovery: " << r.scan.problem;
        return false;
      }
      // Start record, then records 0..n-1 in order, then the recovery mark.
      size_t n = r.records.size();
      if (recovered) {
        if (n == 0 || r.records.back().fields.firstName != u"log recovered") {
          ADD_FAILURE() << what << ": no recovery record";
          return false;
        }
        --n;
      }
      bool ok = n >= 1 && r.records[0].fields.action == AUDIT_ACTION_LOG_STARTED;
      for (size_t i = 1; ok && i < n; ++i) ok = r.records[i].fields.firstName == Name(int(i - 1));
      if (!ok || int(n) - 1 < must) {
        ADD_FAILURE() << what << ": " << n - 1 << " records kept, " << must << " flushed before the cut";
        return false;
      }
      return true;
    });
    EXPECT_GT(states, events.size());
    EXPECT_GT(cutLogs, 0u) << "no cut fell inside an append";
    std::printf("[ audit powercut ] FAT%u: %zu states, %zu with a log cut inside an append\n", type, states, cutLogs);
  }
}

// A batch written at 100 waiting records waits for no device flush; the next
// flush of the caller's puts it on the medium even with nothing cached.
TEST_F(AuditPowerCut, FullCacheWaitsForTheCallersFlush) {
  std::vector<uint8_t> live(2u << 20, 0);
  Values values;
  ASSERT_TRUE(Format(&live, 12, 0));
  std::vector<LogEvent> events;
  CFATFileSystem fs(new CLoggingDevice(&live, &events));
  ASSERT_TRUE(fs.Mount());
  fs.SetKeyHooks(new CValueHooks(&values));
  CAuditLog log(&fs);
  QXHANDLE h = log.CreateNew(true);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  fs.CloseHandle(h);
  EXPECT_FALSE(log.HasUnflushed());
  const size_t before = events.size();
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(log.AddRecordCached(AUDIT_ACTION_COPY_IN, Name(i).c_str(), u"C:\\x", QX_INVALID_HANDLE));
  EXPECT_EQ(log.GetCachedCount(), 0u);
  EXPECT_TRUE(log.HasUnflushed());
  // (Growing the log's chain flushes what the new link leads to; the batch
  // itself ends unflushed.)
  ASSERT_GT(events.size(), before);
  EXPECT_FALSE(events.back().flush);
  ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));
  EXPECT_FALSE(log.HasUnflushed());
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.back().flush);
  SAuditLogReport r;
  ASSERT_TRUE(ReadAuditLog(&fs, &r));
  EXPECT_EQ(r.records.size(), 101u);
}

}  // namespace
