// Native side of the host file seam.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/HostErrno_posix.h"
#include "media/HostFile.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

// Maps Win32 access and disposition onto open(2) flags and applies Win32's checks first. Without
// GENERIC_WRITE or GENERIC_ALL the file opens read-only, even with no read bit set. A non-null
// known is a stat already taken and counts the file as existing.
int QxPosixOpen(const std::string& p, DWORD access, DWORD disposition, DWORD attributes, const struct stat* known) {
  const bool wantWrite = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  const bool wantRead = (access & (GENERIC_READ | GENERIC_ALL)) != 0 || !wantWrite;
  int flags = O_CLOEXEC | (wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY);
  struct stat st;
  if (known) st = *known;
  const bool exists = !p.empty() && (known || ::stat(p.c_str(), &st) == 0);
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return -1;
  }
  if (p.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return -1;
  }
  // A folder cannot be opened as a file, whatever the disposition.
  if (exists && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  // The read-only attribute refuses write access even to an administrator.
  if (exists && disposition != CREATE_NEW && (wantWrite || disposition == CREATE_ALWAYS) && !(st.st_mode & S_IWUSR)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  // A new file with the read-only attribute is still written through this
  // handle; only later opens see the attribute.
  mode_t mode = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) ? 0444 : 0666;
  int fd = ::open(p.c_str(), flags, mode);
  if (fd < 0) {
    QxSetLastErrorFromErrno(errno, p);
    return -1;
  }
  // As CreateFile does, CREATE_ALWAYS or OPEN_ALWAYS on a file that existed succeeds with
  // ERROR_ALREADY_EXISTS as the last error, so callers can tell a new file from an old one.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return fd;
}

// The share mode is not applied natively; any file already open is closed first.
bool CQxHostFile::Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition) {
  Close();
  int fd = QxPosixOpen(QxNativePath(path), access, disposition, INVALID_FILE_ATTRIBUTES);
  if (fd < 0) return false;
  m_nFd = fd;
  return true;
}

// Open-file-description locks: owned by this open file, not by the process,
// so two sessions in one process exclude each other as two processes do, and
// closing another descriptor of the same file does not drop the lock.
static bool SetOfdLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(kQxMediumLockOffset);
  fl.l_len = 1;
  fl.l_pid = 0;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// F_OFD_SETLK on a byte this description already locks replaces the old mode, so a change needs no
