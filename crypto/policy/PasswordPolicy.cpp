/*
 * Reads a stored password policy and judges new passwords against it. QxParsePasswordPolicy starts
 * from the default character ranges and then Base64-decodes the text. It reads the result as a
 * property tree and fills a PasswordPolicy from named values. A UserData child switches the policy
 * to the rule engine and replaces the lock-out values. QxPasswordMeetsPolicy then applies either
 * QxPasswordRuleViolations or the plain length and range check. QxCheckNewPassword chains parsing
 * and judging, remembering the reference names across calls.
 */
#include "crypto/policy/PasswordPolicy.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "crypto/keyblob/PropertyNode.h"
#include "crypto/keyblob/PropertyStream.h"
#include "crypto/policy/Base64.h"

// The count part "0-" gives a minimum of 0. No number follows the dash, so the maximum stays
// kRangeNoMaximum. After the tab, "!-~" is a single range.
const char16_t kDefaultCharacterRanges[] = u"0-\t!-~";

// Reads decimal digits starting at *i, saturating at 0xFFFFFFFF, and leaves *i after the last
// digit. If no digit is at *i it returns false without touching *value, so the caller's default
// stays.
static bool ParseNumber(const std::u16string& t, size_t* i, uint32_t* value) {
  if (*i >= t.size() || t[*i] < u'0' || t[*i] > u'9') return false;
  uint64_t v = 0;
  while (*i < t.size() && t[*i] >= u'0' && t[*i] <= u'9') {
    v = std::min<uint64_t>(v * 10 + (t[*i] - u'0'), 0xFFFFFFFFull);
    ++*i;
  }
  *value = uint32_t(v);
  return true;
}

bool QxParseCharacterRanges(const std::u16string& t, std::vector<CharRangeGroup>* groups) {
  std::vector<CharRangeGroup> out;
  size_t i = 0;
  while (i < t.size()) {
    CharRangeGroup g;
    while (i < t.size() && t[i] == u' ') ++i;
    // A missing minimum keeps 0, so the return value is not needed.
    ParseNumber(t, &i, &g.minCount);
    if (i < t.size() && t[i] == u'-') {
      ++i;
      // "5-" with nothing after the dash keeps maxCount at kRangeNoMaximum.
      ParseNumber(t, &i, &g.maxCount);
    }
    while (i < t.size() && t[i] == u' ') ++i;
    // Every line needs a tab after its count part. Otherwise the whole text is rejected and
    // *groups is left unchanged, because it is only assigned at the end.
    if (i >= t.size() || t[i] != u'\t') return false;
    ++i;
    // A dash right after the tab is taken as the literal character '-'. It is not read as a range
    // operator.
    if (i < t.size() && t[i] == u'-') {
      g.ranges.push_back({u'-', u'-'});
      ++i;
    }
    while (i < t.size() && t[i] != u'\n') {
      char16_t c = t[i];
      // "a-z" becomes one range. A dash with nothing after it on the same line rejects the text.
      if (i + 1 < t.size() && t[i + 1] == u'-') {
        if (i + 2 >= t.size() || t[i + 2] == u'\n') return false;
        g.ranges.push_back({c, t[i + 2]});
        i += 3;
      } else {
        g.ranges.push_back({c, c});
        ++i;
      }
    }
    // The last line may omit its line feed.
    if (i < t.size()) ++i;  // the line feed
    out.push_back(std::move(g));
  }
  *groups = std::move(out);
  return true;
}

// Integers count as true when non-zero, and byte values when their first byte is non-zero. Text
// counts as true for "true" or "yes" in any ASCII case, or when it parses to a non-zero number.
// Non-ASCII characters become '?' so they never match a word. A missing node and any other type
// are false.
static bool IsTrueFlag(const CPropertyNode* n) {
  if (!n) return false;
  const CPropertyValue& v = n->Value();
  if (v.IsInt()) return v.RawInt() != 0;
  if (v.Type() == PROP_TEXT) {
    std::u16string t = v.AsText();
    std::string lower;
    for (char16_t c : t) lower.push_back(c < 128 ? char(std::tolower(int(c))) : '?');
    if (lower == "true" || lower == "yes") return true;
    return QxParseDecimal16(t) != 0;
  }
  if (v.Type() == PROP_BYTES || v.Type() == PROP_BYTES2) return !v.Data().empty() && v.Data()[0] != 0;
  return false;
}

// Zero or negative minutes give 0. Otherwise the result is minutes × 60, capped at 0xFFFFFFFF; for
// example, 90 gives 5400.
static uint32_t MinutesToSeconds(int32_t minutes) {
  if (minutes <= 0) return 0;
  return uint32_t(std::min<uint64_t>(uint64_t(minutes) * 60, 0xFFFFFFFFull));
}

