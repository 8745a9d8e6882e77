/*
 * Implements the program's message dialogs on Win32. CMessageDialog fills up to three template
 * buttons from QxButtonsForFlags, with captions looked up in the string table, and grows the
 * layout with FitTextControl so the whole text shows. DoModal then returns the stored result of
 * the pressed button. The modeless dialog runs on a thread of its own, started by
 * ModelessMessageDialogManager::ShowWindow, which waits a bounded time for that thread to report
 * its window. CloseWindow posts WM_QUIT to that window, which ends the thread's loop and destroys
 * the dialog. The request record is shared between caller and thread, and whichever finishes last
 * frees it.
 */
#include "app/MessageDialog.h"

#include <atomic>
#include <memory>

#include "app/DiagLog.h"
#include "app/MessageDialogRes.h"
#include "app/MessageText.h"
#include "app/StringTable.h"
#include "platform/Utf.h"

// Maps the icon bits through QxIconForFlags to a shared system icon. Any other value, including no
// icon bits at all, gets the hand icon, so a dialog always shows one.
HICON QxMessageIconHandle(UINT flags) {
  switch (QxIconForFlags(flags)) {
    case QxMessageIcon::Question:
      return LoadIconW(nullptr, MAKEINTRESOURCEW(32514));  // IDI_QUESTION
    case QxMessageIcon::Warning:
      return LoadIconW(nullptr, MAKEINTRESOURCEW(32515));  // IDI_EXCLAMATION
    case QxMessageIcon::Information:
      return LoadIconW(nullptr, MAKEINTRESOURCEW(32516));  // IDI_ASTERISK
    default:
      return LoadIconW(nullptr, MAKEINTRESOURCEW(32513));  // IDI_HAND
  }
}

namespace {
// Grows the text control (and the dialog, moving the controls below it) so
// that the whole text shows.
void FitTextControl(HWND hDlg, int idText, const std::u16string& text) {
  HWND hText = GetDlgItem(hDlg, idText);
  RECT rc;
  GetWindowRect(hText, &rc);
  MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rc), 2);
  HDC dc = GetDC(hText);
  HGDIOBJ old = SelectObject(dc, HGDIOBJ(SendMessageW(hText, WM_GETFONT, 0, 0)));
  // Measures the text in the control's own font at its current width. DT_CALCRECT only fills need
  // and draws nothing, and the old font is selected back before the device context is released.
  RECT need = {0, 0, rc.right - rc.left, 0};
  DrawTextW(dc, AsWide(text.c_str()), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, old);
  ReleaseDC(hText, dc);
  // Only growth is handled, so a text that already fits leaves the template's layout alone.
  // Example: a control 40 pixels high whose text needs 70 gives grow 30.
  const int grow = (need.bottom - need.top) - (rc.bottom - rc.top);
  if (grow <= 0) return;
  SetWindowPos(hText, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top + grow, SWP_NOMOVE | SWP_NOZORDER);
  // Every child whose top lies at or below the text's old bottom, the buttons among them, moves
  // down by grow. The dialog then grows by the same amount, so the space under the text is kept.
  for (HWND child = GetWindow(hDlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT c;
    GetWindowRect(child, &c);
    MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&c), 2);
    if (c.top >= rc.bottom) SetWindowPos(child, nullptr, c.left, c.top + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }
  RECT w;
  GetWindowRect(hDlg, &w);
  SetWindowPos(hDlg, nullptr, 0, 0, w.right - w.left, w.bottom - w.top + grow, SWP_NOMOVE | SWP_NOZORDER);
}
}  // namespace

CMessageDialog::CMessageDialog(const std::u16string& text, const std::u16string& caption, UINT flags)
    : CQxDialogBase(IDD_MESSAGE_DIALOG), m_strText(text), m_strCaption(caption), m_uFlags(flags) {}

int CMessageDialog::Show(HWND hOwner) { return int(DoModal(hOwner)); }

