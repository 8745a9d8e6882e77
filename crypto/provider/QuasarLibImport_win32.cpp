// Windows: the crypto library is quasarlib.dll, dropped and checked by the
// start-up in a private folder and loaded from there by its full path. The
// library's names are defined here as forwarders into that DLL, loaded and
// resolved on first use. Without a path (test programs that carry the
// library beside them) it is loaded by name through the process's search
// order, which the program restricts to System32. When it cannot be loaded every forwarder fails with
// CRYPT_ERROR_UNAVAILABLE (the hardware generator reports no randomness).
#include <windows.h>

#include <atomic>
#include <string>

#include "crypto/provider/ProviderPlatform.h"
#include "crypto/quasarlib/QuasarLib.h"

// X-list of every forwarded entry point: name, typed parameter list, then argument list. Each use
// site expands it into a field, a resolver step and a forwarder. The parameter list must match the
// declaration in QuasarLib.h, since each field's type is taken from that declaration.
#define QX_CRYPT_FUNCTIONS(X)                                                                                      \
  X(cryptInitSystem, (const CRYPT_SYSTEM_CALLBACKS* a, int b, int c), (a, b, c))                                   \
  X(cryptCipherInit,                                                                                               \
    (CRYPT_HANDLE * a, int b, int c, const uint8_t* d, uint32_t e, const uint8_t* f, uint32_t g, int h, int i),    \
    (a, b, c, d, e, f, g, h, i))                                                                                   \
  X(cryptEncrypt, (CRYPT_HANDLE a, uint8_t* b, uint32_t c), (a, b, c))                                             \
  X(cryptDecrypt, (CRYPT_HANDLE a, uint8_t* b, uint32_t c), (a, b, c))                                             \
  X(cryptGetIv, (CRYPT_HANDLE a, uint8_t* b, uint32_t c), (a, b, c))                                               \
  X(cryptSetIv, (CRYPT_HANDLE a, const uint8_t* b, uint32_t c), (a, b, c))                                         \
  X(cryptCipherDestroy, (CRYPT_HANDLE a), (a))                                                                     \
  X(cryptDigestInit, (CRYPT_HANDLE * a, int b), (a, b))                                                            \
  X(cryptDigestUpdate, (CRYPT_HANDLE a, const uint8_t* b, uint32_t c), (a, b, c))                                  \
  X(cryptDigestFinal, (CRYPT_HANDLE a, uint8_t* b), (a, b))                                                        \
  X(cryptDigestDestroy, (CRYPT_HANDLE a), (a))                                                                     \
  X(cryptHmacInit, (CRYPT_HANDLE * a, int b, const uint8_t* c, uint32_t d), (a, b, c, d))                          \
  X(cryptHmacUpdate, (CRYPT_HANDLE a, const uint8_t* b, uint32_t c), (a, b, c))                                    \
  X(cryptHmacFinal, (CRYPT_HANDLE a, uint8_t* b, uint32_t* c), (a, b, c))                                          \
  X(cryptHmacDestroy, (CRYPT_HANDLE a), (a))                                                                       \
  X(cryptDeriveKey,                                                                                                \
    (int a, uint8_t* b, uint32_t c, const uint8_t* d, uint32_t e, const uint8_t* f, uint32_t g, uint32_t h),       \
    (a, b, c, d, e, f, g, h))                                                                                      \
  X(cryptAesKeyWrap, (uint8_t * a, uint32_t* b, const uint8_t* c, uint32_t d, const uint8_t* e, uint32_t f),       \
    (a, b, c, d, e, f))                                                                                            \
  X(cryptAesKeyUnwrap, (uint8_t * a, uint32_t* b, const uint8_t* c, uint32_t d, const uint8_t* e, uint32_t f),     \
    (a, b, c, d, e, f))                                                                                            \
  X(cryptPrngInitEx,                                                                                               \
    (CRYPT_HANDLE * a, int b, const uint8_t* c, uint32_t d, const uint8_t* e, uint32_t f, int g, int h, int i,     \
     int j),                                                                                                       \
    (a, b, c, d, e, f, g, h, i, j))                                                                                \
  X(cryptPrngReadBytesEx, (CRYPT_HANDLE a, uint8_t* b, uint32_t c, int d, int e), (a, b, c, d, e))                 \
  X(cryptPrngDestroy, (CRYPT_HANDLE a), (a))                                                                       \
  X(cryptRdRandReadBytes, (uint8_t * a, uint32_t b), (a, b))

