/*
 * Formats printf-style diagnostic lines and passes them to a hook swapped atomically; without a
 * hook nothing is formatted.
 */
#include "audit/AuditDiag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/LastError.h"

namespace {
std::atomic<PFN_AUDIT_DIAG> g_pfnAuditDiag{nullptr};
}

PFN_AUDIT_DIAG QxSetAuditDiagHook(PFN_AUDIT_DIAG hook) { return g_pfnAuditDiag.exchange(hook); }

void QxAuditDiag(int kind, const char* format, ...) {
  PFN_AUDIT_DIAG hook = g_pfnAuditDiag.load();
  if (!hook) return;
  CQxPreserveLastError keep;
  char line[4096];
  va_list args;
  va_start(args, format);
  // Longer lines are cut to 4095 characters.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  hook(kind, line);
}
