/*
 * Runs the exit wipe's question and gives both wipe dialogs their icon and red warning text.
 * OnInitDialog sets the icon and makes No the default button. OnCommand records the remember box
 * as the dialog ends, and OnMessage colours only the warning label.
 */
#include "ui/ConfirmWipeDialog.h"

#include "ui/res/info_resource.h"

namespace {
// Dark red: the warning reads as one on every background colour.
constexpr COLORREF kWarningColour = RGB(192, 0, 0);
}  // namespace

void SetWipeDialogIcon(HWND dlg, int iconControl) {
  HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_SECURE_ERASE));
  if (!icon) icon = ::LoadIconW(nullptr, IDI_WARNING);
  ::SendMessageW(::GetDlgItem(dlg, iconControl), STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

HBRUSH WipeWarningColour(HWND dlg, int warningControl, HDC dc, HWND control) {
  // Returning null lets every other static control keep its default colours.
  if (control != ::GetDlgItem(dlg, warningControl)) return nullptr;
  ::SetTextColor(dc, kWarningColour);
  ::SetBkMode(dc, TRANSPARENT);
  return ::GetSysColorBrush(COLOR_BTNFACE);
}

CConfirmWipeDlg::CConfirmWipeDlg() : CQxDialogBase(IDD_CONFIRM_WIPE) {}

BOOL CConfirmWipeDlg::OnInitDialog() {
  m_bRemember = false;
  SetWipeDialogIcon(m_hWnd, IDC_WIPE_ICON);
  ::SendMessageW(m_hWnd, DM_SETDEFID, IDNO, 0);
  ::SetFocus(Item(IDNO));
  return FALSE;
}

bool CConfirmWipeDlg::OnCommand(WORD id, WORD, HWND) {
  if (id != IDYES && id != IDNO && id != IDCANCEL) return false;
  m_bRemember = ::IsDlgButtonChecked(m_hWnd, IDC_WIPE_REMEMBER) == BST_CHECKED;
  // Unlike the update dialog, Cancel is passed through as IDCANCEL, which ApplyWipeAnswer treats
  // as No without storing it.
  End(id);
  return true;
}

INT_PTR CConfirmWipeDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (msg != WM_CTLCOLORSTATIC) return 0;
  HBRUSH brush = WipeWarningColour(m_hWnd, IDC_WIPE_WARNING, reinterpret_cast<HDC>(wParam),
                                   reinterpret_cast<HWND>(lParam));
  if (!brush) return 0;
  *handled = true;
  return reinterpret_cast<INT_PTR>(brush);
}
