/*
 * Implements the installer seams on Win32: OS and privilege queries, process and service control,
 * HKEY_LOCAL_MACHINE values, file extraction helpers and the progress and message UI. Each method
 * reports failure through its return value and, where it takes one, an out error code set from
 * GetLastError or the registry status. Files are extracted by ResourceBytes and WriteNew and then
 * locked by PinIfEqual, whose returned pin keeps the file unchangeable until it is destroyed. The
 * UI keeps at most one progress window in m_hProgress, which every ShowMessage or BeginProgress
 * closes first.
 */
#include "ntfs/InstallerHost.h"

#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <wbemidl.h>
#include <aclapi.h>

#include <cwctype>

#include "app/AppModule.h"
#include "app/DiagLog.h"
#include "app/MessageDialog.h"
#include "ntfs/Installer.h"
#include "platform/Utf.h"

namespace Obrisk::AccessToProtectedData {

namespace {

// The returned pointer is only valid while s is alive and unchanged, so it is used only inside the
// call that takes it.
const wchar_t* W(const std::u16string& s) { return AsWide(s.c_str()); }

// Reads the fixed version block of a file's version resource and packs it as MS:LS into 64 bits;
// any missing or short block gives false.
bool FileVersionOf(const std::u16string& path, uint64_t* out) {
  DWORD ignored = 0;
  // A zero size means the file is missing or has no version resource.
  const DWORD size = GetFileVersionInfoSizeW(W(path), &ignored);
  if (size == 0) return false;
  std::vector<uint8_t> buf(size);
  if (!GetFileVersionInfoW(W(path), 0, size, buf.data())) return false;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(buf.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info || len < sizeof *info)
    return false;
  *out = (uint64_t(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
  return true;
}

// Owns an open handle and closes it on destruction; as long as it lives, the share mode it was
// opened with keeps others from changing the file.
class CHandlePin : public IInstallerFiles::Pin {
 public:
  explicit CHandlePin(HANDLE h) : m_h(h) {}
  ~CHandlePin() override { CloseHandle(m_h); }

 private:
  HANDLE m_h;
};

}  // namespace

// --- system ---

bool CWin32InstallerSystem::GetOsVersion(OsVersionInfo* out, uint32_t* error) {
  // RtlGetVersion reports the real version whatever the manifest says.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  OSVERSIONINFOEXW v = {};
  v.dwOSVersionInfoSize = sizeof v;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
  // RtlGetVersion returns a status where 0 is success; GetVersionExW is used only when ntdll or
  // the export is missing or the call fails.
  if (!fn || fn(&v) != 0) {
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v))) {
      *error = GetLastError();
      return false;
    }
  }
  out->major = v.dwMajorVersion;
  out->minor = v.dwMinorVersion;
  out->productType = v.wProductType;
  return true;
}

// On failure of the call *out is left as it was and false is returned.
bool CWin32InstallerSystem::Is64BitHost(bool* out) {
  BOOL wow = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow)) return false;
  *out = wow != FALSE;  // a 32-bit program on a 64-bit system
  return true;
}

// Any failure to open or query the token counts as not elevated; the token is closed on every path
// after it is opened.
bool CWin32InstallerSystem::IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION e = {};
  DWORD len = 0;
  const bool ok = GetTokenInformation(token, TokenElevation, &e, sizeof e, &len) && e.TokenIsElevated;
  CloseHandle(token);
  return ok;
}

