#include "app/TempDllDropper.h"

#include <cstring>
#include <vector>

#include "platform/LastError.h"
#include "platform/Utf.h"

namespace {
FARPROC ResolveKernel32(const char* name) {
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  return k ? GetProcAddress(k, name) : nullptr;
}

typedef BOOL(WINAPI* PfnSetDefaultDllDirectories)(DWORD);
typedef void*(WINAPI* PfnAddDllDirectory)(const wchar_t*);
typedef BOOL(WINAPI* PfnRemoveDllDirectory)(void*);

// FARPROC to the function's real type, through the generic function pointer.
template <typename T>
T FunctionCast(FARPROC p) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(p));
}

bool ReadExactly(HANDLE h, std::vector<char>* out, size_t len) {
  out->assign(len + 1, 0);
  DWORD got = 0;
  size_t total = 0;
  while (total < len + 1) {
    if (!ReadFile(h, out->data() + total, DWORD(len + 1 - total), &got, nullptr)) return false;
    if (got == 0) break;
    total += got;
  }
  out->resize(total);
  return total == len;
}
}  // namespace

FARPROC (*TempDllDropper::s_pfnResolve)(const char* name) = ResolveKernel32;

TempDllDropper::TempDllDropper(HMODULE module, int resourceId, const std::u16string& libraryName)
    : m_strName(libraryName) {
  wchar_t temp[MAX_PATH] = {};
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH + 2) throw std::runtime_error("GetTempPath failed.");
  m_strFolder = std::u16string(AsU16(temp)) + kFolderName;
  CreateDirectoryW(AsWide(m_strFolder.c_str()), nullptr);
  m_strPath = m_strFolder + u"\\" + m_strName;

  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL hRes = res ? LoadResource(module, res) : nullptr;
  const void* bytes = hRes ? LockResource(hRes) : nullptr;
  const DWORD size = res ? SizeofResource(module, res) : 0;
  if (!bytes) throw std::runtime_error("ResourceBytes failed to access resource.");

  HANDLE h = ::CreateFileW(AsWide(m_strPath.c_str()), GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("WriteBytes failed.");
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes, size, &written, nullptr) && written == size;
  FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(AsWide(m_strPath.c_str()));
    throw std::runtime_error("WriteBytes failed.");
  }

  // Pin the file: readers only, no writers, no rename or delete, then make
  // sure it is still what was written.
  m_hPin = ::CreateFileW(AsWide(m_strPath.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  std::vector<char> check;
  if (m_hPin == INVALID_HANDLE_VALUE || !ReadExactly(m_hPin, &check, size) ||
      (size && memcmp(check.data(), bytes, size) != 0)) {
    if (m_hPin != INVALID_HANDLE_VALUE) CloseHandle(m_hPin);
    m_hPin = INVALID_HANDLE_VALUE;
    throw std::runtime_error("WriteBytes failed.");
  }

  auto pfnRemove = FunctionCast<PfnRemoveDllDirectory>(s_pfnResolve("RemoveDllDirectory"));
  auto pfnAdd = FunctionCast<PfnAddDllDirectory>(s_pfnResolve("AddDllDirectory"));
  auto pfnSetDefault = FunctionCast<PfnSetDefaultDllDirectories>(s_pfnResolve("SetDefaultDllDirectories"));
  if (!pfnRemove || !pfnAdd || !pfnSetDefault) {
    CloseHandle(m_hPin);
    m_hPin = INVALID_HANDLE_VALUE;
    DeleteFileW(AsWide(m_strPath.c_str()));
    RemoveDirectoryW(AsWide(m_strFolder.c_str()));
    throw kb2533623_missing_exception();
  }
  if (pfnSetDefault(0x1000))  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
    m_pCookie = pfnAdd(AsWide(m_strFolder.c_str()));
}

TempDllDropper::~TempDllDropper() {
  if (m_pCookie) {
    auto pfnRemove = FunctionCast<PfnRemoveDllDirectory>(s_pfnResolve("RemoveDllDirectory"));
    // Destructors must not throw: a missing function leaves the folder in
    // the search path of a process that is about to end.
    if (pfnRemove) pfnRemove(m_pCookie);
  }
  if (m_hPin != INVALID_HANDLE_VALUE) CloseHandle(m_hPin);
  SetFileAttributesW(AsWide(m_strPath.c_str()), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(AsWide(m_strPath.c_str()));
  RemoveDirectoryW(AsWide(m_strFolder.c_str()));
}
