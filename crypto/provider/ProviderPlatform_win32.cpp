// Host services of the crypto provider on Windows.
#include <windows.h>
#include <wincrypt.h>

#include "crypto/provider/ProviderPlatform.h"

void* QxPageAlloc(size_t n) {
  if (n == 0) return nullptr;
  return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);  // zeroed
}

void QxPageFree(void* p, size_t) {
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

bool QxSystemRandom(uint8_t* out, size_t n) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  bool ok = CryptGenRandom(prov, DWORD(n), out) != FALSE;
  CryptReleaseContext(prov, 0);
  return ok;
}

namespace {
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
DWORD g_dwSlot = TLS_OUT_OF_INDEXES;
BOOL CALLBACK AllocSlot(PINIT_ONCE, PVOID, PVOID*) {
  g_dwSlot = TlsAlloc();
  return TRUE;
}
}  // namespace

bool QxTlsGet(void** value) {
  InitOnceExecuteOnce(&g_once, AllocSlot, nullptr, nullptr);
  if (g_dwSlot == TLS_OUT_OF_INDEXES) return false;
  // TlsGetValue reports errors only through the thread's last error; keep
  // the caller's value when there is none.
  const DWORD saved = GetLastError();
  SetLastError(ERROR_SUCCESS);
  void* v = TlsGetValue(g_dwSlot);
  if (!v && GetLastError() != ERROR_SUCCESS) return false;
  SetLastError(saved);
  *value = v;
  return true;
}

bool QxTlsSet(void* value) {
  InitOnceExecuteOnce(&g_once, AllocSlot, nullptr, nullptr);
  return g_dwSlot != TLS_OUT_OF_INDEXES && TlsSetValue(g_dwSlot, value) != FALSE;
}
