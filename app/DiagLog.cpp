/*
 * Formats each Write into one buffer, then takes the in-process mutex and then the process-shared
 * lock, and splits the text at line ends. A prefix goes before the start of each non-empty line,
 * and every line break is written as CRLF. Each piece goes to the file, and optionally to the
 * debugger and stdout. Nothing is written until Open succeeds. Once the file grows past
 * kRotateSize it is renamed to .bak and reopened empty; a failed rotation disables the log until
 * the next Open.
 */
#include "app/DiagLog.h"

#include <cstdio>
#include <cstring>

#include "app/QxFormat.h"
#include "platform/Clock.h"
#include "platform/LastError.h"

namespace {

// Needs at least one character after the root, so "HKLM\" alone is not a registry path.
bool IsRegistryPath(const std::u16string& s) {
  for (const char16_t* root : {u"HKLM\\", u"HKEY_LOCAL_MACHINE\\", u"HKCU\\", u"HKEY_CURRENT_USER\\"}) {
    std::u16string r(root);
    if (s.size() > r.size() && s.compare(0, r.size(), r) == 0) return true;
  }
  return false;
}

// Holds the process-shared lock for a scope.
class CLockScope {
 public:
  // A null lock makes the scope do nothing.
  explicit CLockScope(void* lock) : m_pLock(lock) {
    if (m_pLock) QxLogHost::LockAcquire(m_pLock);
  }
  ~CLockScope() {
    if (m_pLock) QxLogHost::LockRelease(m_pLock);
  }

 private:
  void* m_pLock;
};

}  // namespace

CQxDiagLog::CQxDiagLog() = default;

CQxDiagLog::~CQxDiagLog() {
  std::lock_guard<std::recursive_mutex> cs(m_cs);
  CloseLocked();
}

// The caller must hold m_cs. The log is disabled first, so writers that check m_bEnabled stop
// before the handles go.
void CQxDiagLog::CloseLocked() {
  m_bEnabled = false;
  if (m_hFile != QxLogHost::kNoFile) {
    QxLogHost::FileClose(m_hFile);
    m_hFile = QxLogHost::kNoFile;
  }
  if (m_pLock) {
    QxLogHost::LockClose(m_pLock);
    m_pLock = nullptr;
  }
}

bool CQxDiagLog::Open(const char16_t* enablePath, const char16_t* file, const char16_t* lockName) {
  CQxPreserveLastError keep;
  std::lock_guard<std::recursive_mutex> cs(m_cs);
  // Reopening closes the previous file and lock, so any failed Open below leaves the log disabled.
  CloseLocked();
  if (!file) return false;

  if (enablePath) {
    DWORD on = 0;
    // A missing enable value, or a zero one, keeps the log off.
    if (!QxLogHost::ReadRegistryDword(enablePath, &on) || on == 0) return false;
  }

  std::u16string path(file);
  if (IsRegistryPath(path)) {
    std::u16string stored;
    if (!QxLogHost::ReadRegistryString(path, &stored)) return false;
    path = stored;
  }
  std::u16string expanded;
  if (!QxLogHost::ExpandEnvironment(path, MAX_PATH, &expanded) || expanded.empty()) return false;

  bool existed = false;
  m_pLock = QxLogHost::LockCreate(lockName, &existed);
  if (!m_pLock) return false;
  {
    CLockScope lock(m_pLock);
    // Truncation happens only for the process that created the named lock. With an unnamed lock,
    // existed stays false, so kFlagTruncateFirst truncates on every Open.
    const bool truncate = (m_uFlags & kFlagTruncateFirst) && !existed;
    m_hFile = QxLogHost::FileOpen(expanded, truncate);
  }
  if (m_hFile == QxLogHost::kNoFile) {
    QxLogHost::LockClose(m_pLock);
    m_pLock = nullptr;
    return false;
  }
  // This comes after the open because the file handle only exists now; on a host whose unnamed
  // lock is the log file, the lock has no file to lock until this call.
  QxLogHost::LockBindFile(m_pLock, m_hFile);
  m_strPath = expanded;
  m_uOpenTick = QxTickMs();
  m_bAtLineStart = true;
  m_bEnabled = true;
  return true;
}

void CQxDiagLog::SetFlags(uint32_t flags) {
  std::lock_guard<std::recursive_mutex> cs(m_cs);
  m_uFlags = flags;
}

void CQxDiagLog::SetName(const char* name) {
  std::lock_guard<std::recursive_mutex> cs(m_cs);
  m_strName = name ? name : "";
}

std::u16string CQxDiagLog::Path() const {
  // The const_cast lets a const method lock the mutex.
  std::lock_guard<std::recursive_mutex> cs(const_cast<std::recursive_mutex&>(m_cs));
  return m_strPath;
}

