/*
 * Runs the current-password dialog. The incorrect-password line is shown on request and drawn red,
 * OK stays disabled while the field is empty, and OK reads the field into m_strPassword before
 * ending. Cancel ends without reading, so Password() stays empty.
 */
#include "ui/Password.h"

#include "platform/SecureZero.h"
#include "ui/OpenStatus.h"
#include "ui/res/ui_resource.h"

CPassword::CPassword(bool showIncorrect) : CQxDialogBase(IDD_PASSWORD), m_bShowIncorrect(showIncorrect) {}
CPassword::~CPassword() { QxSecureZero(m_strPassword); }

BOOL CPassword::OnInitDialog() {
  ShowItem(IDC_PW_INCORRECT, m_bShowIncorrect);
  ::SendDlgItemMessageW(m_hWnd, IDC_PW_EDIT, EM_LIMITTEXT, kPasswordEditLimit, 0);
  // An empty password opens nothing: OK waits for the first character.
  ::EnableWindow(Item(IDOK), FALSE);
  ::SetForegroundWindow(m_hWnd);
  ::SetFocus(Item(IDC_PW_EDIT));
  return FALSE;
}

bool CPassword::OnCommand(WORD id, WORD code, HWND) {
  if (id == IDC_PW_EDIT && code == EN_CHANGE) {
    ::EnableWindow(Item(IDOK), ::GetWindowTextLengthW(Item(IDC_PW_EDIT)) > 0);
    return true;
  }
  // Enter with an empty field does nothing.
  if (id == IDOK && ::GetWindowTextLengthW(Item(IDC_PW_EDIT)) == 0) return true;
  if (id == IDOK) SecretItemText(IDC_PW_EDIT, kPasswordEditLimit, &m_strPassword);
  if (id != IDOK && id != IDCANCEL) return false;
  End(id);
  return true;
}

// *handled tells the base whether the returned brush is the answer; every other message is left to
// it.
INT_PTR CPassword::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
  *handled = false;
  if (msg == WM_CTLCOLORSTATIC && ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_PW_INCORRECT) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    ::SetTextColor(dc, RGB(255, 0, 0));
    ::SetBkMode(dc, TRANSPARENT);
    *handled = true;
    return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
  }
  return 0;
}
