/*
 * Decides, from a snapshot of the window's state in CCommandContext, whether each command of the
 * managed list may run. ManagedCommands gives the fixed ids the window updates, and
 * IsCommandEnabled is asked once per id with the same context.
 */
#include "ui/CommandRules.h"

#include "ui/res/ui_resource.h"

// Built on the first call and returned by reference to the same function-static vector each time.
const std::vector<uint32_t>& ManagedCommands() {
  static const std::vector<uint32_t> ids = {
      ID_FILE_OPEN,       ID_EXTRACT,          ID_ADD_FILES,         ID_ADD_FOLDER,       ID_NEW_FOLDER,
      ID_NEW_FILE,        ID_RENAME,           ID_DELETE,            ID_PROPERTIES,       ID_CHANGE_PASSWORD,
      ID_CHANGE_RO_PASSWORD, ID_DEFAULT_ENCRYPTION, ID_APP_EXIT,     ID_EDIT_COPY,        ID_EDIT_PASTE,
      ID_SELECT_ALL,      ID_RESTORE_WARNINGS, ID_VIEW_REFRESH,      ID_APP_ABOUT,        ID_UP,
      ID_NEXT_PANE,
  };
  return ids;
}

bool IsCommandEnabled(uint32_t id, const CCommandContext& c) {
  // A running worker disables every id, known or not, before any other rule is looked at.
  if (c.workerRunning) return false;
  const bool treeFocus = !c.listFocus;
  switch (id) {
    case ID_FILE_OPEN:
    case ID_APP_EXIT:
    case ID_VIEW_REFRESH:
    case ID_APP_ABOUT:
    case ID_NEXT_PANE:
      return true;
    case ID_EXTRACT:
      return treeFocus || c.selectedRows > 0;
    case ID_ADD_FILES:
    case ID_ADD_FOLDER:
    case ID_CHANGE_PASSWORD:
      return !c.readOnly;
    case ID_CHANGE_RO_PASSWORD:
      // Writes only the key blob: a session of the read-only password may
      // reach it (the command then asks "ROUserPwdChange"); a medium that
      // cannot be written may not.
      return !c.mediaReadOnly;
    case ID_NEW_FOLDER:
    case ID_NEW_FILE:
      return !c.readOnly && c.listFocus;
    case ID_RENAME:
      // From the tree the current folder must not be the root; from the list exactly one row must
      // be selected, so Rename never takes two rows at once.
      return !c.readOnly && (treeFocus ? !c.rootSelected : c.selectedRows == 1);
    case ID_DELETE:
      return !c.readOnly && (treeFocus ? !c.rootSelected : c.selectedRows > 0);
    case ID_PROPERTIES:
      return treeFocus || c.selectedRows == 1;
    case ID_DEFAULT_ENCRYPTION:
      return c.fileSystemOpen;
    case ID_EDIT_COPY:
      return treeFocus ? !c.rootSelected : c.selectedRows > 0;
    case ID_EDIT_PASTE:
      // Paste writes to the medium.
      return c.clipboardHasFiles && !c.readOnly;
    case ID_SELECT_ALL:
      return c.listFocus && c.selectAllEnabled;
    case ID_RESTORE_WARNINGS:
      return !c.mediaReadOnly;
    case ID_UP:
      return !c.rootSelected;
    default:
      // Ids outside the list stay enabled.
      return true;
  }
}
