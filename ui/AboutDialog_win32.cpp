/*
 * Shows the About dialog. On init it puts the program icon into its static and sets the text
 * AboutText builds from the version read out of the program's own version resource.
 */
#include "ui/AboutDialog.h"

#include "ui/res/info_resource.h"

CAboutDlg::CAboutDlg() : CQxDialogBase(IDD_ABOUT) {}

SFileVersion CAboutDlg::ProgramVersion() {
  SFileVersion v;
  HMODULE self = ::GetModuleHandleW(nullptr);
  // Resource 1 of type 16 in the running module; any failed step returns the default 8.0.0.
  HRSRC res = ::FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */);
  if (!res) return v;
  HGLOBAL data = ::LoadResource(self, res);
  const void* bytes = data ? ::LockResource(data) : nullptr;
  if (bytes) ParseFileVersion(static_cast<const uint8_t*>(bytes), ::SizeofResource(self, res), &v);
  return v;
}

BOOL CAboutDlg::OnInitDialog() {
  HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_PROGRAM));
  if (icon) ::SendMessageW(Item(IDC_ABOUT_ICON), STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  SetItemText(IDC_ABOUT_TEXT, AboutText(ProgramVersion()));
  return TRUE;
}