std::string CQxDiagLog::Prefix() {
  std::string p;
  char tmp[64];
  if (m_uFlags & kFlagDateTime) p += QxLogHost::DateTimePrefix();
  if (m_uFlags & kFlagElapsed) {
    const uint64_t ms = QxTickMs() - m_uOpenTick;
    // Example: ms = 12345 gives ms/1000 = 12 and 345/10 = 34, printed as "  12.34s" and a tab.
    snprintf(tmp, sizeof tmp, "%4d.%2.2ds\t", int(ms / 1000), int((ms % 1000) / 10));
    p += tmp;
  }
  if (m_uFlags & kFlagName) {
    p += m_strName;
    p += '\t';
  }
  if (m_uFlags & kFlagPid) {
    // %4.4x pads to at least four hex digits: an id of 0x1a prints as "PID=0x001a".
    snprintf(tmp, sizeof tmp, "PID=0x%4.4x\t", unsigned(QxLogHost::ProcessId()));
    p += tmp;
  }
  if (m_uFlags & kFlagTid) {
    snprintf(tmp, sizeof tmp, "TID=0x%4.4x\t", unsigned(QxLogHost::ThreadId()));
    p += tmp;
  }
  return p;
}

void CQxDiagLog::WritePieceLocked(const char* data, size_t len) {
  if (!m_bEnabled || len == 0) return;
  QxLogHost::FileAppend(m_hFile, data, len);
  if (m_uFlags & kFlagDebugger) {
    // Text goes to the debugger in chunks of at most 100 bytes: 250 bytes go as 100, 100 and 50.
    for (size_t off = 0; off < len; off += 100) {
      std::string chunk(data + off, len - off < 100 ? len - off : 100);
      QxLogHost::DebugOutput(chunk.c_str());
    }
  }
  if (m_uFlags & kFlagStdout) {
    fwrite(data, 1, len, stdout);
    fflush(stdout);
  }
  // The size is checked after every piece, so one line can be split across the rotated file and
  // the new file.
  if (QxLogHost::FileSize(m_hFile) > kRotateSize) RotateLocked();
}

void CQxDiagLog::RotateLocked() {
  QxLogHost::FileClose(m_hFile);
  m_hFile = QxLogHost::kNoFile;
  QxLogHost::LockBindFile(m_pLock, QxLogHost::kNoFile);
  // An existing .bak is replaced. If the rename fails, the log stays disabled for the rest of the
  // process unless Open runs again.
  if (!QxLogHost::FileRename(m_strPath, m_strPath + u".bak")) {
    m_bEnabled = false;
    return;
  }
  m_hFile = QxLogHost::FileOpen(m_strPath, true);
  if (m_hFile == QxLogHost::kNoFile) {
    m_bEnabled = false;
    return;
  }
  QxLogHost::LockBindFile(m_pLock, m_hFile);
}

void CQxDiagLog::Write(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  WriteV(fmt, ap);
  va_end(ap);
}

void CQxDiagLog::WriteV(const char* fmt, va_list ap) {
  // This unlocked check is only a fast exit. Formatting happens before the lock is taken, and the
  // check is repeated under m_cs because Open or a rotation may have changed it.
  if (!m_bEnabled || !fmt) return;
  CQxPreserveLastError keep;
  char text[kMaxMessage];
  const size_t n = QxFormatV(text, sizeof text, fmt, ap);

  std::lock_guard<std::recursive_mutex> cs(m_cs);
  if (!m_bEnabled) return;
  {
    CLockScope lock(m_pLock);
    size_t pos = 0;
    // Using <= n means text ending in a break runs once more with an empty piece and leaves
    // m_bAtLineStart true. Example: "ab\n" writes a prefix, "ab" and CRLF. Text with no final
    // break leaves the line open, so the next Write continues it without a prefix.
    while (pos <= n && m_bEnabled) {
      // The next line end: "\r", "\n", "\r\n" or "\n\r".
      size_t end = pos;
      while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
      const size_t pieceLen = end - pos;
      // Empty lines get no prefix.
      if (m_bAtLineStart && pieceLen != 0) {
        m_bAtLineStart = false;
        const std::string prefix = Prefix();
        WritePieceLocked(prefix.data(), prefix.size());
      }
      WritePieceLocked(text + pos, pieceLen);
      if (end >= n) break;
      size_t next = end + 1;
      // A pair of different break characters ("\r\n" or "\n\r") counts as one break. "\n\n" counts
      // as two: "a\n\nb" becomes "a", CRLF, CRLF, then a prefix and "b".
      if (next < n && (text[next] == '\r' || text[next] == '\n') && text[next] != text[end]) ++next;
      WritePieceLocked("\r\n", 2);
      m_bAtLineStart = true;
      pos = next;
    }
  }
  // Leaves the file position at the end after the locks are released.
  if (m_bEnabled) QxLogHost::FileSeekEnd(m_hFile);
}

CQxDiagLog& QxLog() {
  // Never destroyed: objects torn down at exit may still log.
  static CQxDiagLog* s_pLog = new CQxDiagLog;
  return *s_pLog;
}

void QxLogWriteV(const char* fmt, va_list ap) { QxLog().WriteV(fmt, ap); }

void QxLogWrite(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  QxLog().WriteV(fmt, ap);
  va_end(ap);
}
