// Host services of the crypto provider on POSIX systems.
#include <errno.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>

#include "crypto/provider/ProviderPlatform.h"

// Length zero is refused before mmap because mmap rejects a zero length, so no error value is ever
// handed to the caller.
void* QxPageAlloc(size_t n) {
  if (n == 0) return nullptr;
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;  // anonymous pages come zeroed
}

void QxPageFree(void* p, size_t n) {
  if (p) munmap(p, n);
}

bool QxSystemRandom(uint8_t* out, size_t n) {
  // getrandom may deliver fewer bytes than asked, or be interrupted by a signal, so the loop keeps
  // going until all n bytes are written; only EINTR is retried, and any other error returns false.
  while (n) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= size_t(got);
  }
  return true;
}

namespace {
pthread_once_t g_once = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
bool g_bKeyOk = false;
// pthread_once runs this at most once per process, and the result is kept in g_bKeyOk so every
// later get or set fails the same way; no destructor is registered, so a thread's slot value is
// left as is when the thread exits.
void MakeKey() { g_bKeyOk = pthread_key_create(&g_key, nullptr) == 0; }
}  // namespace

bool QxTlsGet(void** value) {
  pthread_once(&g_once, MakeKey);
  if (!g_bKeyOk) return false;
  *value = pthread_getspecific(g_key);
  return true;
}

bool QxTlsSet(void* value) {
  pthread_once(&g_once, MakeKey);
  return g_bKeyOk && pthread_setspecific(g_key, value) == 0;
}

bool QxQuasarLibLoad() { return true; }
void QxQuasarLibSetPath(const char16_t*) {}
void QxQuasarLibUnload() {}
