// The frame's per-item completions and renames end up in the medium's
// audit log as the records the full client reads.
#include <gtest/gtest.h>

#include "AuditTestSupport.h"
#include "audit/AuditLog.h"
#include "audit/AuditLogReader.h"
#include "ui/ops/OpsAudit.h"

namespace {

// Gets the medium file system m_fs from AuditTest.
class OpsAuditTest : public AuditTest {};

TEST_F(OpsAuditTest, CompletionsAndRenamesBecomeRecords) {
  CAuditLog log(&m_fs);
  // The log file is created first and its handle closed at once. Records are cached and written by
  // the flush below.
  QXHANDLE h = log.CreateNew(false);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  m_fs.CloseHandle(h);

  // Each completion goes through ItemDoneAction, as the frame does: an extract keeps both names
  // under action 7.
  EXPECT_TRUE(WriteItemDoneAudit(&log, ItemDoneAction(OP_EXTRACT, u"\\Reports\\q3.xls", u"C:\\Out\\q3.xls")));
  // An open records only the medium name; its temporary copy is left out of the record.
  EXPECT_TRUE(WriteItemDoneAudit(&log, ItemDoneAction(OP_OPEN, u"\\Reports\\q3.xls", u"C:\\Temp\\QVF1\\q3.xls")));
  EXPECT_TRUE(WriteItemDoneAudit(&log, ItemDoneAction(OP_COPY_IN, u"C:\\In\\a.txt", u"\\a.txt")));
  // A delete has no audit action, so nothing is written and the call returns false.
  EXPECT_FALSE(WriteItemDoneAudit(&log, ItemDoneAction(OP_DELETE, u"\\x", u"")));
  EXPECT_TRUE(WriteOpsAudit(&log, 11, u"\\old.txt", u""));
  EXPECT_TRUE(WriteOpsAudit(&log, 10, u"\\a.txt", u"\\b.txt"));
  // With no log, the write returns false instead of recording.
  EXPECT_FALSE(WriteOpsAudit(nullptr, 7, u"a", u"b"));
  ASSERT_TRUE(log.FlushCachedRecords(QX_INVALID_HANDLE));

  SAuditLogReport report;
  ASSERT_TRUE(ReadAuditLog(&m_fs, &report));
  // Five records: three completions and two direct writes. The delete and the call with no log
  // added none.
  ASSERT_EQ(report.records.size(), 5u);
  const struct {
    int action;
    const char16_t* first;
    const char16_t* second;
  } want[] = {{7, u"\\Reports\\q3.xls", u"C:\\Out\\q3.xls"},
              {9, u"\\Reports\\q3.xls", u""},
              {8, u"C:\\In\\a.txt", u"\\a.txt"},
              {11, u"\\old.txt", u""},
              {10, u"\\a.txt", u"\\b.txt"}};
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(report.records[i].parsed);
    EXPECT_EQ(report.records[i].fields.action, want[i].action);
    EXPECT_EQ(report.records[i].fields.firstName, want[i].first);
    EXPECT_EQ(report.records[i].fields.secondName, want[i].second);
  }
}

}  // namespace
