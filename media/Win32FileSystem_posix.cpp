// Native side of the host back end: POSIX calls with Win32 behaviour.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "media/CopyRules.h"
#include "media/HostErrno_posix.h"
#include "media/HostFile.h"
#include "media/Win32FileSystem.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

namespace {

// Snapshot of one search: the matching entries FindFirstFile gathered, and the index of the next
// one FindNextFile hands out.
struct FindState {
  std::vector<QX_FIND_DATAW> entries;
  size_t next = 0;
};

// Turns POSIX seconds and nanoseconds into 100-nanosecond FILETIME ticks counted from
// kFileTimeUnixEpoch; e.g. {1 s, 500 ns} gives the epoch plus 10,000,000 + 5 ticks, and the 0–99
// ns below one tick are dropped.
FILETIME FromTimespec(const timespec& ts) {
  return U64ToFileTime(kFileTimeUnixEpoch + uint64_t(int64_t(ts.tv_sec)) * 10000000ull + uint64_t(ts.tv_nsec) / 100);
}

// Inverse of FromTimespec with floored division, so times before 1970 still get a tv_nsec in
// 0..999,999,999.
timespec ToTimespec(const FILETIME& ft) {
  int64_t v = int64_t(FileTimeToU64(ft)) - int64_t(kFileTimeUnixEpoch);
  timespec ts;
  int64_t sec = v / 10000000, rem = v % 10000000;
  // e.g. v = -1 tick: sec 0 and rem -1 become sec -1 and rem 9,999,999, so tv_nsec is 999,999,900.
  if (rem < 0) {
    rem += 10000000;
    --sec;
  }
  ts.tv_sec = time_t(sec);
  ts.tv_nsec = long(rem * 100);
  return ts;
}

// One status call (statx(2)): what stat(2) gives, and the creation time:
// the birth time where the host keeps one, else the last write time. False
// with errno set.
struct SStatus {
  struct stat st;
  FILETIME creation;
};
// dirfd, path and flags go to statx unchanged: a descriptor with "" and AT_EMPTY_PATH asks about
// the open file itself, AT_FDCWD with a path asks about a name, and AT_SYMLINK_NOFOLLOW asks about
// a link itself.
bool StatusOf(int dirfd, const char* path, int flags, SStatus* out) {
  struct statx sx;
  // AT_STATX_SYNC_AS_STAT gives the same freshness stat(2) would.
  if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  struct stat& st = out->st;
  // Zeroed first, so members of struct stat that are not copied below stay 0.
  memset(&st, 0, sizeof st);
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_ino = sx.stx_ino;
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_size = off_t(sx.stx_size);
  st.st_blocks = blkcnt_t(sx.stx_blocks);
  st.st_atim = timespec{time_t(sx.stx_atime.tv_sec), long(sx.stx_atime.tv_nsec)};
  st.st_mtim = timespec{time_t(sx.stx_mtime.tv_sec), long(sx.stx_mtime.tv_nsec)};
  st.st_ctim = timespec{time_t(sx.stx_ctime.tv_sec), long(sx.stx_ctime.tv_nsec)};
  // stx_mask tells whether the host filled in the birth time; without it the last write time
  // stands in.
  out->creation = FromTimespec((sx.stx_mask & STATX_BTIME)
                                   ? timespec{time_t(sx.stx_btime.tv_sec), long(sx.stx_btime.tv_nsec)}
                                   : st.st_mtim);
  return true;
}

// Upper-cases ASCII letters only; every other code unit is compared as it is.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// Windows wildcard match: "*" any run, "?" one character, case folded for
// ASCII; "*.*" matches every name.
bool MatchMask(const std::u16string& mask, const std::u16string& name) {
  if (mask == u"*" || mask == u"*.*") return true;
  // starM and starN remember the last "*" and the name position it was tried at, so a failed match
  // backtracks by letting that star take one more character.
  size_t m = 0, n = 0, starM = std::u16string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == u'?' || Fold(mask[m]) == Fold(name[n]))) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (starM != std::u16string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

// Builds a Win32-style entry from a name and its status; d is zeroed first, so every field not set
// here is 0.
void FillFindData(const std::string& name, const SStatus& status, QX_FIND_DATAW* d) {
  const struct stat& st = status.st;
  memset(d, 0, sizeof *d);
  DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Read-only follows only the owner's write bit, and only for non-folders.
  if (!S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  // Names starting with a dot are hidden, except "." (size 1) and "..".
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  // Sockets, pipes, device nodes, and links whose own status is given, are neither folder nor
  // regular file.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) a |= FILE_ATTRIBUTE_DEVICE;
  d->dwFileAttributes = a;
  d->ftCreationTime = status.creation;
  d->ftLastAccessTime = FromTimespec(st.st_atim);
  d->ftLastWriteTime = FromTimespec(st.st_mtim);
  // Folders report size 0; the 64-bit size is split into the high and low DWORDs.
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
  d->nFileSizeHigh = DWORD(size >> 32);
  d->nFileSizeLow = DWORD(size);
  std::u16string wide = Utf8ToUtf16(name);
  // Cut to 259 UTF-16 units; the zeroed rest of cFileName follows the name and ends it.
  if (wide.size() > 259) wide.resize(259);
  memcpy(d->cFileName, wide.data(), wide.size() * sizeof(char16_t));
}

}  // namespace

// Per-instance state of the POSIX back end; every map is read and changed only under mu, and Fixed
// and Fd copy their answer out before the lock is released.
struct CWin32FileSystem::Impl {
  std::mutex mu;
  // An open file's handle is its descriptor number, so key and value are equal; the map holds only
  // handles this instance opened.
  std::map<QXHANDLE, int> files;
  std::map<QXHANDLE, FindState> finds;
  // Status taken at open of handles whose file cannot change (see CreateFile).
  std::map<QXHANDLE, SStatus> fixed;
  // Next search handle; FindFirstFile hands out the current value and restarts the count here
  // before it would reach QX_INVALID_HANDLE.
  QXHANDLE nextFind = 0x40000000u;

  // True with the status captured at open when h is a fixed handle; false otherwise, with no last
  // error set.
  bool Fixed(QXHANDLE h, SStatus* out) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = fixed.find(h);
    if (it == fixed.end()) return false;
    *out = it->second;
    return true;
  }

  // Descriptor of an open handle; unknown or closed handles give false with ERROR_INVALID_HANDLE.
  bool Fd(QXHANDLE h, int* fd) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = files.find(h);
    if (it == files.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    *fd = it->second;
    return true;
  }
};

