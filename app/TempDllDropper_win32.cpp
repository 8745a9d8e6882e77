/*
 * Makes a fresh folder under the temporary path with a random name and a DACL for the current user
 * alone, writes an RCDATA library into it, then holds the file open for reading while its bytes
 * are compared with the resource. Each failure removes what was made so far and throws, so a
 * constructed dropper has the folder, the file and the held handle. The destructor closes the
 * handle and deletes the file and the folder. RestrictLibrarySearch is separate: it finds
 * SetDefaultDllDirectories through a replaceable resolver.
 */
#include "app/TempDllDropper.h"

#include <wincrypt.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/LastError.h"
#include "platform/Utf.h"

namespace {
FARPROC ResolveKernel32(const char* name) {
  // A missing export gives null, which RestrictLibrarySearch turns into
  // kb2533623_missing_exception.
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  return k ? GetProcAddress(k, name) : nullptr;
}

typedef BOOL(WINAPI* PfnSetDefaultDllDirectories)(DWORD);
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

bool RandomBytes(uint8_t* out, DWORD n) {
  HCRYPTPROV prov = 0;
  // CRYPT_VERIFYCONTEXT needs no stored key container, and random generation uses none.
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  const bool ok = CryptGenRandom(prov, n, out) != FALSE;
  CryptReleaseContext(prov, 0);
  return ok;
}

// A security descriptor whose protected DACL grants the process's user full
// control, inherited by what is created inside, and nobody else anything.
struct PrivateDacl {
  SECURITY_DESCRIPTOR sd;
  std::vector<uint8_t> user;
  std::vector<uint8_t> acl;
  bool ok = false;
  PrivateDacl() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD len = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    // The first call only reports the size. The buffer keeps at least one byte so data() stays
    // usable.
    user.resize(len ? len : 1);
    const bool got = len && GetTokenInformation(token, TokenUser, user.data(), len, &len);
    CloseHandle(token);
    if (!got) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    if (!IsValidSid(sid)) return;
    // There is room for the ACL header and one allowed ACE carrying the user's SID.
    acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    PACL pacl = reinterpret_cast<PACL>(acl.data());
    // sd points into acl, so the PrivateDacl must outlive every use of sd. SE_DACL_PROTECTED keeps
    // the temporary path's inheritable entries off the new folder.
    ok = InitializeAcl(pacl, DWORD(acl.size()), ACL_REVISION) &&
         AddAccessAllowedAceEx(pacl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid) &&
         InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&sd, TRUE, pacl, FALSE) &&
         SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
};

// FARPROC to the function's real type, through the generic function pointer.
template <typename T>
T FunctionCast(FARPROC p) {
  // Going through void(*)() avoids a direct cast between unrelated function pointer types.
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(p));
}

bool ReadExactly(HANDLE h, std::vector<char>* out, size_t len) {
  // One byte more than expected is asked for, so that a longer file is caught. With len 100,
  // reading 101 bytes gives false, and so does reading 99.
  out->assign(len + 1, 0);
  DWORD got = 0;
  size_t total = 0;
  while (total < len + 1) {
    if (!ReadFile(h, out->data() + total, DWORD(len + 1 - total), &got, nullptr)) return false;
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    total += got;
  }
  out->resize(total);
  return total == len;
}
}  // namespace

// Tests replace this pointer to act as a missing or failing export.
FARPROC (*TempDllDropper::s_pfnResolve)(const char* name) = ResolveKernel32;

void TempDllDropper::RestrictLibrarySearch() {
  auto pfnSetDefault = FunctionCast<PfnSetDefaultDllDirectories>(s_pfnResolve("SetDefaultDllDirectories"));
  if (!pfnSetDefault) throw kb2533623_missing_exception();
  // The setting is process-wide and governs later loads that pass no search flags.
  if (!pfnSetDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) throw std::runtime_error("SetDefaultDllDirectories failed.");
}

