// Reads an audit log back: decrypts and lists every record and tells whether
// the chain and the trailer verify. Used by the qvf tool and the tests; it
// never writes to the medium.
//
// The crypto provider must be started (c_loader_Init) before use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audit/AuditLogLayout.h"
#include "audit/AuditLogScan.h"
#include "audit/AuditRecordText.h"
#include "media/IFilesystem.h"

struct SAuditLogEntry {
  uint64_t offset = 0;       // of the record's marker in the file
  std::u16string text;       // the record text, padding removed
  bool parsed = false;       // the text has the six fields of a record
  SAuditRecordFields fields; // valid when parsed
};

struct SAuditLogReport {
  bool keyPresent = false;   // the key blob holds a 32-byte "AESLOG_DATA"
  bool fileFound = false;    // the log file could be opened
  SAuditScanResult scan;     // how far the file was read and what verified
  std::vector<SAuditLogEntry> records;
  std::string error;         // why nothing could be read, when that is so
  // Every record decrypted in one chain and the trailer closes the file with
  // the initial IV.
  bool Verified() const { return keyPresent && fileFound && scan.Valid(); }
};

// Reads the log of the medium fs (its key from fs's key blob). Returns
// report->Verified(); the records read before a fault are listed either way.
bool ReadAuditLog(IFilesystem* fs, SAuditLogReport* report, const char16_t* fileName = kAuditLogFileName);

// "YYYY-MM-DD hh:mm:ss UTC" for a FILETIME value, or "invalid time <n>".
std::string FormatAuditTimeUtc(int64_t fileTime);

// Listings of a report for people and for programs.
std::string FormatAuditLogText(const SAuditLogReport& report);
std::string FormatAuditLogJson(const SAuditLogReport& report);
