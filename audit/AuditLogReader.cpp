/*
 * Reads the audit log of a medium back and renders the outcome as text or JSON. ReadAuditLog takes
 * the log key and initial IV from the key blob's AESLOG_DATA value, primes a CAESLogRecord with
 * them, opens the log file read-only and hands it to ScanAuditLogFile with a sink that turns each
 * decrypted plaintext into an SAuditLogEntry. The two formatters only read the finished
 * SAuditLogReport, so they also work on a report whose read failed. Both use FormatAuditTimeUtc
 * for times and fall back to the raw text for entries that did not parse.
 */
#include "audit/AuditLogReader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/SecureZero.h"
#include "platform/Utf.h"

bool ReadAuditLog(IFilesystem* fs, SAuditLogReport* report, const char16_t* fileName) {
  *report = SAuditLogReport();
  if (!fs) {
    report->error = "no file system";
    return false;
  }
  FsBlobValue value;
  // The value must be exactly 32 bytes, the 16-byte key followed by the 16-byte initial IV; any
  // other size counts as no key.
  report->keyPresent = fs->GetKeyBlobValue(kAuditLogDataName, &value) && value.bytes.size() == kAuditLogDataSize;
  if (!report->keyPresent) {
    // Wiped on this path too, since a value of the wrong size may still hold key bytes.
    QxSecureZero(value.bytes);
    report->error = "the medium holds no audit log key (AESLOG_DATA)";
    return false;
  }
  CAESLogRecord rec;
  uint8_t iv[kAuditBlockSize];
  // The IV is copied out before the blob is wiped; it is needed to the end of the scan, which
  // compares the decrypted trailer with it.
  std::memcpy(iv, value.bytes.data() + kAuditKeySize, sizeof iv);
  bool ready = rec.Init(value.bytes.data(), iv);
  // The blob's bytes are wiped as soon as Init returns, whether or not it succeeded.
  QxSecureZero(value.bytes);
  if (!ready) {
    report->error = "the crypto provider cannot use the log key";
    return false;
  }
  QXHANDLE h = fs->CreateFile(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) {
    report->error = "the audit log file cannot be opened";
    return false;
  }
  // Set before the scan, so a report whose chain fails still shows the file was opened.
  report->fileFound = true;
  // Passing a sink makes the scan decrypt every body. Each record is appended in file order even
  // when its text does not parse, so the records read before a fault stay listed.
  ScanAuditLogFile(
      fs, h, &rec, iv,
      [report](uint64_t offset, const std::vector<uint8_t>& plain) {
        SAuditLogEntry e;
        e.offset = offset;
        e.text = AuditRecordTextFromPlaintext(plain.data(), plain.size());
        e.parsed = ParseAuditRecordText(e.text, &e.fields);
        report->records.push_back(std::move(e));
      },
      &report->scan);
  fs->CloseHandle(h);
  QxSecureZero(iv, sizeof iv);
  // Verified() needs the key, the file and a valid scan together.
  return report->Verified();
}

std::string FormatAuditTimeUtc(int64_t fileTime) {
  SYSTEMTIME st;
  // Negative values are refused before the cast, which would otherwise turn them into huge
  // unsigned times; -1 gives "invalid time -1".
  if (fileTime < 0 || !QxFileTimeToSystemTime(U64ToFileTime(uint64_t(fileTime)), &st))
    return "invalid time " + std::to_string(fileTime);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u UTC", unsigned(st.wYear), unsigned(st.wMonth),
                unsigned(st.wDay), unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond));
  return buf;
}

namespace {

// A read error replaces the chain verdict. For example, a trailer that was read but does not match
// gives "chain complete, trailer does not match (the trailer does not decrypt to the initial IV)".
std::string VerdictText(const SAuditLogReport& r) {
  if (!r.error.empty()) return r.error;
  std::string s = "chain ";
  s += r.scan.trailerFound ? "complete" : "broken";
  s += ", trailer ";
  s += !r.scan.trailerFound ? "missing" : r.scan.trailerMatches ? "verified" : "does not match";
  if (!r.scan.problem.empty()) s += " (" + r.scan.problem + ")";
  return s;
}

void JsonString(std::string* out, const std::string& s) {
  out->push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(char(c));
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
      *out += buf;
    } else {
      out->push_back(char(c));
    }
  }
  out->push_back('"');
}

}  // namespace

