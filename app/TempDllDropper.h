// Drops a library carried as an RCDATA resource into a private folder of
// the user's temporary path, from where it is loaded by its full path.
// Windows only.
//
// The folder gets a new unpredictable name on every run and a protected
// DACL that grants the current user alone; it is created new or not at all
// (a name that exists already is a failure, never reused).
//
// The dropped file stays open, shared for reading only, for the dropper's
// whole life and its bytes are checked against the resource after that
// handle is taken: no other process can replace or change it before (or
// after) it is loaded.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <stdexcept>
#include <string>

class kb2533623_missing_exception : public std::runtime_error {
 public:
  kb2533623_missing_exception() : std::runtime_error("KB2533623 is missing.") {}
};

class TempDllDropper {
 public:
  // Throws std::runtime_error when the folder or the file cannot be made or
  // the dropped bytes differ from the resource.
  TempDllDropper(HMODULE module, int resourceId, const std::u16string& libraryName);
  ~TempDllDropper();
  TempDllDropper(const TempDllDropper&) = delete;
  TempDllDropper& operator=(const TempDllDropper&) = delete;

  const std::u16string& Folder() const { return m_strFolder; }
  const std::u16string& Path() const { return m_strPath; }

  // The folder's name is this prefix and 32 random hexadecimal digits.
  static constexpr const char16_t* kFolderPrefix = u"Tarnwell-";

  // Restricts the process's library search to System32, so that no library
  // is ever taken from the program's own folder or the current directory.
  // Throws kb2533623_missing_exception when SetDefaultDllDirectories is
  // missing and std::runtime_error when it fails.
  static void RestrictLibrarySearch();

  // Test seam: resolves the kernel32 library-directory functions.
  static FARPROC (*s_pfnResolve)(const char* name);

 private:
  std::u16string m_strName;
  std::u16string m_strFolder;
  std::u16string m_strPath;
  HANDLE m_hPin = INVALID_HANDLE_VALUE;
};

#endif  // _WIN32