BOOL CMessageDialog::OnInitDialog() {
  if (!m_strCaption.empty()) SetWindowTextW(m_hWnd, AsWide(m_strCaption.c_str()));
  SetItemText(IDC_MESSAGE_TEXT, m_strText);
  SendMessageW(Item(IDC_MESSAGE_ICON), STM_SETICON, WPARAM(QxMessageIconHandle(m_uFlags)), 0);

  // Captions right to left; unused buttons are hidden. Types without
  // captions of their own keep the template's single OK button.
  static const int kIds[3] = {IDC_MESSAGE_BUTTON3, IDC_MESSAGE_BUTTON2, IDC_MESSAGE_BUTTON1};
  std::vector<QxMessageButton> buttons = QxButtonsForFlags(m_uFlags);
  if (buttons.empty()) buttons.push_back({nullptr, kQxIdOk});
  int leftmost = kIds[0];
  for (int i = 0; i < 3; ++i) {
    const bool used = size_t(i) < buttons.size();
    ShowItem(kIds[i], used);
    if (!used) continue;
    // m_results is indexed by control id minus BUTTON1, so OnCommand can turn a click back into a
    // result. A null key keeps the template's caption. For type 1, Cancel lands on BUTTON3 and OK
    // on BUTTON2, so leftmost ends as BUTTON2.
    m_results[kIds[i] - IDC_MESSAGE_BUTTON1] = buttons[i].result;
    if (buttons[i].key) SetItemText(kIds[i], QxStrings().Lookup(buttons[i].key));
    leftmost = kIds[i];
  }
  // Runs after captions and visibility are set. It moves every control below the text, hidden ones
  // included.
  FitTextControl(m_hWnd, IDC_MESSAGE_TEXT, m_strText);
  // The first button from the left is the default, as in the system's boxes.
  for (int id : kIds) SendMessageW(Item(id), BM_SETSTYLE, id == leftmost ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  // Enter presses the leftmost button. OnInitDialog returns FALSE because the focus has already
  // been set here.
  SendMessageW(m_hWnd, DM_SETDEFID, leftmost, 0);
  SetFocus(Item(leftmost));
  CenterWindow();
  if (m_uFlags & MB_SETFOREGROUND) SetForegroundWindow(m_hWnd);
  return FALSE;
}

// A click ends the dialog with the result stored for that control. For IDCANCEL, a result of 0
// (several buttons and none is Cancel) leaves the dialog open, but the command still counts as
// handled.
bool CMessageDialog::OnCommand(WORD id, WORD, HWND) {
  if (id >= IDC_MESSAGE_BUTTON1 && id <= IDC_MESSAGE_BUTTON3) {
    End(m_results[id - IDC_MESSAGE_BUTTON1]);
    return true;
  }
  if (id == IDCANCEL) {  // Escape or the close box
    const int r = QxEscapeResultForFlags(m_uFlags);
    if (r) End(r);
    return true;
  }
  return false;
}

CModelessMessageDialog::CModelessMessageDialog(const std::u16string& text, UINT flags)
    : CQxDialogBase(IDD_MODELESS_MESSAGE_DIALOG), m_strText(text), m_uFlags(flags) {}

BOOL CModelessMessageDialog::OnInitDialog() {
  SetItemText(IDC_MESSAGE_TEXT, m_strText);
  m_hIcon = QxMessageIconHandle(m_uFlags);
  SendMessageW(Item(IDC_MESSAGE_ICON), STM_SETICON, WPARAM(m_hIcon), 0);
  FitTextControl(m_hWnd, IDC_MESSAGE_TEXT, m_strText);
  CenterWindow();
  return TRUE;
}

namespace {
// Shared between the caller and the dialog thread: whichever finishes last
// frees it.
struct ModelessRequest {
  ~ModelessRequest() {
    if (hReady) CloseHandle(hReady);
  }
  std::u16string key;
  UINT flags = 0;
  HANDLE hReady = nullptr;
  std::atomic<HWND> hWnd{nullptr};
};

DWORD WINAPI ModelessThread(LPVOID param) {
  // The thread takes ownership of the heap-held shared_ptr that ShowWindow passed. Its own copy in
  // req keeps the request alive after the caller returns.
  std::unique_ptr<std::shared_ptr<ModelessRequest>> holder(static_cast<std::shared_ptr<ModelessRequest>*>(param));
  std::shared_ptr<ModelessRequest> req = *holder;
  CModelessMessageDialog dlg(QxStrings().Lookup(req->key), req->flags);
  HWND hWnd = dlg.Create(GetActiveWindow());
  // The handle, or null when Create failed, is stored before the event is set, so a caller woken
  // by hReady reads it.
  req->hWnd = hWnd;
  if (hWnd) ::ShowWindow(hWnd, SW_SHOWNORMAL);
  SetEvent(req->hReady);
  if (!hWnd) return 1;
  MSG msg;
  // GetMessageW returns 0 on the WM_QUIT that CloseWindow posts to this window, which lands in
  // this thread's queue. IsDialogMessageW gives the dialog its keyboard handling.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(hWnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The window is destroyed on the thread that created it.
  if (dlg.m_hWnd) DestroyWindow(dlg.m_hWnd);
  return 0;
}
}  // namespace

HWND ModelessMessageDialogManager::ShowWindow(const std::u16string& key, UINT flags) {
  auto req = std::make_shared<ModelessRequest>();
  req->key = key;
  req->flags = flags;
  // The event is auto-reset. If it cannot be created, the caller does not wait.
  req->hReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!req->hReady)
    QxLogWrite("[ModelessMessageDialogManager::ShowWindow] Error, CreateEvent failed, error=0x%x \n",
               unsigned(GetLastError()));
  QxLogWrite("[ModelessMessageDialogManager::ShowWindow] message = %ws, icon = %d \n", key.c_str(), int(flags));
  // This copy is handed to the thread. If CreateThread fails, nothing else owns it, so it is
  // deleted here.
  auto* param = new std::shared_ptr<ModelessRequest>(req);
  HANDLE hThread = CreateThread(nullptr, 0, ModelessThread, param, 0, nullptr);
  if (!hThread) {
    QxLogWrite("[ModelessMessageDialogManager::ShowWindow] Error, CreateThread failed for message %ws, error=0x%x \n",
               key.c_str(), unsigned(GetLastError()));
    delete param;
    return nullptr;
  }
  if (req->hReady) {
    // The wait is bounded at 5000 ms so a stalled dialog thread cannot block the caller. After a
    // timeout the stored window may still be null.
    const DWORD w = WaitForSingleObject(req->hReady, 5000);
    if (w != WAIT_OBJECT_0)
      QxLogWrite("[ModelessMessageDialogManager::ShowWindow] Error, WaitForSingleObject failed, error=0x%x \n",
                 unsigned(w == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError()));
  }
  CloseHandle(hThread);
  HWND hWnd = req->hWnd;
  return hWnd;
}

void ModelessMessageDialogManager::CloseWindow(HWND hWnd) {
  // WM_QUIT is posted, not sent, so the dialog thread leaves its own loop. A failed post is only
  // logged.
  if (!PostMessageW(hWnd, WM_QUIT, 0, 0))
    QxLogWrite("[ModelessMessageDialogManager::CloseWindow] Error, PostMessage failed, error=0x%x \n",
               unsigned(GetLastError()));
}
