// The frame's audit records for file operations (copied out 7, copied in or
// written back 8, opened 9, renamed 10, deleted 11, named after creation 12).
#pragma once

#include <string>

#include "ui/ops/FileOperations.h"

class CAuditLog;

// Caches one record; false when there is no log or it failed.
bool WriteOpsAudit(CAuditLog* log, int action, const std::u16string& first, const std::u16string& second);
// The record of a per-item completion (none for an action of 0).
bool WriteItemDoneAudit(CAuditLog* log, const CItemDoneAction& action);
