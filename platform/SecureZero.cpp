/*
 * Writes zeros byte by byte through a volatile pointer, and on GCC-compatible compilers adds an
 * empty asm with a memory clobber, so the stores are kept.
 */
#include "platform/SecureZero.h"

void QxSecureZero(void* p, size_t n) {
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n--) *q++ = 0;
#if defined(__GNUC__)
  __asm__ __volatile__("" : : "r"(p) : "memory");
#endif
}
