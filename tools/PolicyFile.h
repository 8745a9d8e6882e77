// The --policy text file of "qvf create": one "KEY = VALUE" line per key of
// the policy's property stream ("MinPassLen", "CharacterRanges",
// "Vantrix/RetryAttempts", "UserData/flagsParsed", ...; "/" names a child).
// Integers are decimal or 0x-hex; "CharacterRanges" and
// "Vantrix/PasswordNote" are text, and any value in double quotes is text.
// In text, \t, \n and \\ stand for a tab, a line feed and a backslash. Blank
// lines and lines starting with "#" are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds the stored policy text (the bytes of the "PasswordPolicies" value)
// from the file's text. False with "line N: reason" when a line is wrong or
// the result does not parse as a policy.
bool QxPolicyFromText(const std::string& text, std::vector<uint8_t>* stored, std::string* reason);
