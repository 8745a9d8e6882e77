// The password dialog: asks for the medium's current password, with a red
// "Incorrect Password!" line after a wrong one. Windows only.
#pragma once

#ifdef _WIN32

#include <string>

#include "ui/base/QxDialog.h"

class CPassword : public CQxDialogBase {
 public:
  explicit CPassword(bool showIncorrect);
  ~CPassword() override;  // zeroes the password
  // The typed password after IDOK (empty after IDCANCEL).
  const std::u16string& Password() const { return m_strPassword; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) override;

 private:
  bool m_bShowIncorrect;
  std::u16string m_strPassword;
};

#endif  // _WIN32
