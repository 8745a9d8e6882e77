// errno to Win32 error code, for the native side of the host seams.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/Win32Compat.h"

DWORD QxWin32ErrorFromErrno(int err);
// Sets the last error from errno; ENOENT becomes ERROR_PATH_NOT_FOUND when
// the folder of the path does not exist either.
void QxSetLastErrorFromErrno(int err, const std::string& path = std::string());
// UTF-16 host path with "\" or "/" separators to a native UTF-8 path. As on
// Windows, a name that does not exist as spelled takes the folder's entry
// that differs from it only in ASCII case; a missing name stays as given.
std::string QxNativePath(const std::u16string& path);
// QxNativePath with what its lookups saw of the path, so that the caller
// need not ask the host again at once. err: 0 when the path exists as
// given back, st then holding its lstat(2); ENOENT when it does not, with
// folderExists telling whether the folder that would hold its last name is
// there; -1 when not known (the caller asks the host itself).
struct SQxNativeLookup {
  std::string path;
  int err = -1;
  bool folderExists = false;
  struct stat st;
  // Whether what is remembered of the folder holding the last name was as
  // that folder stood when looked at (1 or 0); -1 when it was not looked
  // at (the name existed as given).
  int folderCurrent = -1;
};
void QxNativeLookup(const std::u16string& path, SQxNativeLookup* out);

// Keeps the names QxNativePath remembers per folder in step with a change
// this process makes: built before the change with the native paths of the
// name that goes (or "") and the name that comes (or ""), Done() once the
// change succeeded. Without it the folder's changed time still makes the
// next lookup read the folder again; with it a copy of many files into one
// folder reads that folder a bounded number of times instead of once a file.
class CQxHostNameChange {
 public:
  // removedCurrent, addedCurrent: the folders' SQxNativeLookup::folderCurrent
  // from a lookup made just before, else -1 (asked here).
  CQxHostNameChange(const std::string& removed, const std::string& added, int removedCurrent = -1,
                    int addedCurrent = -1);
  void Done();

 private:
  std::string m_removed, m_added;
  bool m_removedFolderCurrent = false, m_addedFolderCurrent = false;
};
// open(2) with the Win32 access, disposition and read-only rules; the fd or
// -1 with the last error set. attributes: FILE_ATTRIBUTE_* of a new file or
// INVALID_FILE_ATTRIBUTES. known: stat(2) of the path, when the caller has
// it at hand (null: asked here).
int QxPosixOpen(const std::string& nativePath, DWORD access, DWORD disposition, DWORD attributes,
                const struct stat* known = nullptr);
