// Drops a library carried as an RCDATA resource into a private folder of
// the user's temporary path and adds that folder to the library search, so
// that the library is found when it is first loaded. Windows only.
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
  // Throws kb2533623_missing_exception when the library-directory
  // functions are missing, std::runtime_error for other failures.
  TempDllDropper(HMODULE module, int resourceId, const std::u16string& libraryName);
  ~TempDllDropper();
  TempDllDropper(const TempDllDropper&) = delete;
  TempDllDropper& operator=(const TempDllDropper&) = delete;

  const std::u16string& Folder() const { return m_strFolder; }
  const std::u16string& Path() const { return m_strPath; }
  bool HasDirectoryCookie() const { return m_pCookie != nullptr; }

  static constexpr const char16_t* kFolderName = u"Tarnwell{C4FDC4C8-6DAE-4396-A8AB-680E7E0B0FE2}";

  // Test seam: resolves the kernel32 library-directory functions.
  static FARPROC (*s_pfnResolve)(const char* name);

 private:
  std::u16string m_strName;
  std::u16string m_strFolder;
  std::u16string m_strPath;
  void* m_pCookie = nullptr;
  HANDLE m_hPin = INVALID_HANDLE_VALUE;
};

#endif  // _WIN32
