/*
 * Passes file-operation records to the audit log's record cache. No log or action 0 writes nothing
 * and returns false.
 */
#include "ui/ops/OpsAudit.h"

#include "audit/AuditLog.h"

bool WriteOpsAudit(CAuditLog* log, int action, const std::u16string& first, const std::u16string& second) {
  if (!log || action == 0) return false;
  return log->AddRecordCached(action, first.c_str(), second.c_str(), QX_INVALID_HANDLE);
}

bool WriteItemDoneAudit(CAuditLog* log, const CItemDoneAction& action) {
  return WriteOpsAudit(log, action.nAuditAction, action.strFirst, action.strSecond);
}
