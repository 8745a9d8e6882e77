/*
 * DoModal and Create pass this object as the creation parameter. The shared DialogProc stores it
 * in DWLP_USER on WM_INITDIALOG, then routes WM_COMMAND to OnCommand and other messages to
 * OnMessage. WM_NCDESTROY unhooks the object and calls OnFinalMessage, so m_hWnd is null whenever
 * no window exists. m_bModal, set by the last creation call, decides how End and the destructor
 * close the window.
 */
#include "ui/base/QxDialog.h"

#include <vector>

#include "app/StringTable.h"
#include "platform/SecureZero.h"
#include "platform/Utf.h"

CQxDialogBase::CQxDialogBase(UINT idTemplate, HINSTANCE hInst)
    : m_idTemplate(idTemplate), m_hInst(hInst ? hInst : GetModuleHandleW(nullptr)) {}

CQxDialogBase::~CQxDialogBase() {
  // A modal dialog is closed through End instead, so only a still-existing modeless window is
  // destroyed here.
  if (m_hWnd && !m_bModal) DestroyWindow(m_hWnd);
}

INT_PTR CQxDialogBase::DoModal(HWND hParent) {
  m_bModal = true;
  return DialogBoxParamW(m_hInst, MAKEINTRESOURCEW(m_idTemplate), hParent, DialogProc, LPARAM(this));
}

HWND CQxDialogBase::Create(HWND hParent) {
  m_bModal = false;
  return CreateDialogParamW(m_hInst, MAKEINTRESOURCEW(m_idTemplate), hParent, DialogProc, LPARAM(this));
}

void CQxDialogBase::End(INT_PTR result) {
  if (!m_hWnd) return;
  if (m_bModal)
    EndDialog(m_hWnd, result);
  else
    DestroyWindow(m_hWnd);
}

void CQxDialogBase::SetItemText(int id, const std::u16string& text) const {
  SetDlgItemTextW(m_hWnd, id, AsWide(text.c_str()));
}

std::u16string CQxDialogBase::ItemText(int id, size_t maxChars) const {
  std::u16string buf(maxChars + 1, u'\0');
  // GetDlgItemTextW is given the buffer size including the terminator and returns the characters
  // copied, so the resize trims the spare zeros; text longer than maxChars is cut.
  UINT n = GetDlgItemTextW(m_hWnd, id, AsWide(&buf[0]), int(maxChars + 1));
  buf.resize(n);
  return buf;
}

void CQxDialogBase::SecretItemText(int id, size_t maxChars, std::u16string* out) const {
  QxSecureZero(*out);
  out->clear();
  std::vector<wchar_t> buf(maxChars + 1, 0);
  const UINT n = GetDlgItemTextW(m_hWnd, id, buf.data(), int(buf.size()));
  out->reserve(maxChars + 1);  // no reallocation below: the text lives in one place
  out->assign(AsU16(buf.data()), n);
  QxSecureZero(buf);
}

void CQxDialogBase::CenterWindow(HWND hOver) const {
  RECT me, area;
  GetWindowRect(m_hWnd, &me);
  if (!hOver) hOver = GetWindow(m_hWnd, GW_OWNER);
  if (hOver && IsWindowVisible(hOver) && !IsIconic(hOver)) {
    GetWindowRect(hOver, &area);
  } else {
    // A hidden or minimised owner gives no useful rectangle, so the work area is used instead.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int w = me.right - me.left, h = me.bottom - me.top;
  int x = area.left + ((area.right - area.left) - w) / 2;
  int y = area.top + ((area.bottom - area.top) - h) / 2;
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // The right and bottom clamps come first so that the left and top clamps win when the dialog is
  // larger than the work area.
  if (x + w > work.right) x = work.right - w;
  if (y + h > work.bottom) y = work.bottom - h;
  if (x < work.left) x = work.left;
  if (y < work.top) y = work.top;
  SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CQxDialogBase::Localise() const {
  QxTranslateDialog(m_hWnd);
  QxTranslatePropertySheetButtons(m_hWnd);
}

bool CQxDialogBase::OnCommand(WORD id, WORD, HWND) {
  if (id == IDOK || id == IDCANCEL) {
    End(id);
    return true;
  }
  return false;
}

INT_PTR CQxDialogBase::OnMessage(UINT, WPARAM, LPARAM, bool* handled) {
  *handled = false;
  return 0;
}

INT_PTR CALLBACK CQxDialogBase::DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CQxDialogBase* self;
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CQxDialogBase*>(lParam);
    SetWindowLongPtrW(hWnd, DWLP_USER, LONG_PTR(self));
    self->m_hWnd = hWnd;
    self->Localise();
    // Only top-level dialogs are centred; a child dialog keeps the position its template gives
    // inside the parent.
    if (!(GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_CHILD)) self->CenterWindow();
    return self->OnInitDialog();
  }
  self = reinterpret_cast<CQxDialogBase*>(GetWindowLongPtrW(hWnd, DWLP_USER));
  // Messages that arrive before WM_INITDIALOG, or after WM_NCDESTROY cleared the pointer, get
  // default handling.
  if (!self) return FALSE;
  if (msg == WM_COMMAND) return self->OnCommand(LOWORD(wParam), HIWORD(wParam), HWND(lParam)) ? TRUE : FALSE;
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hWnd, DWLP_USER, 0);
    self->m_hWnd = nullptr;
    self->OnFinalMessage();
    return FALSE;
  }
  bool handled = false;
  INT_PTR r = self->OnMessage(msg, wParam, lParam, &handled);
  if (handled) {
    // These messages take their result as the procedure's return value.
    const bool direct = (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_COMPAREITEM ||
                        msg == WM_VKEYTOITEM || msg == WM_CHARTOITEM || msg == WM_QUERYDRAGICON;
    if (direct) return r;
    // For all other messages a dialog procedure reports its result through DWLP_MSGRESULT and
    // returns TRUE.
    SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, LONG_PTR(r));
    return TRUE;
  }
  return FALSE;
}
