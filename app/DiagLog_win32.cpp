// Win32 side of the diagnostic log: the file, and a mutex as the
// process-shared lock.
#include <windows.h>
#include <sddl.h>

#include "app/DiagLog.h"
#include "platform/Utf.h"

namespace QxLogHost {

void* LockCreate(const char16_t* name, bool* existed) {
  *existed = false;
  // Everyone may wait on and release the mutex, nobody may change it: the
  // log is shared between the users of a host without handing out control
  // of the object.
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
  // If the descriptor string cannot be converted, the mutex gets default security because
  // lpSecurityDescriptor stays null.
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &sd, nullptr))
    sa.lpSecurityDescriptor = sd;
  // A null or empty name gives an unnamed mutex, and existed then stays false. A named mutex that
  // already exists is opened rather than created.
  HANDLE h = ::CreateMutexW(&sa, FALSE, (name && *name) ? AsWide(name) : nullptr);
  // GetLastError is read right after CreateMutexW, before LocalFree can change it.
  if (h && GetLastError() == ERROR_ALREADY_EXISTS) *existed = true;
  if (sd) LocalFree(sd);
  return h;
}

// Waits without a time limit. A mutex abandoned by a process that died holding it is still
// acquired.
void LockAcquire(void* lock) { WaitForSingleObject(static_cast<HANDLE>(lock), INFINITE); }
void LockRelease(void* lock) { ReleaseMutex(static_cast<HANDLE>(lock)); }
void LockClose(void* lock) { CloseHandle(static_cast<HANDLE>(lock)); }
// Nothing to do: the mutex does not depend on the file.
void LockBindFile(void*, File) {}

File FileOpen(const std::u16string& path, bool truncate) {
  // OPEN_ALWAYS keeps the existing content; CREATE_ALWAYS empties the file.
  HANDLE h = ::CreateFileW(AsWide(path.c_str()), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : File(h);
}

bool FileAppend(File f, const char* data, size_t len) {
  HANDLE h = HANDLE(f);
  // A return of INVALID_SET_FILE_POINTER can be a valid position, so only a non-zero last error
  // counts as failure.
  if (SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  DWORD written = 0;
  // A single WriteFile: a short write counts as failure.
  return WriteFile(h, data, DWORD(len), &written, nullptr) && written == len;
}

uint64_t FileSize(File f) {
  LARGE_INTEGER li;
  // A failed query reports 0, which never triggers a rotation.
  if (!GetFileSizeEx(HANDLE(f), &li)) return 0;
  return uint64_t(li.QuadPart);
}

void FileSeekEnd(File f) { SetFilePointer(HANDLE(f), 0, nullptr, FILE_END); }
void FileClose(File f) { CloseHandle(HANDLE(f)); }

bool FileRename(const std::u16string& from, const std::u16string& to) {
  return MoveFileExW(AsWide(from.c_str()), AsWide(to.c_str()), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string DateTimePrefix() {
  char date[64] = "", time[64] = "";
  GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, nullptr, nullptr, time, sizeof time);
  return std::string(date) + " " + time + " \t";
}

uint32_t ProcessId() { return GetCurrentProcessId(); }
uint32_t ThreadId() { return GetCurrentThreadId(); }
void DebugOutput(const char* text) { OutputDebugStringA(text); }

namespace {
// "HKLM\key\value" -> root, key, value.
bool SplitRegistryPath(const std::u16string& p, HKEY* root, std::u16string* key, std::u16string* value) {
  // Example: "HKLM\Soft\Key\Val" gives root HKLM, key "Soft\Key" and value "Val". "HKLM\Val" has
  // only one backslash and is rejected.
  size_t first = p.find(u'\\');
  size_t last = p.rfind(u'\\');
  if (first == std::u16string::npos || last == first) return false;
  std::u16string r = p.substr(0, first);
  if (r == u"HKLM" || r == u"HKEY_LOCAL_MACHINE")
    *root = HKEY_LOCAL_MACHINE;
  else if (r == u"HKCU" || r == u"HKEY_CURRENT_USER")
    *root = HKEY_CURRENT_USER;
  else
    return false;
  *key = p.substr(first + 1, last - first - 1);
  *value = p.substr(last + 1);
  return true;
}
}  // namespace

bool ReadRegistryDword(const std::u16string& regPath, DWORD* value) {
  HKEY root;
  std::u16string key, name;
  if (!SplitRegistryPath(regPath, &root, &key, &name)) return false;
  DWORD size = sizeof(DWORD), type = 0;
  // RRF_RT_REG_DWORD makes a value of any other type fail the read.
  return RegGetValueW(root, AsWide(key.c_str()), AsWide(name.c_str()), RRF_RT_REG_DWORD, &type, value, &size) ==
         ERROR_SUCCESS;
}

bool ReadRegistryString(const std::u16string& regPath, std::u16string* value) {
  HKEY root;
  std::u16string key, name;
  if (!SplitRegistryPath(regPath, &root, &key, &name)) return false;
  wchar_t buf[MAX_PATH + 1] = {};
  // The size leaves one wchar_t spare, so buf stays terminated. A longer value makes RegGetValueW
  // fail, and so does the read.
  DWORD size = sizeof buf - sizeof(wchar_t);
  // RRF_NOEXPAND returns REG_EXPAND_SZ text as stored; Open expands it afterwards through
  // ExpandEnvironment.
  if (RegGetValueW(root, AsWide(key.c_str()), AsWide(name.c_str()), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                   RRF_NOEXPAND, nullptr, buf, &size) != ERROR_SUCCESS)
    return false;
  *value = AsU16(buf);
  return true;
}

bool ExpandEnvironment(const std::u16string& in, size_t maxChars, std::u16string* out) {
  std::wstring buf(maxChars, L'\0');
  DWORD n = ExpandEnvironmentStringsW(AsWide(in.c_str()), &buf[0], DWORD(maxChars));
  // n counts the terminator. n > maxChars means the buffer was too small and the text was not
  // written.
  if (n == 0 || n > maxChars) return false;
  *out = AsU16(buf.c_str());
  return true;
}
}  // namespace QxLogHost
