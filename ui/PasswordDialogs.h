// The password and key dialogs: enter the current password, enter a new one
// twice, access refused (with key recovery), challenge and response.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

#include "media/IFilesystem.h"

class CKeyAccess;

// Base of the modal dialogs: localises "$" texts and centres on the parent.
class CQxDialog {
 public:
  explicit CQxDialog(UINT id) : m_nId(id) {}
  virtual ~CQxDialog() = default;
  INT_PTR DoModal(HWND parent);
  HWND m_hWnd = nullptr;

 protected:
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual bool OnCommand(UINT id, UINT code) { return false; }
  virtual INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) { return FALSE; }
  std::u16string ItemText(int id, size_t maxChars) const;
  static INT_PTR CALLBACK Proc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
  UINT m_nId;
};

class CPassword : public CQxDialog {
 public:
  explicit CPassword(bool showIncorrect);
  ~CPassword() override;
  std::u16string m_strPassword;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  bool m_bShowIncorrect;
};

class CNewPassword : public CQxDialog {
 public:
  explicit CNewPassword(const std::u16string& policyNote);
  ~CNewPassword() override;
  std::u16string m_strPassword;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;
  std::u16string m_strPolicyNote;
};

class CKeyRecoveryDialog : public CQxDialog {
 public:
  explicit CKeyRecoveryDialog(CKeyAccess* access);
  ~CKeyRecoveryDialog() override;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;
  CKeyAccess* m_pAccess;
  std::u16string m_strChallenge;
  HFONT m_hFont = nullptr;
};

class CAccessDeniedDialog : public CQxDialog {
 public:
  // path: the chosen container file, or the medium's drive string.
  CAccessDeniedDialog(PFN_PASSWORD_CALLBACK callback, const std::u16string& path);
  ~CAccessDeniedDialog() override;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;
  bool OpenAccess();
  PFN_PASSWORD_CALLBACK m_pfnCallback;
  std::u16string m_strPath;
  struct Impl;
  Impl* m_pImpl = nullptr;
};

// Modal message through the application's message service: key, icon flags
// (16 error, 48 warning, 64 information), optional system error text.
int UiMessage(HWND owner, const std::u16string& key, UINT flags, bool withErrorText = false);

#endif  // _WIN32