// *installed turns true at the first row whose HotFixID matches kb case-insensitively; the return
// is the HRESULT of the connect, security and query chain, while a failing Next only ends the
// search.
int32_t CWin32InstallerSystem::IsHotFixInstalled(const std::u16string& kb, bool* installed) {
  *installed = false;
  // CoUninitialize is paired only with a successful init, so an apartment already set up by the
  // caller in another mode is left alone.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWbemLocator* locator = nullptr;
  IWbemServices* services = nullptr;
  IEnumWbemClassObject* rows = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator));
  BSTR ns = SysAllocString(L"ROOT\\CIMV2");
  BSTR lang = SysAllocString(L"WQL");
  BSTR query = SysAllocString(L"SELECT * FROM Win32_QuickFixEngineering");
  if (SUCCEEDED(hr)) hr = locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  if (SUCCEEDED(hr))
    hr = CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (SUCCEEDED(hr))
    hr = services->ExecQuery(lang, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &rows);
  while (SUCCEEDED(hr) && rows && !*installed) {
    IWbemClassObject* row = nullptr;
    ULONG n = 0;
    if (FAILED(rows->Next(WBEM_INFINITE, 1, &row, &n)) || n == 0) break;
    VARIANT id;
    VariantInit(&id);
    if (SUCCEEDED(row->Get(L"HotFixID", 0, &id, nullptr, nullptr)) && id.vt == VT_BSTR && id.bstrVal &&
        _wcsicmp(id.bstrVal, W(kb)) == 0)
      *installed = true;
    VariantClear(&id);
    row->Release();
  }
  if (rows) rows->Release();
  if (services) services->Release();
  if (locator) locator->Release();
  SysFreeString(ns);
  SysFreeString(lang);
  SysFreeString(query);
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

// The packed version is split into its four 16-bit parts, highest first: 0x000A000047BA0001 gives
// 10, 0, 18362, 1.
bool CWin32InstallerSystem::NtdllVersion(uint16_t out[4]) {
  uint64_t v = 0;
  if (!FileVersionOf(JoinPath(SystemFolder(), u"ntdll.dll"), &v)) return false;
  for (int i = 0; i < 4; ++i) out[i] = uint16_t(v >> (48 - 16 * i));
  return true;
}

// The current time in 100 ns units minus the milliseconds since boot scaled by 10000; 5000 ms
// uptime subtracts 50,000,000.
uint64_t CWin32InstallerSystem::BootTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t t = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return t - GetTickCount64() * 10000ull;
}

std::u16string CWin32InstallerSystem::ExtractionFolder() {
  // Under the programs folder, where only administrators can create
  // anything: nobody without those rights can plant a file there first.
  wchar_t base[MAX_PATH] = {};
  // An empty string is returned when the programs folder cannot be found.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, base))) return {};
  return std::u16string(AsU16(base)) + u"\\Tarnwell\\Tarnwell{C4FDC4C8-6DAE-4396-A8AB-680E7E0B0FE2}";
}

// Creates the folder with the protected owner and access list of kExtractionFolderSddl; only the
// direct parent is created first, and its result is ignored.
bool CWin32InstallerSystem::PrepareExtractionFolder(const std::u16string& folder, uint32_t* error) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kExtractionFolderSddl, SDDL_REVISION_1, &sd, nullptr)) {
    *error = GetLastError();
    return false;
  }
  const size_t slash = folder.rfind(u'\\');
  if (slash != std::u16string::npos) CreateDirectoryW(W(folder.substr(0, slash)), nullptr);
  SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
  bool ok = CreateDirectoryW(W(folder), &sa) != FALSE;
  if (!ok && GetLastError() == ERROR_ALREADY_EXISTS) {
    // A folder left from an earlier run gets the same owner and list again.
    const DWORD attrs = GetFileAttributesW(W(folder));
    // A file, or a junction or link in the folder's place, is refused rather than given the new
    // list.
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      SetLastError(ERROR_DIRECTORY);
    } else {
      BOOL present = FALSE, defaulted = FALSE;
      PACL dacl = nullptr;
      PSID owner = nullptr;
      GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
      GetSecurityDescriptorOwner(sd, &owner, &defaulted);
      const DWORD r = SetNamedSecurityInfoW(const_cast<wchar_t*>(W(folder)), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                PROTECTED_DACL_SECURITY_INFORMATION,
                                            owner, nullptr, dacl, nullptr);
      ok = r == ERROR_SUCCESS;
      if (!ok) SetLastError(r);
    }
  }
  // The descriptor from the conversion is freed on every path past it.
  if (!ok) *error = GetLastError();
  LocalFree(sd);
  return ok;
}