CWin32FileSystem::CWin32FileSystem() : m_pImpl(new Impl) { m_nType = FS_TYPE_HOST; }

// Descriptors still open are closed here; the search snapshots are freed with the maps.
CWin32FileSystem::~CWin32FileSystem() {
  for (auto& f : m_pImpl->files) ::close(f.second);
}

// Rejects null and empty paths with ERROR_INVALID_NAME; any other path passes on unchanged.
bool CWin32FileSystem::HostPath(const char16_t* path, std::u16string* out) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  *out = path;
  // The limit counts the terminator: 32,766 units pass, 32,767 give ERROR_FILENAME_EXCED_RANGE.
  if (out->size() + 1 > 32767) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

namespace {
// A file created by this back end holds plaintext taken off a medium: it is
// made new, for its owner only (0600, 0400 with the read-only attribute),
// and never through a symbolic link or an existing file at its name, which
// O_EXCL|O_NOFOLLOW refuse whatever the name held a moment before. l: the
// name's lookup; an entry it saw at the name is refused without a try.
int OpenNewPrivate(const SQxNativeLookup& l, DWORD access, DWORD attributes) {
  const std::string& p = l.path;
  // An empty native path means the lookup could not place the name.
  if (p.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return -1;
  }
  // A folder at the name is access denied, any other entry "file exists".
  if (l.err == 0) {
    SetLastError(S_ISDIR(l.st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_FILE_EXISTS);
    return -1;
  }
  // GENERIC_ALL counts as both; with neither bit it opens read-only, e.g. access 0 gives O_RDONLY
  // and GENERIC_WRITE alone gives O_WRONLY.
  const bool wantWrite = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  const bool wantRead = (access & (GENERIC_READ | GENERIC_ALL)) != 0 || !wantWrite;
  const int flags = O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW | (wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY);
  // Only the owner gets permission bits; the process umask can only take bits away.
  const mode_t mode = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) ? 0400 : 0600;
  const int fd = ::open(p.c_str(), flags, mode);
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    // The name appeared after the lookup: lstat(2) tells a folder (access denied) from any other
    // entry, and a link to a folder counts as a file because lstat does not follow it.
    if (err == EEXIST)
      SetLastError(::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_FILE_EXISTS);
    else
      QxSetLastErrorFromErrno(err, p);
    return -1;
  }
  // Success clears the last error, so CreateFile cannot read a stale ERROR_ALREADY_EXISTS.
  SetLastError(ERROR_SUCCESS);
  return fd;
}

