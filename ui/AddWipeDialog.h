// Adds what the user dragged out of the explorer to the exit wipe (dialog
// 1110): the program cannot know where a drop target put those copies. A
// list of paths (each shown once), Add Files, Add Folder, Remove From List,
// and files or folders dropped onto it. Drive roots, the Windows and program
// folders and the user's profile root are refused with a message (a wipe
// of a folder erases everything in it). Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "ui/ExitWipe.h"
#include "ui/base/QxDialog.h"

class IFilesystem;

class CAddWipeDlg : public CQxDialogBase {
 public:
  // host tells folders from files.
  explicit CAddWipeDlg(IFilesystem* host);
  // IDOK or IDCANCEL.
  INT_PTR Ask(HWND hOwner) { return DoModal(hOwner); }
  const std::vector<std::u16string>& Files() const { return m_files; }
  const std::vector<std::u16string>& Folders() const { return m_folders; }

  // Adds a path as a file or a folder; false (after the refusal message)
  // when it is protected, false without a message when it is listed.
  bool AddPath(const std::u16string& path, bool folder);
  // The folders of this computer that are never taken.
  static SWipeProtectedFolders ProtectedFolders();

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) override;

 private:
  void OnDropFiles(HDROP drop);
  void RemoveSelected();
  bool Listed(const std::u16string& path) const;

  IFilesystem* m_pHost;
  SWipeProtectedFolders m_protected;
  std::vector<std::u16string> m_files, m_folders;
};

#endif  // _WIN32
