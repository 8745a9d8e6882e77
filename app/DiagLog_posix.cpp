// Native side of the diagnostic log: a plain file, and flock() as the
// process-shared lock (on a lock file in the temporary folder when the lock
// has a name, else on the log file itself).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/DiagLog.h"
#include "platform/Utf.h"

namespace QxLogHost {
namespace {
// Only one descriptor is used: ownFd for a named lock, or boundFd (the log file) for an unnamed
// one.
struct Lock {
  int ownFd = -1;    // named lock: its lock file
  int boundFd = -1;  // unnamed lock: the log file
};
int FdOf(Lock* l) { return l->ownFd >= 0 ? l->ownFd : l->boundFd; }
}  // namespace

void* LockCreate(const char16_t* name, bool* existed) {
  *existed = false;
  Lock* l = new Lock;
  if (name && *name) {
    std::string safe;
    // Every byte that is not alphanumeric, '-' or '_' becomes '_', so "Global\Log" gives
    // "Global_Log", and a multi-byte UTF-8 character gives several underscores.
    for (char c : Utf16ToUtf8(name)) safe += (isalnum((unsigned char)c) || c == '-' || c == '_') ? c : '_';
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvf-" + safe + ".lock";
    // O_EXCL shows whether this process created the file. On EEXIST the file is opened without
    // creating and existed is reported; LockClose only closes the file, so later runs also see
    // existed.
    l->ownFd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (l->ownFd < 0 && errno == EEXIST) {
      *existed = true;
      l->ownFd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (l->ownFd < 0) {
      delete l;
      return nullptr;
    }
  }
  return l;
}

void LockAcquire(void* lock) {
  int fd = FdOf(static_cast<Lock*>(lock));
  if (fd >= 0) {
    // Retries only when a signal interrupts the call; any other error returns without the lock
    // held.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

void LockRelease(void* lock) {
  int fd = FdOf(static_cast<Lock*>(lock));
  if (fd >= 0) flock(fd, LOCK_UN);
}

void LockClose(void* lock) {
  Lock* l = static_cast<Lock*>(lock);
  if (l->ownFd >= 0) close(l->ownFd);
  delete l;
}

void LockBindFile(void* lock, File file) {
  // Binding kNoFile (-1) leaves an unnamed lock with no descriptor, so acquiring and releasing it
  // do nothing.
  if (lock) static_cast<Lock*>(lock)->boundFd = int(file);
}

File FileOpen(const std::u16string& path, bool truncate) {
  // There is no O_APPEND; FileAppend seeks to the end before writing instead.
  int fd = open(Utf16ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
  return fd < 0 ? kNoFile : File(fd);
}

bool FileAppend(File f, const char* data, size_t len) {
  if (f == kNoFile) return false;
  int fd = int(f);
  if (lseek(fd, 0, SEEK_END) < 0) return false;
  while (len) {
    ssize_t w = write(fd, data, len);
    // An interrupted write is retried, and a partial write loops to send the rest.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    len -= size_t(w);
  }
  return true;
}

uint64_t FileSize(File f) {
  struct stat st;
  if (f == kNoFile || fstat(int(f), &st) != 0) return 0;
  return uint64_t(st.st_size);
}

void FileSeekEnd(File f) {
  if (f != kNoFile) lseek(int(f), 0, SEEK_END);
}

void FileClose(File f) {
  if (f != kNoFile) close(int(f));
}

bool FileRename(const std::u16string& from, const std::u16string& to) {
  return rename(Utf16ToUtf8(from).c_str(), Utf16ToUtf8(to).c_str()) == 0;
}

std::string DateTimePrefix() {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  char buf[64];
  // A fixed day/month/year and 24-hour form, not the user's locale.
  strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S \t", &tmv);
  return buf;
}

uint32_t ProcessId() { return uint32_t(getpid()); }
// The Linux thread id, taken from the gettid system call.
uint32_t ThreadId() { return uint32_t(syscall(SYS_gettid)); }
void DebugOutput(const char* text) { fputs(text, stderr); }

bool ReadRegistryDword(const std::u16string&, DWORD*) { return false; }
bool ReadRegistryString(const std::u16string&, std::u16string*) { return false; }

// Example: "%HOME%/x" with HOME=/h gives "/h/x". An unknown name or "%%" is copied literally, and
// scanning resumes just after that '%', so its closing '%' may open a new reference.
bool ExpandEnvironment(const std::u16string& in, size_t maxChars, std::u16string* out) {
  std::u16string r;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == u'%') {
      size_t end = in.find(u'%', i + 1);
      if (end != std::u16string::npos && end > i + 1) {
        const char* v = getenv(Utf16ToUtf8(in.substr(i + 1, end - i - 1)).c_str());
        if (v) {
          r += Utf8ToUtf16(v);
          i = end + 1;
          continue;
        }
      }
    }
    r += in[i++];
  }
  // maxChars includes the terminator: with 260, at most 259 characters fit.
  if (r.size() + 1 > maxChars) return false;
  *out = r;
  return true;
}
}  // namespace QxLogHost