// Appends folder to the path variable of this process only; children started later by RunProcess
// inherit it.
bool CWin32InstallerSystem::AddToPath(const std::u16string& folder, uint32_t* error) {
  std::vector<wchar_t> buf(32768);
  // Clearing the error first tells a variable that exists but is empty (n is 0, no error) from a
  // real failure.
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(L"path", buf.data(), DWORD(buf.size()));
  if (n == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND && GetLastError() != 0) {
    *error = GetLastError();
    return false;
  }
  // When the buffer is too small n is the size needed, so n at or above the buffer size means the
  // value did not fit.
  if (n >= buf.size()) {
    *error = ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  std::u16string path(AsU16(buf.data()), n);
  // Already listed (as a whole entry, any case)?
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(u';', start);
    const std::u16string entry = path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    // Entries must match in length and case-insensitively, so "C:\a\" does not count as "C:\a".
    if (entry.size() == folder.size() && _wcsicmp(W(entry), W(folder)) == 0) return true;
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  // "C:\a;C:\b" plus "D:\x" becomes "C:\a;C:\b;D:\x"; an empty or missing variable becomes just
  // the folder.
  if (!path.empty() && path.back() != u';') path += u';';
  path += folder;
  if (!SetEnvironmentVariableW(L"path", W(path))) {
    *error = GetLastError();
    return false;
  }
  return true;
}

std::u16string CWin32InstallerSystem::SystemFolder() {
  wchar_t buf[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  // A failed call, or a path that does not fit the buffer, falls back to the fixed default.
  if (n == 0 || n >= MAX_PATH) return u"C:\\Windows\\System32";
  return AsU16(buf);
}

bool CWin32InstallerSystem::RunProcess(const std::u16string& cmdLine, const std::u16string& workDir,
                                       uint32_t* exitCode) {
  // CreateProcessW may write into its command line, so a writable terminated copy is made.
  std::vector<wchar_t> cmd(cmdLine.begin(), cmdLine.end());
  cmd.push_back(0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  // The startup info is taken from this process, with CREATE_NO_WINDOW below.
  GetStartupInfoW(&si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      workDir.empty() ? nullptr : W(workDir), &si, &pi))
    return false;
  // Waits without limit; a child that never exits blocks the caller.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  // An unreadable exit code is reported as 0xFFFFFFFF, while the result stays true because the
  // process did start.
  if (!GetExitCodeProcess(pi.hProcess, &code)) code = DWORD(-1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  *exitCode = code;
  return true;
}

// A service that does not exist is success with both flags false; any other failure to open it is
// an error.
bool CWin32InstallerSystem::ServiceExists(const std::u16string& name, bool* exists, bool* running, uint32_t* error) {
  *exists = *running = false;
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) {
    *error = GetLastError();
    return false;
  }
  bool ok = true;
  SC_HANDLE svc = OpenServiceW(scm, W(name), SERVICE_QUERY_STATUS);
  if (svc) {
    *exists = true;
    SERVICE_STATUS st = {};
    if (QueryServiceStatus(svc, &st))
      *running = st.dwCurrentState != SERVICE_STOPPED;
    else
      *running = true;  // unknown: assume loaded
    CloseServiceHandle(svc);
  } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
    *error = GetLastError();
    ok = false;
  }
  CloseServiceHandle(scm);
  return ok;
}

// --- registry ---

namespace {
// Reads a value under HKEY_LOCAL_MACHINE: the first query gets the size and the second the data,
// then data is trimmed to the size actually returned. With data null only presence is checked; a
// missing key or value gives kMissing.
IInstallerRegistry::Result Query(const std::u16string& key, const std::u16string& value, DWORD* type,
                                 std::vector<uint8_t>* data) {
  HKEY h = nullptr;
  LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(key), 0, KEY_QUERY_VALUE, &h);
  if (r == ERROR_FILE_NOT_FOUND) return IInstallerRegistry::kMissing;
  if (r != ERROR_SUCCESS) return IInstallerRegistry::kError;
  DWORD size = 0;
  r = RegQueryValueExW(h, W(value), nullptr, type, nullptr, &size);
  if (r == ERROR_SUCCESS && data) {
    data->resize(size);
    r = RegQueryValueExW(h, W(value), nullptr, type, data->data(), &size);
    data->resize(size);
  }
  RegCloseKey(h);
  if (r == ERROR_FILE_NOT_FOUND) return IInstallerRegistry::kMissing;
  return r == ERROR_SUCCESS ? IInstallerRegistry::kOk : IInstallerRegistry::kError;
}

// RegCreateKeyExW creates the key when it is absent, so writes need no separate key setup.
bool Write(const std::u16string& key, const std::u16string& value, DWORD type, const void* data, DWORD size) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(key), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG r = RegSetValueExW(h, W(value), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(h);
  return r == ERROR_SUCCESS;
}
}  // namespace