// lstat(2) of a looked-up name, taken from what the lookup saw where it
// can be: 0, or the errno.
int LstatLooked(const SQxNativeLookup& l, struct stat* st) {
  // A found entry's lookup status stands in for lstat(2).
  if (l.err == 0) {
    *st = l.st;
    return 0;
  }
  // ENOENT from the lookup is trusted; any other lookup error is asked again of lstat(2).
  if (l.err == ENOENT) return ENOENT;
  return ::lstat(l.path.c_str(), st) == 0 ? 0 : errno;
}

// The last error of a looked-up name that lstat(2) did not find (err).
void SetLookedError(const SQxNativeLookup& l, int err) {
  // A missing name is ERROR_FILE_NOT_FOUND when its folder exists and ERROR_PATH_NOT_FOUND when
  // the folder is missing too.
  if (l.err == ENOENT)
    SetLastError(l.folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  else
    QxSetLastErrorFromErrno(err, l.path);
}
}  // namespace

QXHANDLE CWin32FileSystem::CreateFile(const char16_t* path, DWORD access, DWORD share, void* security,
                                      DWORD disposition, DWORD flagsAndAttributes) {
  std::u16string p;
  if (!HostPath(path, &p)) return QX_INVALID_HANDLE;
  SQxNativeLookup l;
  // One lookup of the name serves every later check, so the same entry is judged throughout.
  QxNativeLookup(p, &l);
  const std::string& native = l.path;
  const bool mayCreate = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // Only creating dispositions name the new entry; Done is called below only when an entry was
  // actually made.
  CQxHostNameChange change(std::string(), mayCreate ? native : std::string(), -1, l.folderCurrent);
  int fd = -1;
  struct stat st;
  // CREATE_NEW always, and CREATE_ALWAYS or OPEN_ALWAYS when the name is free, go through
  // OpenNewPrivate, so a file made here is private and never made through a link.
  if (disposition == CREATE_NEW || ((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) &&
                                    !native.empty() && LstatLooked(l, &st) == ENOENT)) {
    // The low 16 bits of flagsAndAttributes carry the attributes; the FILE_FLAG_ bits above them
    // are dropped.
    fd = OpenNewPrivate(l, access, flagsAndAttributes & 0xFFFF);
    // Someone made the name in between: the disposition's own rule decides.
    if (fd < 0 && disposition != CREATE_NEW && GetLastError() == ERROR_FILE_EXISTS)
      fd = QxPosixOpen(native, access, disposition, flagsAndAttributes & 0xFFFF);
  } else {
    // What the lookup saw of a name that is no link is what stat(2) says.
    const bool seen = l.err == 0 && !S_ISLNK(l.st.st_mode);
    // The lookup's status is passed on only for an entry that was seen and is not a link;
    // otherwise QxPosixOpen gets none.
    fd = QxPosixOpen(native, access, disposition, flagsAndAttributes & 0xFFFF, seen ? &l.st : nullptr);
  }
  if (fd < 0) return QX_INVALID_HANDLE;
  CQxPreserveLastError keep;  // ERROR_ALREADY_EXISTS of CREATE_ALWAYS / OPEN_ALWAYS
  // ERROR_ALREADY_EXISTS means an existing file was opened, so no new name is reported.
  if (mayCreate && GetLastError() != ERROR_ALREADY_EXISTS) change.Done();
  // A file opened only for reading and shared with no writer cannot change
  // while the handle is open (so Windows keeps it); its size and times are
  // taken once, here, and answered from then on.
  SStatus status;
  // The status call is made only for read-only, write-unshared handles, and its failure only
  // leaves the handle unfixed; the open still succeeds.
  const bool fixed = !(access & (GENERIC_WRITE | GENERIC_ALL)) && !(share & FILE_SHARE_WRITE) &&
                     StatusOf(fd, "", AT_EMPTY_PATH, &status);
  std::lock_guard<std::mutex> lock(m_pImpl->mu);
  m_pImpl->files[QXHANDLE(fd)] = fd;
  if (fixed)
    m_pImpl->fixed[QXHANDLE(fd)] = status;
  else
    m_pImpl->fixed.erase(QXHANDLE(fd));
  return QXHANDLE(fd);
}

