// Diagnostic lines of the key managers, policy, change and recovery code.
// The application connects the sink to its diagnostic log at start; until
// then lines are dropped. Lines never carry passwords or key bytes.
#pragma once

typedef void (*PFN_QX_KEYS_LOG)(const char* line);

void QxSetKeysLogSink(PFN_QX_KEYS_LOG sink);
// printf-style; the caller writes the whole line including the final " \n".
void QxKeysLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
