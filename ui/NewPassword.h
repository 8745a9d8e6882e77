// The new-password dialog: the new password twice, and the password policy
// note when the medium has one. Windows only.
#pragma once

#ifdef _WIN32

#include <string>

#include "ui/base/QxDialog.h"

class CNewPassword : public CQxDialogBase {
 public:
  explicit CNewPassword(const std::u16string& policyNote);
  ~CNewPassword() override;  // zeroes the password
  // The accepted password after IDOK.
  const std::u16string& Password() const { return m_strPassword; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;

 private:
  std::u16string m_strPolicyNote;
  std::u16string m_strPassword;
};

#endif  // _WIN32
