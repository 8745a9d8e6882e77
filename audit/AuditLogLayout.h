// On-medium layout of the audit log file: a sequence of records
//   marker 0x34898001 (LE32), length L (LE32, multiple of 16), L bytes of ciphertext
// closed by the trailer
//   marker 0x65129001 (LE32), 16 bytes of ciphertext (the encrypted initial IV).
// All ciphertext of the file is one AES-128-CBC chain under the log key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/AuditLogName.h"

constexpr uint32_t kAuditRecordMarker = 0x34898001u;
constexpr uint32_t kAuditTrailerMarker = 0x65129001u;
constexpr size_t kAuditBlockSize = 16;
constexpr size_t kAuditKeySize = 16;
constexpr size_t kAuditRecordHeaderSize = 8;                   // marker + length
constexpr size_t kAuditTrailerSize = 4 + kAuditBlockSize;      // marker + block
constexpr size_t kAuditLogDataSize = kAuditKeySize + kAuditBlockSize;  // "AESLOG_DATA": key || initial IV

// The log file in the root of the encrypted volume, and its 8.3 alias.
constexpr const char16_t* kAuditLogFileName = kQxAuditLogPath;
constexpr const char16_t* kAuditLogLongName = kQxAuditLogLongName;
constexpr const char16_t* kAuditLogShortName = kQxAuditLogShortName;
// Name of the key blob's Extra value that holds the log key and initial IV.
constexpr const char16_t* kAuditLogDataName = u"AESLOG_DATA";
// First name of the record that marks a log cut back to its last complete
// record (action 0, "log started", second name empty).
constexpr const char16_t* kAuditRecoveredName = u"log recovered";
// Written into every record.
constexpr const char16_t* kAuditApplicationName = u"QVF Explorer";
// Records waiting in the cache before AddRecordCached writes them.
constexpr size_t kAuditCacheFlushCount = 100;
