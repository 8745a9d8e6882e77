/*
 * The Stop control's dialog procedure hooks. OnInitDialog gives the link an underlined copy of the
 * dialog font, adds vertical centring and stretches the link over the client area, and WM_SIZE
 * stretches it again whenever the pane resizes the dialog. WM_CTLCOLORSTATIC paints the link text
 * blue on the button face and WM_SETCURSOR shows the hand over it. A click is passed on with
 * SendMessage, so the frame has handled UM_REQUEST_STOP before OnCommand returns.
 */
#include "ui/ops/StopDlg.h"

#include "ui/FrameMessages.h"
#include "ui/res/ui_resource.h"

CStopDlg::CStopDlg(HWND hFrame) : CQxDialogBase(IDD_STOP), m_hFrame(hFrame) {}

CStopDlg::~CStopDlg() {
  // The window goes first: the link uses m_hFont until it is destroyed, so the font can only be
  // deleted after that.
  if (m_hWnd) ::DestroyWindow(m_hWnd);
  if (m_hFont) ::DeleteObject(m_hFont);
}

BOOL CStopDlg::OnInitDialog() {
  HFONT base = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  // With no dialog font, or when GetObjectW fails, the link keeps its font without the underline.
  if (base && ::GetObjectW(base, sizeof lf, &lf)) {
    lf.lfUnderline = TRUE;
    m_hFont = ::CreateFontIndirectW(&lf);
    // WM_SETFONT does not hand over the font; this object still owns it and deletes it in the
    // destructor. No redraw here, because FitLink follows.
    if (m_hFont) ::SendDlgItemMessageW(m_hWnd, IDC_STP_STOP, WM_SETFONT, WPARAM(m_hFont), FALSE);
  }
  // Vertically centred text: the pane may be taller than one line.
  HWND link = Item(IDC_STP_STOP);
  ::SetWindowLongPtrW(link, GWL_STYLE, ::GetWindowLongPtrW(link, GWL_STYLE) | SS_CENTERIMAGE);
  FitLink();
  return TRUE;
}

void CStopDlg::FitLink() {
  RECT rc;
  if (!m_hWnd || !::GetClientRect(m_hWnd, &rc)) return;
  ::SetWindowPos(Item(IDC_STP_STOP), nullptr, 0, 0, rc.right, rc.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CStopDlg::OnCommand(WORD id, WORD code, HWND) {
  if (id == IDC_STP_STOP && code == STN_CLICKED) {
    ::SendMessageW(m_hFrame, UM_REQUEST_STOP, 0, 0);
    return true;
  }
  // Enter and Esc are reported as handled so that they cannot close the embedded dialog; other ids
  // return false.
  return id == IDOK || id == IDCANCEL;  // a child dialog never ends itself
}

INT_PTR CStopDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (msg == WM_SIZE) {
    FitLink();
    return 0;  // not handled: the default processing goes on
  }
  if (msg == WM_CTLCOLORSTATIC && ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_STP_STOP) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    ::SetTextColor(dc, RGB(0, 0, 255));
    ::SetBkMode(dc, TRANSPARENT);
    *handled = true;
    // A system colour brush must not be deleted, so it can be returned on every paint.
    return INT_PTR(::GetSysColorBrush(COLOR_BTNFACE));
  }
  if (msg == WM_SETCURSOR && ::GetDlgCtrlID(reinterpret_cast<HWND>(wParam)) == IDC_STP_STOP) {
    ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
    ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, TRUE);
    *handled = true;
    return TRUE;
  }
  return 0;
}