// unlock, and a refused change leaves the held lock as it was. Exclusive on a descriptor without
// write access fails with EBADF, reported as ERROR_ACCESS_DENIED.
bool CQxHostFile::LockMedium(bool exclusive) {
  if (m_nFd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!SetOfdLock(m_nFd, exclusive ? F_WRLCK : F_RDLCK)) {
    int e = errno;
    SetLastError(e == EAGAIN || e == EACCES ? ERROR_LOCK_VIOLATION : e == EBADF ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
    return false;
  }
  m_nLock = exclusive ? 2 : 1;
  return true;
}

void CQxHostFile::UnlockMedium() {
  if (m_nFd >= 0 && m_nLock) SetOfdLock(m_nFd, F_UNLCK);
  m_nLock = 0;
}

// No explicit unlock: closing the descriptor, which this class never duplicates, releases its
// open-file-description lock.
void CQxHostFile::Close() {
  m_nLock = 0;
  if (m_nFd >= 0) ::close(m_nFd);
  m_nFd = -1;
}

bool CQxHostFile::IsOpen() const { return m_nFd >= 0; }

// Loops pread until len bytes are in or end of file (n == 0), retrying on EINTR. A short count
// still succeeds: for a 100-byte file, off 90 and len 20 give *done = 10.
bool CQxHostFile::ReadAt(uint64_t off, void* buf, uint32_t len, uint32_t* done) {
  *done = 0;
  if (m_nFd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  uint8_t* p = static_cast<uint8_t*>(buf);
  while (*done < len) {
    ssize_t n = ::pread(m_nFd, p + *done, len - *done, off_t(off + *done));
    if (n < 0) {
      if (errno == EINTR) continue;
      QxSetLastErrorFromErrno(errno);
      return false;
    }
    if (n == 0) break;
    *done += uint32_t(n);
  }
  return true;
}

// The observer hears of each chunk actually written, at its own offset, so a partial write is
// recorded in order as far as it went.
bool CQxHostFile::WriteAt(uint64_t off, const void* buf, uint32_t len, uint32_t* done) {
  *done = 0;
  if (m_nFd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  while (*done < len) {
    ssize_t n = ::pwrite(m_nFd, p + *done, len - *done, off_t(off + *done));
    if (n < 0) {
      if (errno == EINTR) continue;
      QxSetLastErrorFromErrno(errno);
      return false;
    }
    if (n == 0) break;
    QxNotifyHostFileWrite(this, off + *done, p + *done, uint32_t(n));
    *done += uint32_t(n);
  }
  return true;
}

bool CQxHostFile::GetSize(uint64_t* size) {
  struct stat st;
  if (m_nFd < 0 || ::fstat(m_nFd, &st) != 0) {
    SetLastError(m_nFd < 0 ? ERROR_INVALID_HANDLE : QxWin32ErrorFromErrno(errno));
    return false;
  }
  *size = uint64_t(st.st_size);
  return true;
}

bool CQxHostFile::Flush() {
  if (m_nFd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // EINVAL means the descriptor cannot be synced, such as a pipe, and counts as success; the
  // observer hears only of flushes that succeeded.
  if (::fsync(m_nFd) != 0 && errno != EINVAL) {
    QxSetLastErrorFromErrno(errno);
    return false;
  }
  QxNotifyHostFileFlush(this);
  return true;
}

namespace {
// stat(2) of a host path as QxNativePath resolves it, taken from what the
// resolution saw where it can be: false with the last error set on failure.
bool StatResolved(const std::u16string& path, SQxNativeLookup* l, struct stat* st) {
  // The lookup runs first, even for an empty path, so l is always filled. Its stat is reused
  // unless it names a symbolic link, which stat must then follow.
  QxNativeLookup(path, l);
  if (path.empty()) {
    QxSetLastErrorFromErrno(ENOENT);
    return false;
  }
  if (l->err == 0 && !S_ISLNK(l->st.st_mode)) {
    *st = l->st;
    return true;
  }
  if (l->err == ENOENT) {
    SetLastError(l->folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (::stat(l->path.c_str(), st) != 0) {
    QxSetLastErrorFromErrno(errno, l->path);
    return false;
  }
  return true;
}
}  // namespace

// Builds Win32 attributes from the mode. Example: "/a/.cfg" with mode 0444 gives
// ARCHIVE|READONLY|HIDDEN; "." and ".." are never hidden, and trailing slashes are dropped before
// the name is taken.
DWORD QxHostGetAttributes(const std::u16string& path) {
  SQxNativeLookup l;
  struct stat st;
  if (!StatResolved(path, &l, &st)) return INVALID_FILE_ATTRIBUTES;
  const std::string& p = l.path;
  // Read-only applies to files; as on Windows, a folder's is not enforced.
  DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  // A pipe, socket or device is no file to copy.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) a |= FILE_ATTRIBUTE_DEVICE;
  std::string name = p;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.size() > 1 && base[0] == '.' && base != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

// Only the read-only bit is applied, and only to files: setting it clears every write bit,
// clearing it restores only the owner's, so 0664 becomes 0444, then 0644. chmod runs only when the
// mode changes.
bool QxHostSetAttributes(const std::u16string& path, DWORD attributes) {
  SQxNativeLookup l;
  struct stat st;
  if (!StatResolved(path, &l, &st)) return false;
  const std::string& p = l.path;
  mode_t mode = st.st_mode & 07777;
  if (S_ISDIR(st.st_mode))
    ;
  else if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= mode_t(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else
    mode |= S_IWUSR;
  if (mode != (st.st_mode & 07777) && ::chmod(p.c_str(), mode) != 0) {
    QxSetLastErrorFromErrno(errno, p);
    return false;
  }
  return true;
}

// A folder, or a file without the owner write bit, is refused with ERROR_ACCESS_DENIED; a symbolic
// link skips the write-bit check, and unlink removes the link, not its target.
bool QxHostDeleteFile(const std::u16string& path) {
  SQxNativeLookup l;
  QxNativeLookup(path, &l);
  const std::string& p = l.path;
  struct stat st;
  if (path.empty()) {
    QxSetLastErrorFromErrno(ENOENT);
    return false;
  }
  if (l.err == 0) {
    st = l.st;
  } else if (l.err == ENOENT) {
    SetLastError(l.folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return false;
  } else if (::lstat(p.c_str(), &st) != 0) {
    QxSetLastErrorFromErrno(errno, p);
    return false;
  }
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  CQxHostNameChange change(p, std::string());
  if (::unlink(p.c_str()) != 0) {
    QxSetLastErrorFromErrno(errno, p);
    return false;
  }
  change.Done();
  return true;
}

// An existing folder plays the root itself; otherwise the part through the last slash, or "./"
// without one: "/m/x/DVRem.qvf" gives "/m/x/". The result always ends in a slash.
std::u16string QxHostDriveRoot(const std::u16string& path) {
  std::string p = QxNativePath(path);
  struct stat st;
  std::string dir;
  if (!p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    dir = p;
  } else {
    size_t slash = p.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : p.substr(0, slash + 1);
  }
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return Utf8ToUtf16(dir);
}

char16_t QxHostSeparator() { return u'/'; }
