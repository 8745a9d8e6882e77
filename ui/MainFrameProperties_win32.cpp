// The explorer frame's Properties (command 32785) and About (command 57664).
#include "ui/MainFrame.h"

#include <shellapi.h>

#include "platform/Utf.h"
#include "ui/AboutDialog.h"
#include "ui/MainFrameShared.h"
#include "ui/PropertiesDialog.h"
#include "ui/UiMessage.h"

using namespace mainframe;

void CMainFrame::OnAbout() {
  CAboutDlg about;
  about.Ask(m_hWnd);
}

// Acts only on an open medium. With the list focused, exactly one selected row is required;
// otherwise the tree's current folder is the target.
void CMainFrame::OnProperties() {
  if (!m_pFileSystem) return;
  // 1. The target: the one selected row of the focused list, else the
  // tree's current folder.
  std::u16string path;
  bool folder = true;
  if (m_bListFocus) {
    TDirectory* dir = m_model.Current();
    if (!dir || ListView_GetSelectedCount(m_hList) != 1) return;
    const int row = ListView_GetNextItem(m_hList, -1, LVNI_SELECTED);
    // Row fills folder through its out parameter, so folder reflects the row's kind; a negative
    // row from ListView_GetNextItem yields no entry and the method returns.
    TFATEntry* e = row >= 0 ? dir->Row(size_t(row), &folder) : nullptr;
    if (!e) return;
    path = CFolderModel::ChildPath(dir, e->m_strName);
  } else {
    TDirectory* dir = TreeCurrentFolder();
    if (!dir) return;
    path = CFolderModel::PathOf(dir);
  }
  // An empty path or a lone backslash both mean the medium's root; either is normalised to "\\" so
  // later calls and texts see one form.
  const bool root = path.empty() || path == u"\\";
  if (root) path.assign(1, u'\\');

  // 2. The shell's icon and type name.
  SPropertiesInput in;
  in.path = path;
  in.folder = folder || root;
  // For "\\dir\\a.txt" slash is 4 and name is "a.txt"; a path with no backslash gives npos, and
  // npos + 1 wraps to 0, so the whole path is the name.
  const size_t slash = path.rfind(u'\\');
  // SHGFI_USEFILEATTRIBUTES makes the shell look only at the name and the attribute passed, so the
  // root's placeholder name with FILE_ATTRIBUTE_DIRECTORY still yields a folder icon and type.
  const std::u16string name = root ? std::u16string(u"x") : path.substr(slash + 1);
  SHFILEINFOW info{};
  ::SHGetFileInfoW(AsWide(name.c_str()), in.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info,
                   sizeof info, SHGFI_ICON | SHGFI_LARGEICON | SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
  in.shellType = AsU16(info.szTypeName);
  in.readOnlyFrame = IsReadOnly();
  in.attributes = m_pFileSystem->GetFileAttributes(path.c_str());
  // Failed attribute reads fall back to the directory bit for folders and to no bits for files.
  if (in.attributes == INVALID_FILE_ATTRIBUTES) in.attributes = in.folder ? FILE_ATTRIBUTE_DIRECTORY : 0;

  // 3./4. Size and time.
  if (root) {
    in.size = m_pFileSystem->GetTotalSpace();
    in.freeSpace = m_pFileSystem->GetFreeSpace();
  } else {
    if (in.folder) {
      uint64_t bytes = 0;
      // Only bytes is read back from this call; the null arguments leave it nothing to copy to.
      m_pFileSystem->CopyTreeTo(nullptr, path.c_str(), nullptr, nullptr, false, true, &bytes);
      in.size = bytes;
    } else {
      const uint64_t size = m_pFileSystem->GetFileSizeByName(path.c_str());
      // ~0ull is the size lookup's failure value and is shown as 0.
      in.size = size == ~0ull ? 0 : size;
    }
    FILETIME c{}, a{}, w{};
    if (m_pFileSystem->GetFileTimeByName(path.c_str(), &c, &a, &w)) {
      // The host back ends keep UTC; the FAT engine keeps local time.
      const int32_t type = m_pFileSystem->GetType();
      FILETIME shown = w;
      // Only the host back ends' times are converted to local time; other types already hold local
      // time and are shown as stored.
      if (type == FS_TYPE_HOST || type == FS_TYPE_HOST_ENCRYPTED) ::FileTimeToLocalFileTime(&w, &shown);
      in.modified = FormatDateTime(shown);
    }
  }
  const SPropertiesTexts texts = BuildPropertiesTexts(in);

  // 5./6. The dialog, and the change.
  CPropertiesDlg dlg(texts, info.hIcon);
  // The change is written only after OK, never on the root or a read-only frame, and only when the
  // dialog's bits differ from the ones it was shown.
  if (dlg.Ask(m_hWnd) == IDOK && !root && !IsReadOnly() && dlg.Attributes() != texts.attributes) {
    if (m_pFileSystem->SetFileAttributes(path.c_str(), dlg.Attributes())) {
      m_pFileSystem->FlushFileBuffers(QX_INVALID_HANDLE);
    } else {
      std::u16string shown = path;
      // With drive letter E and path "\\dir\\a.txt" the message shows "E:\\dir\\a.txt"; without a
      // letter the bare path.
      if (m_cDriveLetter) shown = std::u16string(1, m_cDriveLetter) + u":" + shown;
      UiMessage(m_hWnd, SetAttributesErrorText(shown), MB_ICONERROR);
    }
  }
  // 7.
  if (info.hIcon) ::DestroyIcon(info.hIcon);
}