bool QxParsePasswordPolicy(const uint8_t* text, size_t length, PasswordPolicy* policy) {
  PasswordPolicy p;
  QxParseCharacterRanges(kDefaultCharacterRanges, &p.Groups);
  // The text ends at the first zero byte: "QQ==\0..." is treated as length 4.
  if (text) length = size_t(std::find(text, text + length, uint8_t(0)) - text);
  // Null or empty text gives the defaults: one range group, TempLockTime 300 and no length limits.
  if (!text || length == 0) {
    *policy = std::move(p);
    return true;
  }
  std::vector<uint8_t> stream;
  // On a decode or stream failure, *policy is left untouched.
  if (!QxBase64Decode(reinterpret_cast<const char*>(text), length, &stream)) return false;
  CPropertyNode root;
  CPropertyStreamReader reader(stream.data(), stream.size());
  if (reader.ReadNode(&root) != QX_S_OK) return false;

  p.MaxLen = uint32_t(root.GetInt("MaxPassLen", 0));
  p.MinLen = uint32_t(root.GetInt("MinPassLen", 0));
  std::u16string ranges = root.GetText("CharacterRanges", std::u16string());
  // An empty or missing CharacterRanges keeps the default groups. A malformed one rejects the
  // whole policy.
  if (!ranges.empty() && !QxParseCharacterRanges(ranges, &p.Groups)) return false;
  p.PasswordNote = root.GetText("Vantrix/PasswordNote", std::u16string());
  p.TempLockTime = uint32_t(root.GetInt("Vantrix/BlockSec", 300));
  p.RetryAttempts = root.GetInt("Vantrix/RetryAttempts", 0);
  p.LockAttempts = root.GetInt("Vantrix/LockAttempts", 0);

  // With UserData, the rule flags and lengths come from that child, falling back to the top-level
  // lengths. The lock-out values reset to -1, 0 and -1, and each is set only when its Enforce flag
  // reads as true. TempLockTime there is in minutes.
  if (const CPropertyNode* ud = root.FindChild("UserData")) {
    p.UserData = true;
    p.RuleFlags = uint32_t(ud->GetInt("flagsParsed", 0));
    p.MinLen = uint32_t(ud->GetInt("minLength", int32_t(p.MinLen)));
    p.MaxLen = uint32_t(ud->GetInt("maxLength", int32_t(p.MaxLen)));
    p.RetryAttempts = -1;
    p.TempLockTime = 0;
    p.LockAttempts = -1;
    if (IsTrueFlag(ud->FindChild("EnforceTempLogonMax"))) p.RetryAttempts = ud->GetInt("TempLogonMax", 0);
    if (IsTrueFlag(ud->FindChild("EnforceTempLockTime")))
      p.TempLockTime = MinutesToSeconds(ud->GetInt("TempLockTime", 0));
    if (IsTrueFlag(ud->FindChild("EnforceFailedLogonMax"))) p.LockAttempts = ud->GetInt("FailedLogonMax", 0);
  }
  *policy = std::move(p);
  return true;
}

// Printable ASCII punctuation: every character from '!' to '~' that is not a letter or a digit.
// Space is not included.
static bool IsSpecial(char16_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}
static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
static bool IsUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }
static bool IsLower(char16_t c) { return c >= u'a' && c <= u'z'; }
// Only A-Z are lowered, so other characters compare exactly.
static char16_t Fold(char16_t c) { return IsUpper(c) ? char16_t(c - u'A' + u'a') : c; }

// Whether text holds name (letter case of A-Z ignored). An empty name is in
// no text.
static bool ContainsName(const std::u16string& text, const std::u16string& name) {
  if (name.empty() || name.size() > text.size()) return false;
  // Tries each start position: name "Ann" matches "xANNx" at i = 1.
  for (size_t i = 0; i + name.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < name.size() && Fold(text[i + k]) == Fold(name[k])) ++k;
    if (k == name.size()) return true;
  }
  return false;
}

// True when some character repeats run times in a row. The count restarts at each change. For
// "abbb" with run 3 the counts are 1, 2, 3, so it returns true at i = 3. Fewer than two characters
// never match.
static bool HasRun(const char16_t* p, size_t n, size_t run) {
  size_t count = 1;
  for (size_t i = 1; i < n; ++i) {
    count = p[i] == p[i - 1] ? count + 1 : 1;
    if (count >= run) return true;
  }
  return false;
}

