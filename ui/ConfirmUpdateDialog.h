// The update dialog of a file opened in place (dialog 1108): the copy on the
// host was changed; write it back to the medium? Yes or No (the default),
// with a box that remembers the choice. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

#include "ui/base/QxDialog.h"

// Set while an update dialog is open anywhere in the process: the write-back
// timer keeps firing during the modal dialog and must not stack a second one.
extern volatile LONG g_lUpdateDialogOpen;

class CConfirmUpdateDlg : public CQxDialogBase {
 public:
  // name: the medium file as shown; details: its size and date.
  CConfirmUpdateDlg(const std::u16string& name, const std::u16string& details);
  ~CConfirmUpdateDlg() override;
  // Runs the dialog with the process-wide flag set; true for Yes.
  bool Ask(HWND hOwner);
  bool Remember() const { return m_bRemember; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;

 private:
  std::u16string m_strName, m_strDetails;
  HICON m_hFileIcon = nullptr;
  bool m_bRemember = false;
};

#endif  // _WIN32
