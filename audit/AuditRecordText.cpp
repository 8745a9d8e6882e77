/*
 * Builds record text and its padded plaintext, and reads both back. FormatAuditRecordText joins
 * the fields with tabs, and AuditRecordPlaintext lays the text out as UTF-16LE zero-padded to
 * whole blocks. AuditRecordTextFromPlaintext reverses that padding. ParseAuditRecordText splits
 * the text from both ends, so tabs inside the second name survive the round trip.
 */
#include "audit/AuditRecordText.h"

#include <limits>

namespace {

// Digits are produced least significant first and then reversed; -305 gives buf "503" and the
// result "-305". Twenty digits fit in the 24 units of buf.
std::u16string DecimalU16(int64_t v) {
  // Digits of the magnitude as unsigned, so INT64_MIN prints too.
  uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  char16_t buf[24];
  size_t n = 0;
  do {
    buf[n++] = char16_t(u'0' + mag % 10);
    mag /= 10;
  } while (mag);
  std::u16string s;
  if (v < 0) s.push_back(u'-');
  while (n) s.push_back(buf[--n]);
  return s;
}

bool ParseDecimal(const std::u16string& s, int64_t* out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  // An empty string or a lone sign is refused.
  if (i == s.size()) return false;
  // A negative number may reach 2^63 in magnitude, one more than the positive limit.
  uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    uint64_t d = uint64_t(s[i] - u'0');
    // This holds exactly when v*10+d stays within limit. For the positive limit
    // 9223372036854775807, v=922337203685477580 accepts d=7 but refuses d=8.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = neg ? int64_t(uint64_t(0) - v) : int64_t(v);
  return true;
}

}  // namespace

std::string AuditActionName(int32_t action) {
  switch (action) {
    case AUDIT_ACTION_LOG_STARTED: return "log-started";
    case AUDIT_ACTION_COPY_OUT: return "copy-out";
    case AUDIT_ACTION_COPY_IN: return "copy-in";
    case AUDIT_ACTION_OPEN: return "open";
    case AUDIT_ACTION_RENAME: return "rename";
    case AUDIT_ACTION_DELETE: return "delete";
    case AUDIT_ACTION_CREATE: return "create";
    default: return "action-" + std::to_string(action);
  }
}

std::u16string FormatAuditRecordText(int32_t action, const std::u16string& firstName,
                                     const std::u16string& secondName, const std::u16string& application,
                                     int64_t fileTime) {
  std::u16string s;
  s.reserve(firstName.size() + secondName.size() + application.size() + 40);
  s += firstName;
  s += u'\t';
  s += secondName;
  s += u'\t';
  s += application;
  // The reserved field is always written as -1.
  s += u"\t-1\t";
  s += DecimalU16(action);
  s += u'\t';
  s += DecimalU16(fileTime);
  return s;
}

std::vector<uint8_t> AuditRecordPlaintext(const std::u16string& text) {
  size_t n = text.size() * 2;
  // Rounds the byte count up to a multiple of 16: 5 units are 10 bytes and pad to 16, while empty
  // text gives an empty vector.
  std::vector<uint8_t> out((n + 15) / 16 * 16, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = uint8_t(text[i]);
    out[2 * i + 1] = uint8_t(text[i] >> 8);
  }
  return out;
}

std::u16string AuditRecordTextFromPlaintext(const uint8_t* data, size_t size) {
  size_t units = size / 2;
  while (units && data[2 * units - 2] == 0 && data[2 * units - 1] == 0) --units;
  std::u16string s(units, u'\0');
  for (size_t i = 0; i < units; ++i) s[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  return s;
}

bool ParseAuditRecordText(const std::u16string& text, SAuditRecordFields* out) {
  std::vector<std::u16string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = text.find(u'\t', start);
    if (tab == std::u16string::npos) {
      fields.push_back(text.substr(start));
      break;
    }
    fields.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
  // Six fields are the minimum: first name, second name, application, reserved, action and time.
  if (fields.size() < 6) return false;
  size_t n = fields.size();
  SAuditRecordFields f;
  if (!ParseDecimal(fields[n - 3], &f.reserved) || !ParseDecimal(fields[n - 2], &f.action) ||
      !ParseDecimal(fields[n - 1], &f.fileTime))
    return false;
  f.application = fields[n - 4];
  f.firstName = fields[0];
  // Rejoins every field between the first and the last four with tabs. With 7 fields, the second
  // name becomes fields[1] + tab + fields[2].
  for (size_t i = 1; i + 4 < n; ++i) {
    if (i > 1) f.secondName += u'\t';
    f.secondName += fields[i];
  }
  *out = std::move(f);
  return true;
}