uint32_t QxPasswordRuleViolations(const PasswordPolicy& policy, const char16_t* password, size_t n,
                                  const std::u16string& name1, const std::u16string& name2,
                                  KX::PasswordRules::CHistoryValidator* history,
                                  KX::PasswordRules::CChangeIntervalValidator* interval) {
  const uint32_t flags = policy.RuleFlags;
  std::u16string pwd(password, password + n);
  // Searching the reversed password finds a name spelled backwards. For example, "xnnax" reverses
  // to "xannx", which contains "Ann".
  std::u16string reversed(pwd.rbegin(), pwd.rend());
  bool special = std::any_of(pwd.begin(), pwd.end(), IsSpecial);
  bool digit = std::any_of(pwd.begin(), pwd.end(), IsDigit);
  bool upper = std::any_of(pwd.begin(), pwd.end(), IsUpper);
  bool lower = std::any_of(pwd.begin(), pwd.end(), IsLower);
  bool hasName = ContainsName(pwd, name1) || ContainsName(pwd, name2);
  uint32_t v = 0;
  // Complexity replaces every per-rule check in the else branch. It fails under 6 characters, when
  // a name appears, or with fewer than 3 of the 4 character classes. "Abc123" has upper, lower and
  // digit, so it passes unless it holds a name.
  if (flags & PWRULE_COMPLEXITY) {
    int classes = int(special) + int(digit) + int(upper) + int(lower);
    if (n < 6 || hasName || classes < 3) v |= PWRULE_COMPLEXITY;
  } else {
    if ((flags & PWRULE_SPECIAL) && !special) v |= PWRULE_SPECIAL;
    if ((flags & PWRULE_DIGIT) && !digit) v |= PWRULE_DIGIT;
    if ((flags & PWRULE_UPPER) && !upper) v |= PWRULE_UPPER;
    if ((flags & PWRULE_LOWER) && !lower) v |= PWRULE_LOWER;
    if ((flags & PWRULE_NAME) && hasName) v |= PWRULE_NAME;
    if ((flags & PWRULE_NAME_REVERSED) && (ContainsName(reversed, name1) || ContainsName(reversed, name2)))
      v |= PWRULE_NAME_REVERSED;
    if ((flags & PWRULE_THREE_EQUAL) && HasRun(password, n, 3)) v |= PWRULE_THREE_EQUAL;
    if ((flags & PWRULE_MIN_LENGTH) && n < policy.MinLen) v |= PWRULE_MIN_LENGTH;
    if ((flags & PWRULE_MAX_LENGTH) && policy.MaxLen != 0 && n > policy.MaxLen) v |= PWRULE_MAX_LENGTH;
    if ((flags & PWRULE_TWO_EQUAL) && HasRun(password, n, 2)) v |= PWRULE_TWO_EQUAL;
  }
  // History and change interval are checked in both modes. A null validator counts as a violation.
  if ((flags & PWRULE_HISTORY) && (!history || !history->Check(password, n))) v |= PWRULE_HISTORY;
  if ((flags & PWRULE_CHANGE_INTERVAL) && (!interval || !interval->Check(password, n))) v |= PWRULE_CHANGE_INTERVAL;
  // Both copies of the password are wiped before returning.
  QxSecureZero(pwd);
  QxSecureZero(reversed);
  return v;
}

bool QxPasswordMeetsRanges(const PasswordPolicy& policy, const char16_t* password, size_t n) {
  if (n < policy.MinLen) return false;
  if (policy.MaxLen != 0 && n > policy.MaxLen) return false;
  // Each group counts the password characters that fall in any of its ranges. A character is
  // counted at most once per group because of the break. Reversed bounds work through min and max.
  for (const CharRangeGroup& g : policy.Groups) {
    uint64_t count = 0;
    for (size_t i = 0; i < n; ++i) {
      char16_t c = password[i];
      for (const CharRange& r : g.ranges) {
        char16_t lo = std::min(r.first, r.last), hi = std::max(r.first, r.last);
        if (c >= lo && c <= hi) {
          ++count;
          break;
        }
      }
    }
    // Example with the default group: for "ab c", the space is outside '!'..'~', so count = 3.
    // That is at least 0 and below the maximum, so it passes.
    if (count < g.minCount || count > g.maxCount) return false;
  }
  return true;
}

bool QxPasswordMeetsPolicy(const PasswordPolicy& policy, const char16_t* password, size_t n,
                           const std::u16string& name1, const std::u16string& name2) {
  // Without UserData the rule flags are not consulted at all.
  if (!policy.UserData) return QxPasswordMeetsRanges(policy, password, n);
  // These validators accept every password, so the history and interval bits never fail here.
  VLTCryptoNS::MyHistoryValidator history;
  VLTCryptoNS::MyChangeIntervalValidator interval;
  return QxPasswordRuleViolations(policy, password, n, name1, name2, &history, &interval) == 0;
}

bool QxCheckNewPassword(const uint8_t* policyText, size_t policyLength, const char16_t* password, size_t n,
                        const char16_t* name1, const char16_t* name2) {
  // The names live in statics shared by all calls and threads, guarded by s_lock. Copies are taken
  // under the lock so a concurrent call cannot change them mid-check.
  static std::mutex s_lock;
  static std::u16string s_name1, s_name2;
  std::u16string n1, n2;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    if (name1) s_name1 = name1;
    if (name2) s_name2 = name2;
    n1 = s_name1;
    n2 = s_name2;
  }
  PasswordPolicy policy;
  // A policy that does not parse rejects the password.
  if (!QxParsePasswordPolicy(policyText, policyLength, &policy)) return false;
  return QxPasswordMeetsPolicy(policy, password, n, n1, n2);
}

std::vector<uint8_t> QxEncodePolicyStream(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> text;
  QxBase64Encode(stream.data(), stream.size(), &text);
  return text;
}
