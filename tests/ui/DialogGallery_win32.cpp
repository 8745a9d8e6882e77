// Shows one of the explorer's dialogs on its own, filled as the program
// fills it, for screenshots and for probing from outside in the end-to-end
// run. The exit wipe's add dialog (1110) is reached in the program only
// after a drag out.
//   ui_dialog_gallery.exe addwipe PATH...   -> dialog 1110 with PATH added
//                                              (twice each: shown once)
#include <windows.h>
#include <commctrl.h>

#include <cwchar>

#include "EnglishTexts.h"
#include "media/Win32FileSystem.h"
#include "platform/Utf.h"
#include "ui/AddWipeDialog.h"

namespace {

class CGalleryAddWipe : public CAddWipeDlg {
 public:
  CGalleryAddWipe(IFilesystem* host, int argc, wchar_t** argv) : CAddWipeDlg(host), m_argc(argc), m_argv(argv) {}

 protected:
  BOOL OnInitDialog() override {
    BOOL r = CAddWipeDlg::OnInitDialog();
    for (int i = 2; i < m_argc; ++i) {
      AddPath(AsU16(m_argv[i]), (::GetFileAttributesW(m_argv[i]) & FILE_ATTRIBUTE_DIRECTORY) != 0);
      AddPath(AsU16(m_argv[i]), (::GetFileAttributesW(m_argv[i]) & FILE_ATTRIBUTE_DIRECTORY) != 0);
    }
    return r;
  }

 private:
  int m_argc;
  wchar_t** m_argv;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || wcscmp(argv[1], L"addwipe") != 0) return 2;
  LoadEnglishTexts();
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&icc);
  CWin32FileSystem host;
  CGalleryAddWipe dlg(&host, argc, argv);
  return int(dlg.DoModal(nullptr));
}
