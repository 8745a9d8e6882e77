/*
 * Shows the modal question whether a host copy changed in place should be written back, and
 * reports Yes or No together with the remember box. Ask raises the process-wide flag around the
 * modal loop, OnInitDialog fills in the name, details and icons, and OnCommand reads the box and
 * ends the dialog.
 */
#include "ui/ConfirmUpdateDialog.h"

#include <shellapi.h>

#include "platform/Utf.h"
#include "ui/res/ui_resource.h"

volatile LONG g_lUpdateDialogOpen = 0;

CConfirmUpdateDlg::CConfirmUpdateDlg(const std::u16string& name, const std::u16string& details)
    : CQxDialogBase(IDD_CONFIRM_UPDATE), m_strName(name), m_strDetails(details) {}

CConfirmUpdateDlg::~CConfirmUpdateDlg() {
  // The shell icon taken in OnInitDialog is owned by the dialog and freed here.
  if (m_hFileIcon) ::DestroyIcon(m_hFileIcon);
}

bool CConfirmUpdateDlg::Ask(HWND hOwner) {
  ::InterlockedExchange(&g_lUpdateDialogOpen, 1);
  const INT_PTR result = DoModal(hOwner);
  ::InterlockedExchange(&g_lUpdateDialogOpen, 0);
  return result == IDYES;
}

BOOL CConfirmUpdateDlg::OnInitDialog() {
  SetItemText(IDC_CUD_NAME, m_strName);
  // The details line keeps its "File details" caption as a heading.
  std::u16string details = ItemText(IDC_CUD_DETAILS);
  SetItemText(IDC_CUD_DETAILS, details.empty() ? m_strDetails : details + u": " + m_strDetails);
  SHFILEINFOW info{};
  std::u16string base = m_strName;
  // Only the part after the last backslash is passed; with SHGFI_USEFILEATTRIBUTES the shell picks
  // the icon from the name alone, without opening any file.
  size_t at = base.rfind(u'\\');
  if (at != std::u16string::npos) base = base.substr(at + 1);
  if (::SHGetFileInfoW(AsWide(base.c_str()), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                       SHGFI_ICON | SHGFI_LARGEICON | SHGFI_USEFILEATTRIBUTES)) {
    m_hFileIcon = info.hIcon;
    ::SendMessageW(Item(IDC_CUD_FILEICON), STM_SETICON, reinterpret_cast<WPARAM>(m_hFileIcon), 0);
  }
  ::SendMessageW(Item(IDC_CUD_QICON), STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconW(nullptr, IDI_QUESTION)), 0);
  ::SetFocus(Item(IDNO));
  return FALSE;
}

bool CConfirmUpdateDlg::OnCommand(WORD id, WORD, HWND) {
  if (id != IDYES && id != IDNO && id != IDCANCEL) return false;
  m_bRemember = ::IsDlgButtonChecked(m_hWnd, IDC_CUD_REMEMBER) == BST_CHECKED;
  // IDCANCEL (Esc or closing the window) ends as IDNO, so Ask returns false for it.
  End(id == IDYES ? IDYES : IDNO);
  return true;
}
