// Properties of one file, one folder or the whole encrypted device (dialog
// 1103): name, type, location, size, modification time and the four
// attribute boxes, which the user may change unless the frame is read-only.
// The texts come from BuildPropertiesTexts (ui/PropertiesText.h). Windows
// only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include "ui/PropertiesText.h"
#include "ui/base/QxDialog.h"

class CPropertiesDlg : public CQxDialogBase {
 public:
  // icon: owned by the caller, destroyed after the dialog.
  CPropertiesDlg(const SPropertiesTexts& texts, HICON icon);
  // IDOK or IDCANCEL.
  INT_PTR Ask(HWND hOwner) { return DoModal(hOwner); }
  // After IDOK: the attributes with the boxes applied.
  DWORD Attributes() const { return m_dwAttributes; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;

 private:
  SPropertiesTexts m_texts;
  HICON m_hIcon;
  DWORD m_dwAttributes;
};

#endif  // _WIN32
