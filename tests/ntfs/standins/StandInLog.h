// The call log the stand-ins append to: the file named by QVF_STANDIN_LOG,
// else "%ALLUSERSPROFILE%\QvfStandIns\calls.log". One line per call.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>

inline void StandInLog(const char* fmt, ...) {
  wchar_t path[MAX_PATH] = {};
  if (!GetEnvironmentVariableW(L"QVF_STANDIN_LOG", path, MAX_PATH)) {
    wchar_t dir[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ALLUSERSPROFILE%\\QvfStandIns", dir, MAX_PATH);
    CreateDirectoryW(dir, nullptr);
    _snwprintf(path, MAX_PATH - 1, L"%ls\\calls.log", dir);
  }
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line - 2, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > int(sizeof line) - 2) n = int(sizeof line) - 2;
  line[n++] = '\n';
  // Several processes append: retry while another one holds the file.
  for (int i = 0; i < 100; ++i) {
    HANDLE h = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD w = 0;
      WriteFile(h, line, DWORD(n), &w, nullptr);
      CloseHandle(h);
      return;
    }
    Sleep(20);
  }
}
