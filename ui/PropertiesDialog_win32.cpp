/*
 * Shows what BuildPropertiesTexts prepared: the caption, the icon, five text fields and four
 * attribute boxes, checked from the starting attributes and enabled by boxesEnabled. OK turns the
 * boxes back into an attribute word through ApplyAttributeBoxes, and Cancel leaves Attributes() at
 * the starting value.
 */
#include "ui/PropertiesDialog.h"

#include "platform/Utf.h"
#include "ui/res/info_resource.h"

CPropertiesDlg::CPropertiesDlg(const SPropertiesTexts& texts, HICON icon)
    : CQxDialogBase(IDD_PROPERTIES), m_texts(texts), m_hIcon(icon), m_dwAttributes(texts.attributes) {}

BOOL CPropertiesDlg::OnInitDialog() {
  ::SetWindowTextW(m_hWnd, AsWide(m_texts.caption.c_str()));
  if (m_hIcon) ::SendMessageW(Item(IDC_PROP_ICON), STM_SETICON, reinterpret_cast<WPARAM>(m_hIcon), 0);
  SetItemText(IDC_PROP_NAME, m_texts.name);
  SetItemText(IDC_PROP_TYPE, m_texts.type);
  SetItemText(IDC_PROP_LOCATION, m_texts.location);
  SetItemText(IDC_PROP_SIZE, m_texts.size);
  SetItemText(IDC_PROP_MODIFIED, m_texts.modified);
  const struct { int id; DWORD bit; } boxes[] = {
      {IDC_PROP_READONLY, FILE_ATTRIBUTE_READONLY},
      {IDC_PROP_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
      {IDC_PROP_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {IDC_PROP_SYSTEM, FILE_ATTRIBUTE_SYSTEM},
  };
  for (const auto& b : boxes) {
    ::CheckDlgButton(m_hWnd, b.id, (m_texts.attributes & b.bit) ? BST_CHECKED : BST_UNCHECKED);
    EnableItem(b.id, m_texts.boxesEnabled);
  }
  // Runs after the loop, so the System box stays disabled even when boxesEnabled enabled the
  // others.
  if (!m_texts.systemBox) EnableItem(IDC_PROP_SYSTEM, false);
  return TRUE;
}

bool CPropertiesDlg::OnCommand(WORD id, WORD, HWND) {
  if (id == IDOK) {
    auto on = [this](int box) { return ::IsDlgButtonChecked(m_hWnd, box) == BST_CHECKED; };
    m_dwAttributes = ApplyAttributeBoxes(m_texts.attributes, on(IDC_PROP_READONLY), on(IDC_PROP_ARCHIVE),
                                         on(IDC_PROP_HIDDEN), on(IDC_PROP_SYSTEM));
    End(IDOK);
    return true;
  }
  if (id == IDCANCEL) {
    End(IDCANCEL);
    return true;
  }
  return false;
}
