/*
 * Writes and reads the help-desk recovery file. QxRecoveryFileText and QxParseRecoveryText convert
 * between SRecoveryData and its "key = value" lines. The Read and Write wrappers move that text to
 * and from a host file. Byte fields travel as hex, and the intermediate buffers holding the text
 * or the response key are wiped with QxSecureZero once used.
 */
#include "tools/RecoveryFile.h"

#include "platform/SecureZero.h"
#include "tools/Console.h"
#include "tools/PasswordSource.h"

namespace {
const char kMagic[] = "QVF-RECOVERY 1";

// Uppercase hex, two digits per byte, no separators.
std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

// Either case is accepted and spaces are skipped, so "0A 1b" gives {0x0A, 0x1B}. An odd digit
// count, any other character, or no bytes at all fails.
bool Unhex(const std::string& s, std::vector<uint8_t>* out) {
  out->clear();
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c == ' ') continue;
    else return false;
    if (hi < 0) {
      hi = v;
    } else {
      out->push_back(uint8_t(hi * 16 + v));
      hi = -1;
    }
  }
  return hi < 0 && !out->empty();
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}
}  // namespace

std::string QxRecoveryFileText(const SRecoveryData& d) {
  std::string t = std::string(kMagic) + "\n";
  t += "# Help-desk recovery data of a QVF medium. Whoever holds this file can open the medium.\n";
  if (!d.medium.empty()) t += "medium = " + d.medium + "\n";
  if (!d.keyId.empty()) t += "key-id = " + d.keyId + "\n";
  t += "challenge = " + Hex(d.challenge.data(), d.challenge.size()) + "\n";
  t += "response-key = " + Hex(d.responseKey.data(), d.responseKey.size()) + "\n";
  return t;
}

bool QxParseRecoveryText(const std::string& text, SRecoveryData* d, std::string* reason) {
  std::vector<std::string> lines = CPasswordSource::SplitLines(text);
  // The first line must equal the magic line exactly after trimming spaces and tabs.
  if (lines.empty() || Trim(lines[0]) != kMagic) {
    *reason = "not a recovery file";
    return false;
  }
  bool haveChallenge = false, haveKey = false;
  // Unknown keys and lines without "=" are skipped. A repeated key overwrites the earlier value,
  // and its have-flag follows the last value.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = Trim(lines[i]);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key == "medium") d->medium = value;
    else if (key == "key-id") d->keyId = value;
    else if (key == "challenge") haveChallenge = Unhex(value, &d->challenge);
    else if (key == "response-key") {
      std::vector<uint8_t> k;
      // Decoded into a temporary vector that is wiped right after its bytes move to the secure
      // container.
      haveKey = Unhex(value, &k);
      d->responseKey.assign(k.begin(), k.end());
      QxSecureZero(k);
    }
    QxSecureZero(lines[i]);
  }
  // medium and key-id are optional; only the challenge and the response key must have decoded.
  if (!haveChallenge || !haveKey) {
    *reason = "recovery file lacks the challenge or the response key";
    return false;
  }
  return true;
}

bool QxReadRecoveryFile(const std::string& path, SRecoveryData* d, std::string* reason) {
  std::vector<uint8_t> bytes;
  // The raw bytes and the text copy are wiped whether or not parsing succeeds.
  if (!QxReadHostFile(path, &bytes, reason)) return false;
  std::string text(bytes.begin(), bytes.end());
  QxSecureZero(bytes);
  bool ok = QxParseRecoveryText(text, d, reason);
  QxSecureZero(text);
  return ok;
}

bool QxWriteRecoveryFile(const std::string& path, const SRecoveryData& d, std::string* reason) {
  std::string text = QxRecoveryFileText(d);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  QxSecureZero(text);
  bool ok = QxWriteHostFile(path, bytes, reason);
  QxSecureZero(bytes);
  return ok;
}
