/*
 * Formats diagnostic lines into a 512-byte buffer, cutting longer ones short, and passes them to
 * one sink held in an atomic pointer. Without a sink, nothing is formatted.
 */
#include "crypto/vlt/CryptoLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

static std::atomic<PFN_QX_KEYS_LOG> s_sink{nullptr};

void QxSetKeysLogSink(PFN_QX_KEYS_LOG sink) { s_sink.store(sink); }

void QxKeysLog(const char* format, ...) {
  PFN_QX_KEYS_LOG sink = s_sink.load();
  if (!sink) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
  sink(line);
}
