// The exit wipe's question (dialog 1102): securely erase what this run put
// on the computer? Yes, or No (the default), with a box that remembers the
// choice, and the warning that changes to the copies will be lost. Windows
// only; the rule for the answer is ApplyWipeAnswer (ui/ExitWipe.h).
#pragma once

#ifdef _WIN32

#include <windows.h>

#include "ui/base/QxDialog.h"

class CConfirmWipeDlg : public CQxDialogBase {
 public:
  CConfirmWipeDlg();
  // IDYES, IDNO or IDCANCEL (closing the window); -1 when it cannot show.
  INT_PTR Ask(HWND hOwner) { return DoModal(hOwner); }
  // The remember box as it was when the dialog ended.
  bool Remember() const { return m_bRemember; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) override;

 private:
  bool m_bRemember = false;
};

// Shared by both wipe dialogs: icon 153 into the icon control, and the
// warning label's colour for WM_CTLCOLORSTATIC (null brush when the control
// is another one).
void SetWipeDialogIcon(HWND dlg, int iconControl);
HBRUSH WipeWarningColour(HWND dlg, int warningControl, HDC dc, HWND control);

#endif  // _WIN32