TempDllDropper::TempDllDropper(HMODULE module, int resourceId, const std::u16string& libraryName)
    : m_strName(libraryName) {
  wchar_t temp[MAX_PATH] = {};
  // n counts no terminating zero, or it is the size needed when the buffer is too short, so n >=
  // MAX_PATH means the path did not fit. The path ends in a backslash, so the name is appended
  // directly.
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) throw std::runtime_error("GetTempPath failed.");
  uint8_t random[16];
  if (!RandomBytes(random, sizeof random)) throw std::runtime_error("No random folder name.");
  std::u16string name = kFolderPrefix;
  // Each byte gives two digits, high nibble first. 0x3A gives "3a", so the 16 bytes make 32
  // digits.
  for (uint8_t b : random) {
    name += u"0123456789abcdef"[b >> 4];
    name += u"0123456789abcdef"[b & 15];
  }
  m_strFolder = std::u16string(AsU16(temp)) + name;
  PrivateDacl dacl;
  if (!dacl.ok) throw std::runtime_error("No private folder rights.");
  // The DACL's inherit flags give files created inside the same user-only access.
  SECURITY_ATTRIBUTES sa = {sizeof sa, &dacl.sd, FALSE};
  // A new folder or none: an existing one (even our own name) is refused.
  if (!CreateDirectoryW(AsWide(m_strFolder.c_str()), &sa)) throw std::runtime_error("CreateDirectory failed.");
  m_strPath = m_strFolder + u"\\" + m_strName;

  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL hRes = res ? LoadResource(module, res) : nullptr;
  const void* bytes = hRes ? LockResource(hRes) : nullptr;
  // A zero-sized resource passes and produces an empty file.
  const DWORD size = res ? SizeofResource(module, res) : 0;
  if (!bytes) {
    RemoveDirectoryW(AsWide(m_strFolder.c_str()));
    throw std::runtime_error("ResourceBytes failed to access resource.");
  }

  // CREATE_NEW with no sharing: the file must not exist yet, and nobody can open it while the
  // bytes are written.
  HANDLE h = ::CreateFileW(AsWide(m_strPath.c_str()), GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    RemoveDirectoryW(AsWide(m_strFolder.c_str()));
    throw std::runtime_error("WriteBytes failed.");
  }
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes, size, &written, nullptr) && written == size;
  FlushFileBuffers(h);
  // The write handle is closed first, because its exclusive sharing would make the reading open
  // below fail.
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(AsWide(m_strPath.c_str()));
    RemoveDirectoryW(AsWide(m_strFolder.c_str()));
    throw std::runtime_error("WriteBytes failed.");
  }

  // Pin the file: readers only, no writers, no rename or delete, then make
  // sure it is still what was written.
  m_hPin = ::CreateFileW(AsWide(m_strPath.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  std::vector<char> check;
  // Sharing for reading only lets the library be mapped while any writer is refused. With size 0,
  // only the length check applies.
  if (m_hPin == INVALID_HANDLE_VALUE || !ReadExactly(m_hPin, &check, size) ||
      (size && memcmp(check.data(), bytes, size) != 0)) {
    if (m_hPin != INVALID_HANDLE_VALUE) CloseHandle(m_hPin);
    m_hPin = INVALID_HANDLE_VALUE;
    // The hidden attribute is reset before the file is deleted, here and in the destructor alike.
    SetFileAttributesW(AsWide(m_strPath.c_str()), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(AsWide(m_strPath.c_str()));
    RemoveDirectoryW(AsWide(m_strFolder.c_str()));
    throw std::runtime_error("WriteBytes failed.");
  }
}

TempDllDropper::~TempDllDropper() {
  // The pin is closed first, since it shares no deletion. While the library is still loaded the
  // delete fails, and the folder stays because it is not empty.
  if (m_hPin != INVALID_HANDLE_VALUE) CloseHandle(m_hPin);
  SetFileAttributesW(AsWide(m_strPath.c_str()), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(AsWide(m_strPath.c_str()));
  RemoveDirectoryW(AsWide(m_strFolder.c_str()));
}
