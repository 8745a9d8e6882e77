/*
 * Turns the --policy text into the stored policy bytes. Each non-blank, non-comment line is split
 * at its first "=", the key is checked, and the value goes into one property tree as text or as a
 * 32-bit integer. The tree is then written as a property stream, encoded by QxEncodePolicyStream
 * and parsed back with QxParsePasswordPolicy. A file is therefore accepted only when the policy
 * code itself can read the result. The anonymous helpers trim, unescape and parse numbers for that
 * loop only.
 */
#include "tools/PolicyFile.h"

#include <cctype>

#include "crypto/keyblob/PropertyNode.h"
#include "crypto/keyblob/PropertyStream.h"
#include "crypto/policy/PasswordPolicy.h"
#include "platform/Utf.h"

namespace {

// Strips spaces, tabs and CR from both ends, so CRLF files parse like LF ones; all-blank text
// gives "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool Unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out->push_back(in[i]);
      continue;
    }
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case 't': out->push_back('\t'); break;
      case 'n': out->push_back('\n'); break;
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      default: return false;
    }
  }
  return true;
}

// Accepts an optional "-", then decimal or 0x-hex digits, and keeps values from INT32_MIN to
// 0xFFFFFFFF. Values above INT32_MAX are stored as their 32-bit pattern, so "0xFFFFFFFF" yields
// -1. A bare "0x" is read as decimal and fails on the x.
bool ParseInt(const std::string& s, int32_t* v) {
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    i = 1;
  }
  int base = 10;
  if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  int64_t val = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = char(std::tolower(static_cast<unsigned char>(s[i])));
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    val = val * base + d;
    // Checked after each digit, so the 64-bit accumulator cannot overflow on long input.
    if (val > 0xFFFFFFFFll) return false;
  }
  if (neg) val = -val;
  if (val < INT32_MIN || val > 0xFFFFFFFFll) return false;
  *v = int32_t(uint32_t(val));
  return true;
}

bool IsTextKey(const std::string& key) {
  return QxNameEquals(key, "CharacterRanges") || QxNameEquals(key, "Vantrix/PasswordNote");
}

}  // namespace

bool QxPolicyFromText(const std::string& text, std::vector<uint8_t>* stored, std::string* reason) {
  CPropertyNode root;
  size_t lineNo = 0, start = 0;
  bool any = false;
  // The <= lets a text ending without LF still give its last line; the breaks at end ==
  // text.size() stop right after that line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++lineNo;
    if (line.empty() || line[0] == '#') {
      if (end == text.size()) break;
      continue;
    }
    std::string where = "line " + std::to_string(lineNo) + ": ";
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *reason = where + "expected KEY = VALUE";
      return false;
    }
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    // Keys use "/" as the child separator, so a path with an empty segment ("/A", "A/", "A//B") is
    // refused.
    if (key.empty() || key.front() == '/' || key.back() == '/' || key.find("//") != std::string::npos) {
      *reason = where + "bad key";
      return false;
    }
    // Quoting forces text even for number-like values: X = "8" stores the text 8, while X = 8
    // stores the integer 8.
    bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    if (quoted || IsTextKey(key)) {
      std::string raw = quoted ? value.substr(1, value.size() - 2) : value, plain;
      if (!Unescape(raw, &plain)) {
        *reason = where + "bad escape in text";
        return false;
      }
      root.SetText(key, Utf8ToUtf16(plain));
    } else {
      int32_t v;
      if (!ParseInt(value, &v)) {
        *reason = where + "value of " + key + " is not a number (quote text values)";
        return false;
      }
      root.SetInt(key, v);
    }
    any = true;
    if (end == text.size()) break;
  }
  if (!any) {
    *reason = "the policy file holds no keys";
    return false;
  }
  QxSecureBytes streamBytes;
  if (CPropertyStreamWriter::WriteNode(root, &streamBytes) != QX_S_OK) {
    *reason = "policy cannot be encoded";
    return false;
  }
  std::vector<uint8_t> stream(streamBytes.begin(), streamBytes.end());
  *stored = QxEncodePolicyStream(stream);
  // Round-trip check: the encoded bytes must parse as a policy before they are returned; *stored
  // is already overwritten when this fails.
  PasswordPolicy check;
  if (!QxParsePasswordPolicy(stored->data(), stored->size(), &check)) {
    *reason = "the policy is not valid (check CharacterRanges: MIN[-MAX], a tab, then ranges)";
    return false;
  }
  return true;
}
