/*
 * Reads and writes a run marker. The first line is a fixed header, and each further line records
 * one extracted copy as "copy", its write time in 16 hex digits and its path relative to the run's
 * folder in UTF-8. CRunMarker::RecordCopy keeps the list in m_copies and calls Rewrite after each
 * change. ParseRunMarker reads a marker back and skips lines it cannot trust.
 */
#include "app/RunMarker.h"

#include <cstdio>

#include "platform/Utf.h"

namespace {

const char kHeader[] = "QVF run marker 1";

// Accepts exactly 16 hex digits in either case, the width SerialiseRunMarker writes.
// "00000000000000FF" gives 255.
bool HexValue(const std::string& s, uint64_t* out) {
  if (s.size() != 16) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return false;
    v = (v << 4) | uint64_t(d);
  }
  *out = v;
  return true;
}

// A path below the folder: relative, no drive, no "." or ".." part.
bool SafeRelative(const std::u16string& p) {
  // A colon anywhere is refused, which covers drive letters along with any other colon form.
  if (p.empty() || p[0] == u'\\' || p[0] == u'/' || p.find(u':') != std::u16string::npos) return false;
  // A line break or other control character would not survive the marker's
  // line format (and extraction never writes such a name).
  for (char16_t ch : p)
    if (ch < 0x20 || ch == 0x7F) return false;
  size_t at = 0;
  // Running until at passes the size also checks the last part. A trailing or doubled separator
  // gives an empty part and is refused.
  while (at <= p.size()) {
    size_t next = p.find_first_of(u"\\/", at);
    if (next == std::u16string::npos) next = p.size();
    const std::u16string part = p.substr(at, next - at);
    if (part.empty() || part == u"." || part == u"..") return false;
    at = next + 1;
  }
  return true;
}

}  // namespace

std::string SerialiseRunMarker(const std::vector<SMarkerCopy>& copies) {
  std::string out = std::string(kHeader) + "\n";
  for (const auto& c : copies) {
    char hex[17];
    snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(c.writeTime));
    out += "copy ";
    out += hex;
    out += ' ';
    out += Utf16ToUtf8(c.relPath);
    out += '\n';
  }
  return out;
}

bool ParseRunMarker(const std::string& bytes, std::vector<SMarkerCopy>* copies) {
  copies->clear();
  size_t at = 0;
  bool first = true;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    // A carriage return is stripped, so CRLF line ends read the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    // "copy " + 16 hex digits + " " + path
    if (line.size() < 23 || line.compare(0, 5, "copy ") != 0 || line[21] != ' ') continue;
    SMarkerCopy c;
    // A line that fails any check is skipped; only a bad header rejects the whole marker.
    if (!HexValue(line.substr(5, 16), &c.writeTime)) continue;
    c.relPath = Utf8ToUtf16(line.substr(22));
    if (!SafeRelative(c.relPath)) continue;
    // A repeated path keeps its first position and takes the later write time.
    bool replaced = false;
    for (auto& old : *copies) {
      if (old.relPath == c.relPath) {
        old.writeTime = c.writeTime;
        replaced = true;
      }
    }
    if (!replaced) copies->push_back(c);
  }
  // Returns false when no header was read, which includes empty input.
  return !first;
}

void CRunMarker::RecordCopy(const std::u16string& fullPath, uint64_t writeTime) {
  std::u16string rel = fullPath;
  const std::u16string& folder = m_strFolder;
  // Only paths strictly below m_strFolder are kept: a separator must follow it and at least one
  // character after that. The folder and separator are removed.
  if (!folder.empty() && rel.size() > folder.size() + 1 && rel.compare(0, folder.size(), folder) == 0 &&
      (rel[folder.size()] == u'\\' || rel[folder.size()] == u'/'))
    rel = rel.substr(folder.size() + 1);
  else
    return;  // not below this run's folder
  if (!SafeRelative(rel)) return;  // a name the marker could not read back
  for (auto& c : m_copies) {
    if (c.relPath == rel) {
      c.writeTime = writeTime;
      Rewrite();
      return;
    }
  }
  m_copies.push_back({rel, writeTime});
  Rewrite();
}
