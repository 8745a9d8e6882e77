// The program's own message boxes, so that button captions follow the
// chosen language: the modal CMessageDialog and the modeless
// CModelessMessageDialog with its manager thread. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

#include "ui/base/QxDialog.h"

class CMessageDialog : public CQxDialogBase {
 public:
  CMessageDialog(const std::u16string& text, const std::u16string& caption, UINT flags);
  int Show(HWND hOwner);  // the pressed button's IDxxx, or -1

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;

 private:
  void FitText();
  std::u16string m_strText;
  std::u16string m_strCaption;
  UINT m_uFlags;
  int m_results[3] = {0, 0, 0};  // per button 1019..1021
};

class CModelessMessageDialog : public CQxDialogBase {
 public:
  CModelessMessageDialog(const std::u16string& text, UINT flags);

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD, WORD, HWND) override { return true; }  // no buttons, Escape ignored

 private:
  std::u16string m_strText;
  UINT m_uFlags;
  HICON m_hIcon = nullptr;
};

// Shows a modeless message on a thread of its own while the caller is busy.
class ModelessMessageDialogManager {
 public:
  // The dialog's window, or null when its thread could not be started.
  static HWND ShowWindow(const std::u16string& key, UINT flags);
  // Ends the dialog's thread, which destroys the window.
  static void CloseWindow(HWND hWnd);
};

// The system icon of a flag word's icon bits.
HICON QxMessageIconHandle(UINT flags);

#endif  // _WIN32
