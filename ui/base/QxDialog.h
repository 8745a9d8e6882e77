// The one base of the program's dialogs: a thin wrapper over a Win32 dialog
// template, modal or modeless, one class per dialog, control ids per dialog.
// It localises the "$" texts of the template and centres the dialog before
// OnInitDialog runs, and reads secrets without leaving copies. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

class CQxDialogBase {
 public:
  explicit CQxDialogBase(UINT idTemplate, HINSTANCE hInst = nullptr);
  virtual ~CQxDialogBase();
  CQxDialogBase(const CQxDialogBase&) = delete;
  CQxDialogBase& operator=(const CQxDialogBase&) = delete;

  // Runs the dialog modally; its result, or -1 when it cannot be created.
  INT_PTR DoModal(HWND hParent);
  // Creates it modeless on the calling thread; null on failure.
  HWND Create(HWND hParent);
  // Ends a modal dialog with result, or destroys a modeless one.
  void End(INT_PTR result);

  HWND m_hWnd = nullptr;

  HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }
  void SetItemText(int id, const std::u16string& text) const;
  std::u16string ItemText(int id, size_t maxChars = 1024) const;
  // Reads a control holding a secret (a password, a recovery response)
  // into *out: the old contents of *out and the read buffer are zeroed, and
  // *out is sized up front so that the text is never copied into a
  // buffer left behind. The caller zeroes *out after use.
  void SecretItemText(int id, size_t maxChars, std::u16string* out) const;
  void ShowItem(int id, bool show) const { ShowWindow(Item(id), show ? SW_SHOW : SW_HIDE); }
  void EnableItem(int id, bool enable) const { EnableWindow(Item(id), enable); }
  // Centres the dialog over a window (the parent, or the work area).
  void CenterWindow(HWND hOver = nullptr) const;
  // Translates the caption, every "$" control text and property-sheet
  // style buttons through the string table (done before OnInitDialog).
  void Localise() const;

 protected:
  // WM_INITDIALOG; return FALSE when the focus was set.
  virtual BOOL OnInitDialog() { return TRUE; }
  // WM_COMMAND; return true when handled. The default ends the dialog on
  // IDOK and IDCANCEL.
  virtual bool OnCommand(WORD id, WORD code, HWND hCtl);
  // Any other message; set *handled to use the result.
  virtual INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled);
  // Called after WM_NCDESTROY (m_hWnd is null again).
  virtual void OnFinalMessage() {}

  UINT m_idTemplate;
  HINSTANCE m_hInst;
  bool m_bModal = false;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

#endif  // _WIN32
