// A medium's password policy: lock-out parameters, the note for the password
// dialog, and the rules a new password must meet. Stored Base64-encoded as a
// property stream in the key blob's "PasswordPolicies" value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/policy/PasswordRules.h"

constexpr uint32_t kRangeNoMaximum = 0xFFFFFFFFu;

// Rule flags of the rule engine; the result of a check is the set of
// violated bits.
enum : uint32_t {
  PWRULE_SPECIAL = 0x1,
  PWRULE_DIGIT = 0x2,
  PWRULE_UPPER = 0x4,
  PWRULE_LOWER = 0x8,
  PWRULE_NAME = 0x10,
  PWRULE_NAME_REVERSED = 0x20,
  PWRULE_THREE_EQUAL = 0x40,
  PWRULE_MIN_LENGTH = 0x80,
  PWRULE_MAX_LENGTH = 0x100,
  PWRULE_COMPLEXITY = 0x200,
  PWRULE_HISTORY = 0x400,
  PWRULE_CHANGE_INTERVAL = 0x800,
  PWRULE_TWO_EQUAL = 0x1000,
};

struct CharRange {
  char16_t first;
  char16_t last;
};

struct CharRangeGroup {
  uint32_t minCount = 0;
  uint32_t maxCount = kRangeNoMaximum;
  std::vector<CharRange> ranges;
};

struct PasswordPolicy {
  int32_t RetryAttempts = 0;
  uint32_t TempLockTime = 300;
  int32_t LockAttempts = 0;
  uint32_t MinLen = 0;
  uint32_t MaxLen = 0;  // 0: no maximum
  uint32_t RuleFlags = 0;
  bool UserData = false;
  std::u16string PasswordNote;
  std::vector<CharRangeGroup> Groups;
};

// The default character ranges: one group, at least 0, no maximum, '!'..'~'.
extern const char16_t kDefaultCharacterRanges[];

// One group per line: [min][-[max]] blanks TAB ranges. False for a line
// without the tab or a range without its end.
bool QxParseCharacterRanges(const std::u16string& text, std::vector<CharRangeGroup>* groups);

// Parses the stored policy text (8-bit Base64, ends at the first zero byte).
// Null or empty gives the defaults. False when it does not decode or parse.
bool QxParsePasswordPolicy(const uint8_t* text, size_t length, PasswordPolicy* policy);

// The set of violated rules (0 = accepted) for a policy with a UserData
// section; names are the reference names (may be empty), validators may be
// null (then their rules count as violated when asked).
uint32_t QxPasswordRuleViolations(const PasswordPolicy& policy, const char16_t* password, size_t length,
                                  const std::u16string& name1, const std::u16string& name2,
                                  KX::PasswordRules::CHistoryValidator* history,
                                  KX::PasswordRules::CChangeIntervalValidator* interval);
// The length and character-range check of a policy without UserData.
bool QxPasswordMeetsRanges(const PasswordPolicy& policy, const char16_t* password, size_t length);
// Judges a new password by the policy (the rule engine when the policy has a
// UserData section, else the simple check).
bool QxPasswordMeetsPolicy(const PasswordPolicy& policy, const char16_t* password, size_t length,
                           const std::u16string& name1, const std::u16string& name2);

// Parses the policy text and judges the password. A null reference name keeps
// the one given to the previous call (both start empty).
bool QxCheckNewPassword(const uint8_t* policyText, size_t policyLength, const char16_t* password, size_t length,
                        const char16_t* name1, const char16_t* name2);

// The authoring side: encodes a policy property tree's stream as stored text.
std::vector<uint8_t> QxEncodePolicyStream(const std::vector<uint8_t>& stream);
