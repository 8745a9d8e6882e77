// The host services the crypto provider needs; one implementation per
// platform (ProviderPlatform_win32.cpp, ProviderPlatform_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Fresh zeroed read/write pages of at least n bytes; null on failure.
void* QxPageAlloc(size_t n);
// Releases pages from QxPageAlloc (n as allocated).
void QxPageFree(void* p, size_t n);

// n bytes from the operating system's generator (CryptGenRandom with a
// verify-only context of the full RSA provider on Windows, getrandom
// natively); false when it fails.
bool QxSystemRandom(uint8_t* out, size_t n);

// The process's thread-local slot of the per-thread generator, allocated
// once. QxTlsGet returns false when reading the slot reports an error.
bool QxTlsGet(void** value);
bool QxTlsSet(void* value);

// Makes the crypto library callable: natively it is linked in and this is
// always true; on Windows it loads quasarlib.dll and resolves its entry
// points (again on every call until it succeeds).
bool QxQuasarLibLoad();

// Windows: the full path of the checked copy of quasarlib.dll that the
// start-up dropped. Once set, the library is loaded from that path only,
// never searched for by name. Null clears it.
void QxQuasarLibSetPath(const char16_t* path);
// Windows: frees the library (before its folder is deleted at exit). Every
// later call of the library fails as unavailable. Natively it does nothing.
void QxQuasarLibUnload();
