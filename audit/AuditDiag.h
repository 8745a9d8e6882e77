// Where the audit log's diagnostic lines go. The log object of the
// application is not a dependency of this library: the program installs a
// hook at start that forwards the lines to it; without a hook they vanish.
#pragma once

// Kind of a line handed to the hook.
enum EAuditDiagKind : int {
  AUDIT_DIAG_LOG = 0,    // a line for the diagnostic log file
  AUDIT_DIAG_DEBUG = 1,  // a line for the debugger output only
};

// Receives one formatted 8-bit line (wide values already converted to UTF-8).
typedef void (*PFN_AUDIT_DIAG)(int kind, const char* line);

// Installs the hook (null restores the default, which drops every line) and
// returns the previous one.
PFN_AUDIT_DIAG QxSetAuditDiagHook(PFN_AUDIT_DIAG hook);

// printf-style; the thread's last-error value is kept across the call.
void QxAuditDiag(int kind, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
