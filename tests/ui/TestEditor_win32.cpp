// A stand-in for the user's editing program in the end-to-end run of open in
// place: it holds the file it is given without sharing for a moment (as an
// editor does while it saves), appends one line and exits.
//   qvf_test_editor.exe FILE
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HANDLE h = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  ::Sleep(1000);
  static const char kLine[] = "edited in place\n";
  DWORD written = 0;
  bool ok = ::SetFilePointer(h, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
            ::WriteFile(h, kLine, DWORD(sizeof kLine - 1), &written, nullptr) && written == sizeof kLine - 1;
  ::CloseHandle(h);
  return ok ? 0 : 1;
}