IInstallerRegistry::Result CWin32InstallerRegistry::ValueExists(const std::u16string& key,
                                                                const std::u16string& value) {
  DWORD type = 0;
  return Query(key, value, &type, nullptr);
}

IInstallerRegistry::Result CWin32InstallerRegistry::ReadDword(const std::u16string& key, const std::u16string& value,
                                                              uint32_t* out) {
  DWORD type = 0;
  std::vector<uint8_t> data;
  const Result r = Query(key, value, &type, &data);
  if (r != kOk) return r;
  // Bytes 01 02 03 04 give 0x04030201, as stored little-endian.
  if (type != REG_DWORD || data.size() != 4) return kError;
  *out = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  return kOk;
}

IInstallerRegistry::Result CWin32InstallerRegistry::ReadQword(const std::u16string& key, const std::u16string& value,
                                                              uint64_t* out) {
  DWORD type = 0;
  std::vector<uint8_t> data;
  const Result r = Query(key, value, &type, &data);
  if (r != kOk) return r;
  if (type != REG_QWORD || data.size() != 8) return kError;
  uint64_t v = 0;
  // Bytes are read from the last back to the first, so data[0] ends in the lowest byte.
  for (int i = 7; i >= 0; --i) v = v << 8 | data[size_t(i)];
  *out = v;
  return kOk;
}

bool CWin32InstallerRegistry::WriteDword(const std::u16string& key, const std::u16string& value, uint32_t data) {
  const uint8_t b[4] = {uint8_t(data), uint8_t(data >> 8), uint8_t(data >> 16), uint8_t(data >> 24)};
  return Write(key, value, REG_DWORD, b, 4);
}

bool CWin32InstallerRegistry::WriteQword(const std::u16string& key, const std::u16string& value, uint64_t data) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(data >> (8 * i));
  return Write(key, value, REG_QWORD, b, 8);
}

// A missing key or value already counts as deleted.
bool CWin32InstallerRegistry::DeleteValue(const std::u16string& key, const std::u16string& value) {
  HKEY h = nullptr;
  LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(key), 0, KEY_SET_VALUE, &h);
  if (r == ERROR_FILE_NOT_FOUND) return true;
  if (r != ERROR_SUCCESS) return false;
  r = RegDeleteValueW(h, W(value));
  RegCloseKey(h);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

// --- files ---

bool CWin32InstallerFiles::ResourceBytes(int id, std::vector<uint8_t>* out, uint32_t* error) {
  // With no module given, resources come from the program's own executable.
  HMODULE m = m_hModule ? m_hModule : GetModuleHandleW(nullptr);
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL g = r ? LoadResource(m, r) : nullptr;
  const void* p = g ? LockResource(g) : nullptr;
  if (!p) {
    *error = GetLastError() ? GetLastError() : ERROR_RESOURCE_DATA_NOT_FOUND;
    return false;
  }
  const DWORD size = SizeofResource(m, r);
  out->assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
  return true;
}

bool CWin32InstallerFiles::Exists(const std::u16string& path) {
  // True for a folder as well as a file.
  return GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES;
}