namespace {

struct Imports {
// One pointer per entry point, typed from the header's declaration of the same name.
#define QX_FIELD(name, params, args) decltype(&::name) p_##name;
  QX_CRYPT_FUNCTIONS(QX_FIELD)
#undef QX_FIELD
};

// Written only while g_lock is held, and only as a fully resolved set; readers that skip the lock
// rely on the release store to g_bLoaded.
Imports g_imports;
// Read without the lock on the fast path of every forwarded call.
std::atomic<bool> g_bLoaded{false};
SRWLOCK g_lock = SRWLOCK_INIT;
std::wstring g_strPath;     // under g_lock
HMODULE g_hModule = nullptr;  // under g_lock
bool g_bUnloaded = false;     // under g_lock

}  // namespace

bool QxQuasarLibLoad() {
  // The acquire pairs with the release store below, so a thread that sees true also sees the
  // filled g_imports.
  if (g_bLoaded.load(std::memory_order_acquire)) return true;
  AcquireSRWLockExclusive(&g_lock);
  // Checked again under the lock because another thread may have finished loading meanwhile. Once
  // unloaded, the library is never loaded again.
  if (!g_bLoaded.load() && !g_bUnloaded) {
    // An empty path means load by name. With a path set, the exact file is loaded, using
    // LoadLibraryExW with no flags.
    HMODULE mod = g_strPath.empty() ? LoadLibraryW(L"quasarlib.dll")
                                    : LoadLibraryExW(g_strPath.c_str(), nullptr, 0);
    if (mod) {
      // Resolved into a local copy so a partly resolved set is never published and no forwarder
      // can call a null pointer.
      Imports imp{};
      bool all = true;
#define QX_RESOLVE(name, params, args)                                                              \
  imp.p_##name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void*>(GetProcAddress(mod, #name))); \
  all = all && imp.p_##name;
      QX_CRYPT_FUNCTIONS(QX_RESOLVE)
#undef QX_RESOLVE
      if (all) {
        g_imports = imp;
        g_hModule = mod;
        g_bLoaded.store(true, std::memory_order_release);
      } else {
        // When any name is missing, the module is freed and nothing is recorded, so the next call
        // tries the whole load again.
        FreeLibrary(mod);
      }
    }
  }
  bool ok = g_bLoaded.load();
  ReleaseSRWLockExclusive(&g_lock);
  return ok;
}

void QxQuasarLibSetPath(const char16_t* path) {
  AcquireSRWLockExclusive(&g_lock);
  // On Windows wchar_t is 16-bit UTF-16 like char16_t, so the text is reused as is. A null path
  // stores an empty string, which selects loading by name. A module that is already loaded is not
  // affected.
  g_strPath = path ? reinterpret_cast<const wchar_t*>(path) : L"";
  ReleaseSRWLockExclusive(&g_lock);
}

void QxQuasarLibUnload() {
  AcquireSRWLockExclusive(&g_lock);
  // Set first so that no later QxQuasarLibLoad loads the library again. g_bLoaded is cleared
  // before FreeLibrary, so new calls leave the fast path and then fail under the lock.
  g_bUnloaded = true;
  g_bLoaded.store(false, std::memory_order_release);
  if (g_hModule) FreeLibrary(g_hModule);
  g_hModule = nullptr;
  // Clearing the pointers keeps no address into the freed module.
  g_imports = Imports{};
  ReleaseSRWLockExclusive(&g_lock);
}

extern "C" {
// Each forwarder is an extern "C" definition under the library's own name. It loads on demand and
// returns CRYPT_ERROR_UNAVAILABLE when loading fails.
#define QX_FORWARD(name, params, args)                        \
  int name params {                                           \
    if (!QxQuasarLibLoad()) return CRYPT_ERROR_UNAVAILABLE;   \
    return g_imports.p_##name args;                           \
  }
QX_CRYPT_FUNCTIONS(QX_FORWARD)
#undef QX_FORWARD
}