// Closes the descriptor and drops its fixed status together under the lock, so a later open that
// reuses the number starts clean.
bool CWin32FileSystem::CloseHandle(QXHANDLE h) {
  std::lock_guard<std::mutex> lock(m_pImpl->mu);
  auto it = m_pImpl->files.find(h);
  if (it == m_pImpl->files.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  ::close(it->second);
  m_pImpl->fixed.erase(h);
  m_pImpl->files.erase(it);
  return true;
}

bool CWin32FileSystem::FlushFileBuffers(QXHANDLE h) {
  int fd;
  if (!m_pImpl->Fd(h, &fd)) return false;
  // EINVAL means the descriptor does not support syncing (e.g. a pipe) and counts as success.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    QxSetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool CWin32FileSystem::SetEndOfFile(QXHANDLE h) {
  int fd;
  if (!m_pImpl->Fd(h, &fd)) return false;
  // The end is set at the current position: ftruncate cuts a longer file, or zero-fills a shorter
  // one up to pos.
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(fd, pos) != 0) {
    QxSetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool CWin32FileSystem::ReadFile(QXHANDLE h, void* buffer, DWORD count, DWORD* read) {
  // *read is 0 even when the handle is unknown.
  if (read) *read = 0;
  int fd;
  if (!m_pImpl->Fd(h, &fd)) return false;
  // A regular file that cannot change while open (see CreateFile) is at its
  // end after a short read; others are read until the count or the end.
  SStatus status;
  const bool fixedFile = m_pImpl->Fixed(h, &status) && S_ISREG(status.st.st_mode);
  DWORD done = 0;
  // Other files loop over short reads until count bytes or end of file; EINTR retries without
  // losing what was read.
  while (done < count) {
    ssize_t n = ::read(fd, static_cast<uint8_t*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      QxSetLastErrorFromErrno(errno);
      // A failure still reports the bytes read before it.
      if (read) *read = done;
      return false;
    }
    if (n == 0) break;
    done += DWORD(n);
    if (fixedFile) break;
  }
  if (read) *read = done;
  return true;
}

bool CWin32FileSystem::WriteFile(QXHANDLE h, const void* buffer, DWORD count, DWORD* written) {
  if (written) *written = 0;
  int fd;
  if (!m_pImpl->Fd(h, &fd)) return false;
  DWORD done = 0;
  // Loops over partial writes until all count bytes are written; EINTR restarts the call, and a
  // failure reports the bytes written before it.
  while (done < count) {
    ssize_t n = ::write(fd, static_cast<const uint8_t*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      QxSetLastErrorFromErrno(errno);
      if (written) *written = done;
      return false;
    }
    done += DWORD(n);
  }
  if (written) *written = done;
  return true;
}

uint64_t CWin32FileSystem::GetFileSize(QXHANDLE h) {
  int fd;
  struct stat st;
  SStatus status;
  // A fixed handle answers from its open-time status without touching the descriptor.
  if (m_pImpl->Fixed(h, &status)) return uint64_t(status.st.st_size);
  // ~0ull marks failure, with the last error set.
  if (!m_pImpl->Fd(h, &fd)) return ~0ull;
  if (::fstat(fd, &st) != 0) {
    QxSetLastErrorFromErrno(errno);
    return ~0ull;
  }
  return uint64_t(st.st_size);
}

bool CWin32FileSystem::GetFileTime(QXHANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write) {
  int fd;
  SStatus status;
  // Handles that are not fixed are asked afresh through their descriptor on each call.
  if (!m_pImpl->Fixed(h, &status)) {
    if (!m_pImpl->Fd(h, &fd)) return false;
    if (!StatusOf(fd, "", AT_EMPTY_PATH, &status)) {
      QxSetLastErrorFromErrno(errno);
      return false;
    }
  }
  if (creation) *creation = status.creation;
  if (access) *access = FromTimespec(status.st.st_atim);
  if (write) *write = FromTimespec(status.st.st_mtim);
  return true;
}

bool CWin32FileSystem::SetFileTime(QXHANDLE h, const FILETIME* creation, const FILETIME* access,
                                   const FILETIME* write) {
  int fd;
  if (!m_pImpl->Fd(h, &fd)) return false;
  // The host keeps no settable creation time; it is accepted and dropped.
  timespec ts[2];
  // UTIME_OMIT leaves a time untouched when its pointer is null; with both null nothing changes.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  // futimens takes the access time first, then the write time.
  if (access) ts[0] = ToTimespec(*access);
  if (write) ts[1] = ToTimespec(*write);
  if (::futimens(fd, ts) != 0) {
    QxSetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

DWORD CWin32FileSystem::GetFileAttributes(const char16_t* path) {
  std::u16string p;
  if (!HostPath(path, &p)) return INVALID_FILE_ATTRIBUTES;
  return QxHostGetAttributes(p);
}

uint64_t CWin32FileSystem::GetFileSizeByName(const char16_t* path) {
  std::u16string p;
  if (!HostPath(path, &p)) return ~0ull;
  SQxNativeLookup found;
  QxNativeLookup(p, &found);
  struct stat st;
  // have means the lookup found the entry; its status is that of lstat.
  bool have = found.err == 0;
  if (have) st = found.st;
  // A link counts by what it leads to.
  if (have && S_ISLNK(st.st_mode)) have = ::stat(found.path.c_str(), &st) == 0;
  // Only regular files are answered here; folders, missing names and others go to the base class,
  // which sets their result.
  if (have && S_ISREG(st.st_mode)) {
    SetLastError(NO_ERROR);
    return uint64_t(st.st_size);
  }
  return IFilesystem::GetFileSizeByName(path);
}

bool CWin32FileSystem::SetFileAttributes(const char16_t* path, DWORD attributes) {
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  return QxHostSetAttributes(p, attributes);
}

bool CWin32FileSystem::DeleteFile(const char16_t* path) {
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  return QxHostDeleteFile(p);
}

QXHANDLE CWin32FileSystem::FindFirstFile(const char16_t* pattern, QX_FIND_DATAW* data) {
  std::u16string p;
  if (!HostPath(pattern, &p)) return QX_INVALID_HANDLE;
  // Both separators are accepted; the folder is the part before the last one and the mask the
  // rest, e.g. "docs\\*.TXT" gives folder "docs" and mask "*.TXT".
  for (auto& c : p)
    if (c == u'\\') c = u'/';
  size_t slash = p.rfind(u'/');
  std::u16string mask = slash == std::u16string::npos ? p : p.substr(slash + 1);
  // Without a separator the current folder is searched; a single leading one searches "/".
  std::string dir = slash == std::u16string::npos ? std::string(".")
                    : slash == 0                  ? std::string("/")
                                                  : QxNativePath(p.substr(0, slash));
  // A pattern ending in a separator has no mask and finds nothing.
  if (mask.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return QX_INVALID_HANDLE;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    int err = errno;
    // A missing folder, or a path through a non-folder, is ERROR_PATH_NOT_FOUND.
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : QxWin32ErrorFromErrno(err));
    return QX_INVALID_HANDLE;
  }
  // All matches are gathered now, so entries made or removed later do not show in FindNextFile.
  FindState state;
  // Each entry's status is asked relative to the open folder (no walk along
  // the folder's path per entry).
  const int dfd = ::dirfd(d);
  // readdir order is kept; "." and ".." take part whenever the mask matches them.
  while (dirent* e = ::readdir(d)) {
    std::u16string name = Utf8ToUtf16(e->d_name);
    if (!MatchMask(mask, name)) continue;
    // A symbolic link shows what it points to, marked as a reparse point as
    // Windows marks its links; a broken one shows as a bare reparse point
    // (its own times).
    SStatus status, own;
    // An entry that vanished or cannot be asked since readdir is left out.
    if (!StatusOf(dfd, e->d_name, AT_SYMLINK_NOFOLLOW, &own)) continue;
    const bool link = S_ISLNK(own.st.st_mode);
    bool broken = false;
    if (!link) {
      status = own;
    } else if (!StatusOf(dfd, e->d_name, 0, &status)) {
      broken = true;
      status = own;
      // The link's own write time stands in for a creation time.
      status.creation = FromTimespec(own.st.st_mtim);
    }
    QX_FIND_DATAW fd;
    FillFindData(e->d_name, status, &fd);
    if (link) {
      fd.dwFileAttributes |= kQxAttributeLink;
      fd.dwReserved0 = 0xA000000Cu;  // the symbolic-link tag
      // A broken link's own status is a link, which FillFindData marks as a device; that mark is
      // removed.
      if (broken) fd.dwFileAttributes &= ~DWORD(FILE_ATTRIBUTE_DEVICE);
    }
    state.entries.push_back(fd);
  }
  ::closedir(d);
  // No match at all gives ERROR_FILE_NOT_FOUND and opens no handle.
  if (state.entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return QX_INVALID_HANDLE;
  }
  *data = state.entries[0];
  state.next = 1;
  std::lock_guard<std::mutex> lock(m_pImpl->mu);
  QXHANDLE h = m_pImpl->nextFind++;
  if (m_pImpl->nextFind == QX_INVALID_HANDLE) m_pImpl->nextFind = 0x40000000u;
  m_pImpl->finds[h] = std::move(state);
  SetLastError(ERROR_SUCCESS);
  return h;
}

bool CWin32FileSystem::FindNextFile(QXHANDLE h, QX_FIND_DATAW* data) {
  std::lock_guard<std::mutex> lock(m_pImpl->mu);
  auto it = m_pImpl->finds.find(h);
  if (it == m_pImpl->finds.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // ERROR_NO_MORE_FILES once the snapshot is used up; the handle stays valid until FindClose.
  if (it->second.next >= it->second.entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  *data = it->second.entries[it->second.next++];
  return true;
}

bool CWin32FileSystem::FindClose(QXHANDLE h) {
  std::lock_guard<std::mutex> lock(m_pImpl->mu);
  // Frees the snapshot; an unknown or closed handle gives ERROR_INVALID_HANDLE.
  if (m_pImpl->finds.erase(h) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

bool CWin32FileSystem::RemoveDirectory(const char16_t* path) {
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  std::string n = QxNativePath(p);
  struct stat st;
  // lstat(2) does not follow a link, so a link to a folder gives ERROR_DIRECTORY.
  if (::lstat(n.c_str(), &st) != 0) {
    QxSetLastErrorFromErrno(errno, n);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  CQxHostNameChange change(n, std::string());
  if (::rmdir(n.c_str()) != 0) {
    int err = errno;
    // POSIX lets rmdir report a non-empty folder as EEXIST or ENOTEMPTY; both become
    // ERROR_DIR_NOT_EMPTY.
    SetLastError(err == EEXIST || err == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : QxWin32ErrorFromErrno(err));
    return false;
  }
  change.Done();
  return true;
}

uint64_t CWin32FileSystem::SetFilePointer(QXHANDLE h, LONG low, LONG* high, DWORD method) {
  int fd;
  if (!m_pImpl->Fd(h, &fd)) return ~0ull;
  // With high the distance is the signed 64-bit high:low, without it the signed 32-bit low; e.g.
  // low -10 and no high gives -10.
  int64_t dist = high ? int64_t((uint64_t(uint32_t(*high)) << 32) | uint32_t(low)) : int64_t(low);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ~0ull;
  }
  // The base comes first so a target below 0 is refused with ERROR_NEGATIVE_SEEK before the final
  // seek, e.g. FILE_CURRENT at 5 with distance -10.
  off_t base = whence == SEEK_SET ? 0 : ::lseek(fd, 0, whence);
  if (base < 0 || int64_t(base) + dist < 0) {
    SetLastError(base < 0 ? QxWin32ErrorFromErrno(errno) : ERROR_NEGATIVE_SEEK);
    return ~0ull;
  }
  off_t pos = ::lseek(fd, off_t(int64_t(base) + dist), SEEK_SET);
  if (pos < 0) {
    QxSetLastErrorFromErrno(errno);
    return ~0ull;
  }
  // *high gets the upper 32 bits of the new position, which is also returned whole.
  if (high) *high = LONG(uint64_t(pos) >> 32);
  SetLastError(NO_ERROR);
  return uint64_t(pos);
}

bool CWin32FileSystem::MoveFile(const char16_t* oldPath, const char16_t* newPath) {
  std::u16string a, b;
  if (!HostPath(oldPath, &a) || !HostPath(newPath, &b)) return false;
  // What the lookups saw of both names stands for their lstat(2).
  SQxNativeLookup la, lb;
  QxNativeLookup(a, &la);
  QxNativeLookup(b, &lb);
  const std::string& from = la.path;
  std::string to = lb.path;
  struct stat sa, sb;
  // A missing source keeps the split between a missing file and a missing folder.
  if (const int err = LstatLooked(la, &sa)) {
    SetLookedError(la, err);
    return false;
  }
  // An existing target is refused unless it is the very same entry (same device and inode).
  if (LstatLooked(lb, &sb) == 0) {
    if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    // The same entry under another case: rename to the name as given.
    for (auto& c : b)
      if (c == u'\\') c = u'/';
    size_t slash = b.rfind(u'/');
    std::string name = Utf16ToUtf8(slash == std::u16string::npos ? b : b.substr(slash + 1));
    size_t tslash = to.rfind('/');
    // e.g. b "dir/README.TXT" with lookup path ".../dir/Readme.txt" gives ".../dir/README.TXT".
    to = (tslash == std::string::npos ? std::string() : to.substr(0, tslash + 1)) + name;
  }
  CQxHostNameChange change(from, to, la.folderCurrent, lb.folderCurrent);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    QxSetLastErrorFromErrno(errno, to);
    return false;
  }
  change.Done();
  return true;
}

bool CWin32FileSystem::CreateDirectory(const char16_t* path, void* security) {
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  std::string n = QxNativePath(p);
  CQxHostNameChange change(std::string(), n);
  // Mode 0777 is narrowed by the umask; EEXIST covers any entry at the name, folder or not.
  if (::mkdir(n.c_str(), 0777) != 0) {
    int err = errno;
    if (err == EEXIST)
      SetLastError(ERROR_ALREADY_EXISTS);
    else
      QxSetLastErrorFromErrno(err, n);
    return false;
  }
  change.Done();
  return true;
}

bool CWin32FileSystem::ReplaceFile(const char16_t* replaced, const char16_t* replacement) {
  std::u16string a, b;
  if (!HostPath(replaced, &a) || !HostPath(replacement, &b)) return false;
  // The replacement (b) is renamed onto the replaced file (a); both must already exist.
  const std::string to = QxNativePath(a), from = QxNativePath(b);
  struct stat sa, sb;
  if (::lstat(from.c_str(), &sb) != 0) {
    QxSetLastErrorFromErrno(errno, from);
    return false;
  }
  if (::lstat(to.c_str(), &sa) != 0) {
    QxSetLastErrorFromErrno(errno, to);
    return false;
  }
  // A folder on either side gives ERROR_ACCESS_DENIED before anything changes.
  if (S_ISDIR(sa.st_mode) || S_ISDIR(sb.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  CQxHostNameChange change(from, to);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    QxSetLastErrorFromErrno(errno, to);
    return false;
  }
  change.Done();
  // The new name in the folder reaches the disk as well.
  const size_t slash = to.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0                 ? std::string("/")
                                                          : to.substr(0, slash);
  // The folder's fsync result is not checked; the rename already stands and the call succeeds.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  SetLastError(NO_ERROR);
  return true;
}

bool CWin32FileSystem::GetFileTimeByName(const char16_t* path, FILETIME* creation, FILETIME* access, FILETIME* write) {
  // Folders too: they open no handle here.
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  const std::string n = QxNativePath(p);
  SStatus status;
  // Flags 0 follow links, so a link reports its target's times.
  if (!StatusOf(AT_FDCWD, n.c_str(), 0, &status)) {
    QxSetLastErrorFromErrno(errno, n);
    return false;
  }
  if (creation) *creation = status.creation;
  if (access) *access = FromTimespec(status.st.st_atim);
  if (write) *write = FromTimespec(status.st.st_mtim);
  return true;
}

bool CWin32FileSystem::SetFileTimeByName(const char16_t* path, const FILETIME* creation, const FILETIME* access,
                                         const FILETIME* write) {
  std::u16string p;
  if (!HostPath(path, &p)) return false;
  const std::string n = QxNativePath(p);
  timespec ts[2];
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  if (access) ts[0] = ToTimespec(*access);
  if (write) ts[1] = ToTimespec(*write);
  // Never through a symbolic link: the times are this entry's own.
  if (::utimensat(AT_FDCWD, n.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) {
    QxSetLastErrorFromErrno(errno, n);
    return false;
  }
  return true;
}