std::string FormatAuditLogText(const SAuditLogReport& r) {
  std::string out;
  char buf[64];
  size_t n = 0;
  for (const auto& e : r.records) {
    // Entries are numbered from 1 in file order.
    std::snprintf(buf, sizeof buf, "%5zu  ", ++n);
    out += buf;
    if (!e.parsed) {
      out += "(not a record text) " + Utf16ToUtf8(e.text) + "\n";
      continue;
    }
    out += FormatAuditTimeUtc(e.fields.fileTime);
    std::string action = AuditActionName(int32_t(e.fields.action));
    // The action is a 64-bit value from the text; outside the int32 range the cast above would
    // truncate it, so such values are named from the full number.
    if (e.fields.action < INT32_MIN || e.fields.action > INT32_MAX) action = "action-" + std::to_string(e.fields.action);
    // Pads to 11 columns, the length of "log-started", the longest name, so the names that follow
    // line up.
    std::snprintf(buf, sizeof buf, "  %-11s", action.c_str());
    out += buf;
    if (!e.fields.firstName.empty()) out += "  " + Utf16ToUtf8(e.fields.firstName);
    if (!e.fields.secondName.empty()) out += "  ->  " + Utf16ToUtf8(e.fields.secondName);
    // The application appears only when it differs from this program's own name.
    if (e.fields.application != kAuditApplicationName) out += "  [" + Utf16ToUtf8(e.fields.application) + "]";
    out += "\n";
  }
  std::snprintf(buf, sizeof buf, "%zu record%s; ", r.records.size(), r.records.size() == 1 ? "" : "s");
  out += buf;
  out += VerdictText(r);
  out += r.Verified() ? "; log verified\n" : "; log NOT verified\n";
  return out;
}

std::string FormatAuditLogJson(const SAuditLogReport& r) {
  std::string out = "{\"verified\":";
  out += r.Verified() ? "true" : "false";
  out += ",\"keyPresent\":";
  out += r.keyPresent ? "true" : "false";
  out += ",\"fileFound\":";
  out += r.fileFound ? "true" : "false";
  out += ",\"fileSize\":" + std::to_string(r.scan.fileSize);
  out += ",\"trailerFound\":";
  out += r.scan.trailerFound ? "true" : "false";
  out += ",\"trailerMatches\":";
  out += r.scan.trailerMatches ? "true" : "false";
  out += ",\"bytesAfterTrailer\":" + std::to_string(r.scan.bytesAfterTrailer);
  out += ",\"problem\":";
  // JSON carries a single problem string; a read error takes precedence over the scan's problem.
  JsonString(&out, !r.error.empty() ? r.error : r.scan.problem);
  out += ",\"records\":[";
  for (size_t i = 0; i < r.records.size(); ++i) {
    const auto& e = r.records[i];
    if (i) out += ",";
    out += "{\"offset\":" + std::to_string(e.offset);
    if (e.parsed) {
      out += ",\"time\":";
      JsonString(&out, FormatAuditTimeUtc(e.fields.fileTime));
      out += ",\"fileTime\":" + std::to_string(e.fields.fileTime);
      out += ",\"action\":" + std::to_string(e.fields.action);
      out += ",\"actionName\":";
      JsonString(&out, e.fields.action < INT32_MIN || e.fields.action > INT32_MAX
                           ? "action-" + std::to_string(e.fields.action)
                           : AuditActionName(int32_t(e.fields.action)));
      out += ",\"firstName\":";
      JsonString(&out, Utf16ToUtf8(e.fields.firstName));
      out += ",\"secondName\":";
      JsonString(&out, Utf16ToUtf8(e.fields.secondName));
      out += ",\"application\":";
      JsonString(&out, Utf16ToUtf8(e.fields.application));
      out += ",\"reserved\":" + std::to_string(e.fields.reserved);
    } else {
      out += ",\"text\":";
      JsonString(&out, Utf16ToUtf8(e.text));
    }
    out += "}";
  }
  out += "]}\n";
  return out;
}
