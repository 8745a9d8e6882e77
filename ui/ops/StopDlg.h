// The Stop control: child dialog 1105 that the frame places in its status
// bar's Stop pane while a worker runs. Its one control, the static 1001
// "$ID_STP_STOP", is drawn as a hyperlink and fills the dialog, so that the
// whole pane is the link; a click sends UM_REQUEST_STOP to the frame, which
// sets the stop flag the worker polls. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include "ui/base/QxDialog.h"

class CStopDlg : public CQxDialogBase {
 public:
  explicit CStopDlg(HWND hFrame);
  ~CStopDlg() override;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) override;

 private:
  // Stretches the link over the dialog, its text centred in both directions.
  void FitLink();
  HWND m_hFrame;
  HFONT m_hFont = nullptr;
};

#endif  // _WIN32