bool CWin32InstallerFiles::CreateFolder(const std::u16string& path, uint32_t* error) {
  // An existing folder counts as success.
  if (CreateDirectoryW(W(path), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
  *error = GetLastError();
  return false;
}

bool CWin32InstallerFiles::WriteNew(const std::u16string& path, const std::vector<uint8_t>& bytes, uint32_t* error) {
  // CREATE_ALWAYS truncates an existing file, and no sharing is allowed while it is written.
  HANDLE h = CreateFileW(W(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    DWORD wrote = 0;
    // Writes in pieces of at most 1 MiB; a short write stops the loop and fails the call.
    const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 20));
    ok = WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) && wrote == chunk;
    done += wrote;
  }
  // Data is flushed before reporting success; an empty vector leaves an empty file.
  ok = ok && FlushFileBuffers(h);
  if (!ok) *error = GetLastError();
  CloseHandle(h);
  return ok;
}

bool CWin32InstallerFiles::Copy(const std::u16string& from, const std::u16string& to, uint32_t* error) {
  // FALSE lets the copy overwrite an existing target.
  if (CopyFileW(W(from), W(to), FALSE)) return true;
  *error = GetLastError();
  return false;
}

bool CWin32InstallerFiles::Delete(const std::u16string& path, uint32_t* error) {
  if (DeleteFileW(W(path))) return true;
  const DWORD e = GetLastError();
  // A file or folder that is already gone counts as deleted.
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
  *error = e;
  return false;
}

bool CWin32InstallerFiles::RemoveFolder(const std::u16string& path) {
  // A program that just ended in the folder may still hold it for a moment.
  for (int i = 0; i < 20; ++i) {
    if (RemoveDirectoryW(W(path))) return true;
    if (GetLastError() != ERROR_SHARING_VIOLATION && GetLastError() != ERROR_ACCESS_DENIED) return false;
    Sleep(50);
  }
  return false;
}

bool CWin32InstallerFiles::FileVersion(const std::u16string& path, uint64_t* out) { return FileVersionOf(path, out); }

std::unique_ptr<IInstallerFiles::Pin> CWin32InstallerFiles::PinIfEqual(const std::u16string& path,
                                                                       const std::vector<uint8_t>& bytes) {
  // Readers may share; writers, renames and deletes may not while it is open.
  HANDLE h = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // The pin is made before the checks so that every early return closes the handle through it.
  auto pin = std::make_unique<CHandlePin>(h);
  BY_HANDLE_FILE_INFORMATION info = {};
  // A size over 4 GiB or any size other than that of bytes fails before anything is read.
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      info.nFileSizeHigh != 0 || info.nFileSizeLow != bytes.size())
    return nullptr;
  std::vector<uint8_t> have(bytes.size());
  size_t done = 0;
  while (done < have.size()) {
    DWORD got = 0;
    const DWORD chunk = DWORD(std::min<size_t>(have.size() - done, 1u << 20));
    // A zero-byte read means the file ended early and fails the pin.
    if (!ReadFile(h, have.data() + done, chunk, &got, nullptr) || got == 0) return nullptr;
    done += got;
  }
  if (have != bytes) return nullptr;
  return pin;
}

// --- messages ---

void CWin32InstallerUi::ShowMessage(const std::u16string& key, uint32_t flags) {
  // Any progress window is closed before the box is shown.
  EndProgress();
  QxApp().MessageBox(key, nullptr, false, MB_OK | flags);
}

void CWin32InstallerUi::BeginProgress(const std::u16string& key) {
  EndProgress();
  // A window already open is closed first, so only one progress window exists at a time.
  m_hProgress = ModelessMessageDialogManager::ShowWindow(key, MB_ICONINFORMATION);
}

void CWin32InstallerUi::EndProgress() {
  // Safe to call repeatedly; the handle is cleared each time.
  if (m_hProgress) ModelessMessageDialogManager::CloseWindow(m_hProgress);
  m_hProgress = nullptr;
}

}  // namespace Obrisk::AccessToProtectedData
