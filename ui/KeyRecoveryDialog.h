// The key-recovery dialog: shows the medium's challenge (with a copy to
// the clipboard) and takes the help desk's response, which unlocks the key
// blob and asks for a new password. Windows only.
#pragma once

#ifdef _WIN32

#include <string>

#include "ui/base/QxDialog.h"

class CKeyAccess;

class CKeyRecoveryDialog : public CQxDialogBase {
 public:
  explicit CKeyRecoveryDialog(CKeyAccess* access);
  ~CKeyRecoveryDialog() override;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;

 private:
  void CopyChallenge();
  CKeyAccess* m_pAccess;
  std::u16string m_strChallenge;
  HFONT m_hFont = nullptr;
};

#endif  // _WIN32
