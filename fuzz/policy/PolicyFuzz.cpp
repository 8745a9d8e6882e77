// Password policy text and recovery response text from outside: the policy
// is parsed as stored (Base64) and, to reach the stream parser directly, as
// the Base64 of the input; a parsed policy judges a password taken from the
// input. The character-range parser and the response decoding get the raw
// input too.
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/policy/Base64.h"
#include "crypto/policy/PasswordPolicy.h"
#include "crypto/vlt/KeyRecovery.h"

static void Judge(const PasswordPolicy& p, const uint8_t* data, size_t size) {
  std::u16string pw;
  for (size_t i = 0; i + 1 < size && pw.size() < 64; i += 2) pw.push_back(char16_t(data[i] | (data[i + 1] << 8)));
  QxPasswordMeetsPolicy(p, pw.data(), pw.size(), u"name", u"");
  PasswordPolicy rules = p;
  rules.UserData = true;
  rules.RuleFlags = size ? uint32_t(data[0]) << 5 | data[size - 1] : 0;
  QxPasswordMeetsPolicy(rules, pw.data(), pw.size(), u"ab", u"");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PasswordPolicy p;
  if (QxParsePasswordPolicy(data, size, &p)) Judge(p, data, size);
  std::vector<uint8_t> text;
  QxBase64Encode(data, size, &text);
  if (QxParsePasswordPolicy(text.data(), text.size(), &p)) Judge(p, data, size);

  std::u16string ranges;
  for (size_t i = 0; i < size; ++i) ranges.push_back(char16_t(data[i]));
  std::vector<CharRangeGroup> groups;
  QxParseCharacterRanges(ranges, &groups);

  std::string response(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> bytes;
  QxResponseTextToBytes(response.c_str(), &bytes);
  QxSecureBytes plain;
  QxDescrambleResponse(data, size, &plain);
  return 0;
}
