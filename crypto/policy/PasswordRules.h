// Outside judges of a new password that the rule engine asks (bits 0x400 and
// 0x800 of the rule flags), and the ones this program installs.
#pragma once

#include <cstddef>

namespace KX {
namespace PasswordRules {

class CHistoryValidator {
 public:
  virtual ~CHistoryValidator() = default;
  // True when the password may be used again.
  virtual bool Check(const char16_t* password, size_t length) = 0;
};

class CChangeIntervalValidator {
 public:
  virtual ~CChangeIntervalValidator() = default;
  // True when the password may be changed now.
  virtual bool Check(const char16_t* password, size_t length) = 0;
};

}  // namespace PasswordRules
}  // namespace KX

namespace VLTCryptoNS {

// No password history is kept on the medium: every password is new.
class MyHistoryValidator : public KX::PasswordRules::CHistoryValidator {
 public:
  bool Check(const char16_t*, size_t) override { return true; }
};

// No change dates are kept on the medium: a change is always allowed.
class MyChangeIntervalValidator : public KX::PasswordRules::CChangeIntervalValidator {
 public:
  bool Check(const char16_t*, size_t) override { return true; }
};

}  // namespace VLTCryptoNS
