// The diagnostic log: one plain-text trace file per host, shared by every
// process that uses it, written by all parts of the program through one
// global object (QxLog()).
//
// Lines are 8-bit text; "%ws" inserts a UTF-16 string as UTF-8. Every write
// preserves the caller's last-error value. Lock order: the in-process
// critical section, then the process-shared lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Win32Compat.h"

// The host side of the log (file, process-shared lock, clock and ids); one
// implementation per platform in DiagLog_win32.cpp / DiagLog_posix.cpp.
namespace QxLogHost {
using File = intptr_t;  // -1 when none
constexpr File kNoFile = -1;

// Process-shared lock. name may be null (unnamed). *existed tells whether
// the named lock was already there. Null on failure.
void* LockCreate(const char16_t* name, bool* existed);
void LockAcquire(void* lock);
void LockRelease(void* lock);
void LockClose(void* lock);
// The log file sometimes serves as the process-shared lock itself.
void LockBindFile(void* lock, File file);

// Opens for writing, sharing read and write; OPEN_ALWAYS or CREATE_ALWAYS.
File FileOpen(const std::u16string& path, bool truncate);
// Moves to the end and writes all bytes.
bool FileAppend(File f, const char* data, size_t len);
uint64_t FileSize(File f);
void FileSeekEnd(File f);
void FileClose(File f);
// Renames from to to, replacing an existing to.
bool FileRename(const std::u16string& from, const std::u16string& to);

// "date time \t" in the user's short date and 24-hour time.
std::string DateTimePrefix();
uint32_t ProcessId();
uint32_t ThreadId();
void DebugOutput(const char* text);

// Registry reads for the enable value and a file path kept in the registry.
// Both false natively.
bool ReadRegistryDword(const std::u16string& regPath, DWORD* value);
bool ReadRegistryString(const std::u16string& regPath, std::u16string* value);
// Expands %NAME% environment references; false when the result would not
// fit into maxChars characters (terminator included).
bool ExpandEnvironment(const std::u16string& in, size_t maxChars, std::u16string* out);
}  // namespace QxLogHost

class CQxDiagLog {
 public:
  // Prefix and behaviour flags.
  enum : uint32_t {
    kFlagPid = 0x1,
    kFlagTid = 0x2,
    kFlagName = 0x4,
    kFlagDateTime = 0x8,
    kFlagElapsed = 0x10,
    kFlagTruncateFirst = 0x10000,
    kFlagDebugger = 0x20000,
    kFlagStdout = 0x80000,
  };
  // The file is moved to "<name>.bak" once it grows past this size.
  static constexpr uint64_t kRotateSize = 0x1400000;
  // Formatted text is cut at this many bytes less one.
  static constexpr size_t kMaxMessage = 4096;

  CQxDiagLog();
  ~CQxDiagLog();
  CQxDiagLog(const CQxDiagLog&) = delete;
  CQxDiagLog& operator=(const CQxDiagLog&) = delete;

  // enablePath: registry path of a DWORD ("HKLM\key\value" or
  // "HKCU\key\value"), or null; the log is enabled only when it is non-zero.
  // file: such a registry path of a string value, or a file path with
  // environment references. lockName: the process-shared lock's name or
  // null. Returns whether the log is enabled afterwards.
  bool Open(const char16_t* enablePath, const char16_t* file, const char16_t* lockName);
  // No compiler format check: "%ws" is not a C library conversion.
  void Write(const char* fmt, ...);
  void WriteV(const char* fmt, va_list ap);
  void SetFlags(uint32_t flags);
  uint32_t Flags() const { return m_uFlags; }
  void SetName(const char* name);
  bool IsEnabled() const { return m_bEnabled; }
  std::u16string Path() const;

 private:
  void CloseLocked();
  void WritePieceLocked(const char* data, size_t len);
  void RotateLocked();
  std::string Prefix();

  bool m_bEnabled = false;
  QxLogHost::File m_hFile = QxLogHost::kNoFile;
  void* m_pLock = nullptr;
  uint32_t m_uFlags = kFlagDateTime;
  bool m_bAtLineStart = true;
  std::string m_strName;
  std::u16string m_strPath;
  uint64_t m_uOpenTick = 0;
  std::recursive_mutex m_cs;
};

// The process's log object; it lives from before the entry to process exit.
CQxDiagLog& QxLog();

// Logging for every subsystem: QxLogWrite("[CClass::Op] Error, detail=%d \n", v).
void QxLogWrite(const char* fmt, ...);
void QxLogWriteV(const char* fmt, va_list ap);
