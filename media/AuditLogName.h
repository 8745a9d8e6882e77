// The audit log's file in the root of the encrypted volume: long name
// "qxsectormap.hidden" or short name "QXSECT~0.HID". Views never list it,
// counts skip it and copies leave it alone; only the audit log touches it.
#pragma once

// name: a bare name or a path; the part after the last "\" or "/" is tested,
// without regard to ASCII case.
bool QxIsAuditLogName(const char16_t* name);
