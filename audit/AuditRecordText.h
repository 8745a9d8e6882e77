// The text of one audit record and the actions it names.
//
// A record is one line of tab-separated UTF-16 text:
//   first name \t second name \t application \t -1 \t action \t FILETIME
// (the FILETIME printed as a signed 64-bit decimal, UTC).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Action codes of the records.
enum EAuditAction : int32_t {
  AUDIT_ACTION_LOG_STARTED = 0,  // first record of a new log
  AUDIT_ACTION_COPY_OUT = 7,     // file copied to the host: source, destination
  AUDIT_ACTION_COPY_IN = 8,      // file copied in or written back: source, destination
  AUDIT_ACTION_OPEN = 9,         // file opened in place: its path on the medium
  AUDIT_ACTION_RENAME = 10,      // old path, new path
  AUDIT_ACTION_DELETE = 11,      // deleted entry: its path
  AUDIT_ACTION_CREATE = 12,      // first name of a new file or folder: its path
};

// Short English name of an action for listings ("copy-out", ...); codes
// without a name give "action-<n>".
std::string AuditActionName(int32_t action);

// Builds the record text.
std::u16string FormatAuditRecordText(int32_t action, const std::u16string& firstName,
                                     const std::u16string& secondName, const std::u16string& application,
                                     int64_t fileTime);

// Plaintext of a record: the text as UTF-16LE without terminator, padded with
// zero bytes to the next multiple of 16.
std::vector<uint8_t> AuditRecordPlaintext(const std::u16string& text);

// The fields of a record text read back.
struct SAuditRecordFields {
  std::u16string firstName;
  std::u16string secondName;
  std::u16string application;
  int64_t reserved = 0;  // always -1 when written by this program
  int64_t action = 0;
  int64_t fileTime = 0;
};

// Text of a decrypted plaintext: UTF-16LE with the zero padding removed
// (an odd trailing byte is dropped).
std::u16string AuditRecordTextFromPlaintext(const uint8_t* data, size_t size);

// Splits a record text into its fields. The last four fields are fixed
// (application, -1, action, time); the first is the first name and all that
// lies between is the second name. False when the text has fewer than six
// fields or a number does not parse.
bool ParseAuditRecordText(const std::u16string& text, SAuditRecordFields* out);
