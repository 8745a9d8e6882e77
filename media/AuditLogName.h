// The audit log's file in the root of the encrypted volume: long name
// "qxsectormap.hidden" or short name "QXSECT~0.HID". Views never list it,
// counts skip it and copies leave it alone; only the audit log touches it.
#pragma once

// The one spelling of the log's names: the root path, the long name and the
// 8.3 alias the engine gives it.
constexpr const char16_t* kQxAuditLogPath = u"\\qxsectormap.hidden";
constexpr const char16_t* kQxAuditLogLongName = u"qxsectormap.hidden";
constexpr const char16_t* kQxAuditLogShortName = u"QXSECT~0.HID";

// name: a bare name or a path; the part after the last "\" or "/" is tested,
// without regard to ASCII case.
bool QxIsAuditLogName(const char16_t* name);
