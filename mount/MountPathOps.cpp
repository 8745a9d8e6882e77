/*
 * Maps POSIX file requests, given as UTF-8 paths or numbered handles, onto an IFilesystem engine
 * that speaks Win32-style calls with backslash UTF-16 paths, attributes and local FILETIMEs. Paths
 * become case-folded keys. m_nodes holds one shared engine handle per open file, with a reference
 * count, and m_opens maps each handle number to its node's key, access and spelling. Writes reach
 * the medium through FlushVolume, at least once a second while writing and at the last close. The
 * audit recorder is told of copies out at readable opens, copies in at the last close of a changed
 * file, and of creates, deletes and renames. Open files that lose their name are moved to hidden
 * root names and deleted at their last close, and m_spellings remembers, per key, which spellings
 * may have stale kernel pages.
 */
#include "mount/MountPathOps.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "audit/AuditRecordText.h"
#include "fat/CaseMap.h"
#include "media/AuditLogName.h"
#include "media/IUICallback.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

namespace {

// The largest size a FAT file can have, 4 GiB less one byte. Reads from there on return nothing,
// and writes that would pass it fail with EFBIG.
constexpr uint64_t kMaxFatFile = 0xFFFFFFFFull;
// The engine's longest long name, in UTF-16 units (docs/formats.md).
constexpr size_t kMaxName = 254;
// 100-ns steps from 1601 to 1970.
constexpr uint64_t kUnixEpoch = 116444736000000000ull;
// While writes go on, what they wrote reaches the medium at least this often.
constexpr uint64_t kFlushEveryMs = 1000;
// Write handles leave flushing to this class (see FlushVolume): a flush per
// write would cost a device flush per request.
constexpr DWORD kWriteHandleFlags = FILE_FLAG_RANDOM_ACCESS;
// FAT dates run from 1980 to 2107; times outside are clamped to them.
constexpr int64_t kFatFirst = 315532800;   // 1980-01-01 00:00:00
constexpr int64_t kFatLast = 4354819198;   // 2107-12-31 23:59:58
// Files whose spellings are remembered; beyond, all are forgotten at once
// (an open of a forgotten spelling reads again: sound, only slower).
constexpr size_t kMaxSpellingFiles = 4096;

// Example: "\\x" can be the log, but "\\d\\x" never is, and neither is the root "\\".
bool IsLogPath(const std::u16string& p) {
  // Only the root's entry is the log.
  return p.size() > 1 && p.find(u'\\', 1) == std::u16string::npos && QxIsAuditLogName(p.c_str());
}

// Example: "\\d\\f" gives "f"; a path with no backslash comes back whole.
std::u16string LastPart(const std::u16string& p) {
  size_t s = p.rfind(u'\\');
  return s == std::u16string::npos ? p : p.substr(s + 1);
}

// The root's children and the root itself have the root as parent: "\\f" gives "\\", while
// "\\d\\f" gives "\\d".
std::u16string Parent(const std::u16string& p) {
  size_t s = p.rfind(u'\\');
  return s == 0 || s == std::u16string::npos ? u"\\" : p.substr(0, s);
}

// Avoids a doubled separator at the root: Join("\\", "f") is "\\f", and Join("\\d", "f") is
// "\\d\\f".
std::u16string Join(const std::u16string& dir, const std::u16string& name) {
  return dir == u"\\" ? u"\\" + name : dir + u"\\" + name;
}

// Surrogate halves are left as they are, so characters outside the basic plane compare exactly;
// every other unit goes through FatSimpleLower.
std::u16string Fold(const std::u16string& s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c < 0xD800 || c > 0xDFFF) c = char16_t(FatSimpleLower(c));
  return out;
}

// Missing access or creation times, which convert to 0, fall back to the write time.
void Fill(const QX_FIND_DATAW& fd, SMountStat* st) {
  st->directory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  st->readOnly = (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  st->size = st->directory ? 0 : (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  st->mtime = QxLocalFileTimeToUnix(fd.ftLastWriteTime);
  st->atime = QxLocalFileTimeToUnix(fd.ftLastAccessTime);
  st->ctime = QxLocalFileTimeToUnix(fd.ftCreationTime);
  if (!st->atime) st->atime = st->mtime;
  if (!st->ctime) st->ctime = st->mtime;
}

}  // namespace

// Returns a positive errno for the last engine error, and callers negate it. It is called only
// after a failure, so ERROR_SUCCESS and every unlisted code become EIO.
int QxErrnoFromWin32(uint32_t err) {
  switch (err) {
    case ERROR_SUCCESS: return EIO;  // a failure without a reason
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_DIRECTORY: return EISDIR;
    case 1006: return ENOTDIR;  // the engine's "not a directory"
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES: return ENFILE;
    case ERROR_NOT_SUPPORTED: return ENOTSUP;
    case ERROR_SHARING_VIOLATION: return EBUSY;
    default: return EIO;
  }
}

// Clamps the time into FAT's range, then counts 100-ns steps from 1601 in UTC before converting to
// local time. Example: 0 (1970) is raised to kFatFirst, giving 315532800 * 10000000 + kUnixEpoch.
bool QxUnixToLocalFileTime(int64_t seconds, FILETIME* local) {
  if (seconds < kFatFirst) seconds = kFatFirst;
  if (seconds > kFatLast) seconds = kFatLast;
  FILETIME utc = U64ToFileTime(uint64_t(seconds) * 10000000ull + kUnixEpoch);
  return QxFileTimeToLocal(utc, local);
}

// A zero FILETIME and any time before 1970 both come back as 0, which Fill reads as "no time".
int64_t QxLocalFileTimeToUnix(const FILETIME& local) {
  if (FileTimeToU64(local) == 0) return 0;
  FILETIME utc;
  if (!QxLocalToFileTime(local, &utc)) return 0;
  uint64_t v = FileTimeToU64(utc);
  return v < kUnixEpoch ? 0 : int64_t((v - kUnixEpoch) / 10000000ull);
}

// Trailing slashes are trimmed, keeping a lone "/": "/mnt/x/" becomes "/mnt/x", so HostPath can
// append a path that starts with a separator.
CMountPathOps::CMountPathOps(IFilesystem* fs, bool readOnly, const std::string& hostDir, FMountRecorder recorder)
    : m_pFs(fs), m_bReadOnly(readOnly), m_strHostDir(Utf8ToUtf16(hostDir)), m_recorder(std::move(recorder)) {
  while (m_strHostDir.size() > 1 && m_strHostDir.back() == u'/') m_strHostDir.pop_back();
}

CMountPathOps::~CMountPathOps() { CloseAll(); }

// Meaningful only right after a failing engine call, which leaves its reason as the last error.
int CMountPathOps::LastErrno() const { return QxErrnoFromWin32(GetLastError()); }

// Gives 0 or -EROFS; every changing request checks it first.
int CMountPathOps::Changeable() const { return m_bReadOnly ? -EROFS : 0; }

// Every lookup in m_nodes and m_spellings and every key stored in m_opens goes through this, so
// "\\A.txt" and "\\a.txt" share one node.
std::u16string CMountPathOps::Key(const std::u16string& p) const { return Fold(p); }

// The host-side name given to the audit log: with host folder "/mnt/x", "\\d\\f" becomes
// "/mnt/x/d/f".
std::u16string CMountPathOps::HostPath(const std::u16string& p) const {
  std::u16string out = m_strHostDir + p;
  for (auto& c : out)
    if (c == u'\\') c = u'/';
  return out;
}

void CMountPathOps::Record(int32_t action, const std::u16string& first, const std::u16string& second) {
  if (m_recorder) m_recorder(action, first, second);
}

// Turns "/a//b/" into "\\a\\b": empty parts are skipped, and "/" alone resolves to the root "\\".
// Relative paths, and any part that QxUnsafeHostName rejects, give -ENOENT. The loop runs while at
// <= size so that the part after the last slash is taken with end = size.
int CMountPathOps::Resolve(const std::string& path, std::u16string* out) const {
  if (path.empty() || path[0] != '/') return -ENOENT;
  std::u16string p;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::u16string part = Utf8ToUtf16(path.substr(at, end - at));
    at = end + 1;
    if (part.empty()) continue;
    // A name no listing shows cannot be reached either.
    if (QxUnsafeHostName(part.c_str(), false)) return -ENOENT;
    p += u"\\" + part;
  }
  *out = p.empty() ? u"\\" : p;
  return 0;
}

// Checks only the last part: at most kMaxName UTF-16 units, no control characters, no DEL, none of
// the characters in the string below, and no trailing space or dot.
int CMountPathOps::CheckNewName(const std::u16string& p) const {
  if (p == u"\\") return -EEXIST;
  std::u16string name = LastPart(p);
  if (name.size() > kMaxName) return -ENAMETOOLONG;
  for (char16_t c : name)
    if (c < 0x20 || c == 0x7F || std::u16string(u"\"*/:<>?\\|").find(c) != std::u16string::npos) return -EINVAL;
  if (name.back() == u' ' || name.back() == u'.') return -EINVAL;
  if (IsLogPath(p)) return -EACCES;  // reserved for the audit log
  return 0;
}

// Finds p on the medium by searching for it and scanning the matches for one whose long or short
// name folds to the wanted name, so both case variants and short names match. actual receives the
// spelling stored on the medium. The root is made up because it has no entry, and the audit log
// and unlinked open files are reported missing.
int CMountPathOps::Lookup(const std::u16string& p, SMountStat* st, std::u16string* actual) {
  if (p == u"\\") {
    *st = SMountStat();
    st->directory = true;
    if (actual) *actual = p;
    return 0;
  }
  if (IsLogPath(p)) return -ENOENT;
  {
    auto un = m_nodes.find(Key(p));
    if (un != m_nodes.end() && un->second->unlinked) return -ENOENT;
  }
  const std::u16string want = Fold(LastPart(p));
  QX_FIND_DATAW fd;
  QXHANDLE h = m_pFs->FindFirstFile(p.c_str(), &fd);
  if (h == QX_INVALID_HANDLE) {
    int e = LastErrno();
    if (e == ENOTDIR || e == EISDIR) {
      // The engine does not tell a missing folder on the way from a file
      // there; POSIX does.
      SMountStat up;
      int rc = Lookup(Parent(p), &up, nullptr);
      return rc ? rc : (up.directory ? -ENOENT : -ENOTDIR);
    }
    // An error that maps to EIO, including one with no reason, reads as a missing name.
    return -(e == EIO ? ENOENT : e);
  }
  bool found = false;
  do {
    std::u16string name(fd.cFileName);
    // In a do-while loop, continue jumps to the condition, so FindNextFile still advances past the
    // skipped entry.
    if (QxUnsafeHostName(name.c_str(), false)) continue;
    if (Fold(name) == want || Fold(std::u16string(fd.cAlternateFileName)) == want) {
      found = true;
      break;
    }
  } while (m_pFs->FindNextFile(h, &fd));
  m_pFs->FindClose(h);
  if (!found) return -ENOENT;
  Fill(fd, st);
  if (actual) *actual = Join(Parent(p), fd.cFileName);
  auto it = m_nodes.find(Key(p));
  if (it != m_nodes.end() && !st->directory) {
    // An open file: its handle holds the newest size and times.
    st->size = m_pFs->GetFileSize(it->second->handle);
    FILETIME c, a, w;
    if (m_pFs->GetFileTime(it->second->handle, &c, &a, &w)) {
      st->mtime = QxLocalFileTimeToUnix(w);
      if (int64_t t = QxLocalFileTimeToUnix(a)) st->atime = t;
    }
  }
  return 0;
}

int CMountPathOps::GetAttr(const std::string& path, SMountStat* st) {
  std::u16string p;
  if (int rc = Resolve(path, &p)) return rc;
  return Lookup(p, st, nullptr);
}

// An unlinked node's stats come only from its handle: not a directory, not read-only, and with
// zero times if the engine cannot give them.
int CMountPathOps::GetAttrOpen(uint64_t fh, SMountStat* st) {
  SNode* n = NodeOf(fh);
  if (!n) return -EBADF;
  if (n->unlinked) {
    // No name to look up: what the handle holds.
    *st = SMountStat();
    st->size = m_pFs->GetFileSize(n->handle);
    FILETIME c, a, w;
    if (m_pFs->GetFileTime(n->handle, &c, &a, &w)) {
      st->mtime = QxLocalFileTimeToUnix(w);
      st->atime = QxLocalFileTimeToUnix(a);
      st->ctime = st->mtime;
    }
    return 0;
  }
  return Lookup(n->path, st, nullptr);
}

// Lists "dir\\*" after checking that p is a directory. An empty folder, which the engine reports
// as no file found, gives an empty list and success.
int CMountPathOps::ReadDir(const std::string& path, std::vector<SMountEntry>* out) {
  out->clear();
  std::u16string p;
  if (int rc = Resolve(path, &p)) return rc;
  SMountStat self;
  if (int rc = Lookup(p, &self, nullptr)) return rc;
  if (!self.directory) return -ENOTDIR;
  QX_FIND_DATAW fd;
  QXHANDLE h = m_pFs->FindFirstFile(Join(p, u"*").c_str(), &fd);
  if (h == QX_INVALID_HANDLE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES ? 0 : -QxErrnoFromWin32(e);
  }
  do {
    std::u16string name(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    // Left out as extraction leaves them out (docs/formats.md).
    if (QxUnsafeHostName(name.c_str(), false)) continue;
    if (p == u"\\" && QxIsAuditLogName(name.c_str())) continue;
    SMountEntry e;
    e.name = Utf16ToUtf8(name);
    Fill(fd, &e.stat);
    auto it = m_nodes.find(Key(Join(p, name)));
    // The hidden names of unlinked open files stay out of the listing while their node exists.
    if (it != m_nodes.end() && it->second->unlinked) continue;
    if (it != m_nodes.end() && !e.stat.directory) e.stat.size = m_pFs->GetFileSize(it->second->handle);
    out->push_back(std::move(e));
  } while (m_pFs->FindNextFile(h, &fd));
  m_pFs->FindClose(h);
  return 0;
}

// Null when the handle number is unknown or when its key has no node.
CMountPathOps::SNode* CMountPathOps::NodeOf(uint64_t fh) {
  auto it = m_opens.find(fh);
  if (it == m_opens.end()) return nullptr;
  auto n = m_nodes.find(it->second.key);
  return n == m_nodes.end() ? nullptr : n->second.get();
}

// Replaces the node's handle with a new one opened for reading, or for reading and writing. If a
// write handle cannot be had, a read-only one is opened instead so the node's other opens keep
// reading; the node is then marked not writable and the error is returned.
int CMountPathOps::ReopenHandle(SNode* n, bool write) {
  if (n->handle != QX_INVALID_HANDLE) m_pFs->CloseHandle(n->handle);
  n->handle = m_pFs->CreateFile(n->path.c_str(), write ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                write ? kWriteHandleFlags : 0);
  if (n->handle == QX_INVALID_HANDLE) {
    int e = LastErrno();
    if (write) {
      // Keep the file readable for the opens that have it.
      n->handle = m_pFs->CreateFile(n->path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0);
      n->writable = false;
    }
    return -e;
  }
  n->writable = write;
  return 0;
}

// Opens share one node per key: a later open reuses the node's handle, reopening it for writing
// when needed, and adds a reference. A new node opens the file itself, using CREATE_NEW when
// create is set so that an existing file makes it fail. Handle numbers come from m_nNextFh and are
// not reused while it counts up.
int CMountPathOps::OpenNode(const std::u16string& p, bool write, bool create, bool truncate, uint64_t* fh) {
  const std::u16string key = Key(p);
  auto it = m_nodes.find(key);
  SNode* n;
  if (it != m_nodes.end()) {
    n = it->second.get();
    if (write && !n->writable)
      if (int rc = ReopenHandle(n, true)) return rc;
  } else {
    auto node = std::make_unique<SNode>();
    node->handle = m_pFs->CreateFile(p.c_str(), write ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, create ? CREATE_NEW : OPEN_EXISTING,
                                     write ? kWriteHandleFlags : 0);
    if (node->handle == QX_INVALID_HANDLE) return -LastErrno();
    node->writable = write;
    // A created file counts as changed from the start, so its copy-in is recorded and it is
    // flushed even if nothing is written to it.
    node->changed = create;
    node->unflushed = create;
    node->path = p;
    if (!create) {
      // The spelling on the medium, for the audit log.
      QX_FIND_DATAW fd;
      QXHANDLE s = m_pFs->FindFirstFile(p.c_str(), &fd);
      if (s != QX_INVALID_HANDLE) {
        if (Fold(fd.cFileName) == Fold(LastPart(p))) node->path = Join(Parent(p), fd.cFileName);
        m_pFs->FindClose(s);
      }
    }
    n = node.get();
    m_nodes[key] = std::move(node);
  }
  ++n->refs;
  const uint64_t id = m_nNextFh++;
  m_opens[id] = SOpen{key, write, p, true};
  *fh = id;
  // Truncation goes through Truncate on the new handle and is skipped for an empty file; on
  // failure the open is undone.
  if (truncate && m_pFs->GetFileSize(n->handle) != 0) {
    int rc = Truncate(std::string(), 0, id);
    if (rc < 0) {
      Release(id);
      return rc;
    }
  }
  return 0;
}

// O_TRUNC counts as writing even with O_RDONLY; for example, O_RDONLY | O_TRUNC on a read-only
// mount gives EROFS. A file whose read-only attribute is set refuses writers with EACCES.
int CMountPathOps::Open(const std::string& path, int flags, uint64_t* fh) {
  std::u16string p;
  if (int rc = Resolve(path, &p)) return rc;
  SMountStat st;
  if (int rc = Lookup(p, &st, nullptr)) return rc;
  if (st.directory) return -EISDIR;
  const int acc = flags & O_ACCMODE;
  const bool write = acc != O_RDONLY || (flags & O_TRUNC);
  if (write && m_bReadOnly) return -EROFS;
  if (write && st.readOnly) return -EACCES;
  int rc = OpenNode(p, write, false, (flags & O_TRUNC) != 0, fh);
  if (rc < 0) return rc;
  // Whether the kernel may keep its pages for this open depends on whether this spelling has seen
  // the latest writes.
  m_opens[*fh].keepCache = TakeKeepCache(Key(p), p);
  // A copy-out is recorded for O_RDONLY and O_RDWR opens, but not for O_WRONLY ones.
  if (acc != O_WRONLY) {
    // The data may leave the medium through this open.
    SNode* n = NodeOf(*fh);
    Record(AUDIT_ACTION_COPY_OUT, n->path, HostPath(n->path));
  }
  return 0;
}

// An existing name is opened as usual unless O_EXCL asks for a new file. A path that cannot be
// resolved is invalid as a new name, and the parent must exist and be a folder before the name
// itself is checked.
int CMountPathOps::Create(const std::string& path, uint32_t mode, int flags, uint64_t* fh) {
  if (int rc = Changeable()) return rc;
  std::u16string p;
  if (int rc = Resolve(path, &p)) return rc == -ENOENT ? -EINVAL : rc;
  SMountStat st;
  int rc = Lookup(p, &st, nullptr);
  if (rc == 0) {
    if (flags & O_EXCL) return -EEXIST;
    std::string again = path;
    return Open(again, (flags & ~O_CREAT), fh);
  }
  if (rc != -ENOENT) return rc;
  SMountStat parent;
  if ((rc = Lookup(Parent(p), &parent, nullptr))) return rc;
  if (!parent.directory) return -ENOTDIR;
  if ((rc = CheckNewName(p))) return rc;
  if ((rc = OpenNode(p, true, true, false, fh))) return rc;
  // A new file replaces whatever the kernel knew under this key and below it.
  ForgetSpellings(Key(p));
  // The result is not stored, so the open keeps the keepCache of true that OpenNode set; this
  // spelling is now remembered as current.
  TakeKeepCache(Key(p), p);
  // A mode with no write bits makes the file read-only only at its last close, so writes through
  // this open still work.
  if (!(mode & 0222)) NodeOf(*fh)->readOnlyAtClose = true;
  return 0;
}

// Reads until size bytes arrive or the file ends; an error after some bytes returns the count so
// far. The 64-bit offset is passed as low and high halves: 0x100000010 gives low 0x10 and high 1.
int CMountPathOps::Read(uint64_t fh, void* buffer, uint32_t size, uint64_t offset) {
  SNode* n = NodeOf(fh);
  if (!n) return -EBADF;
  if (size == 0 || offset >= kMaxFatFile) return 0;
  LONG high = LONG(offset >> 32);
  m_pFs->SetFilePointer(n->handle, LONG(uint32_t(offset)), &high, FILE_BEGIN);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!m_pFs->ReadFile(n->handle, out + done, size - done, &got)) return done ? int(done) : -LastErrno();
    if (got == 0) break;
    done += got;
  }
  return int(done);
}

int CMountPathOps::Write(uint64_t fh, const void* buffer, uint32_t size, uint64_t offset) {
  if (int rc = Changeable()) return rc;
  SNode* n = NodeOf(fh);
  if (!n) return -EBADF;
  auto it = m_opens.find(fh);
  // The open's own access is checked as well as the node's, because a shared node may be writable
  // for the sake of another open.
  if (!it->second.write || !n->writable) return -EBADF;
  if (size == 0) return 0;
  // Example: offset 0xFFFFFFF0 with size 0x20 ends past the limit and gives EFBIG.
  if (offset + size > kMaxFatFile) return -EFBIG;
  LONG high = LONG(offset >> 32);
  m_pFs->SetFilePointer(n->handle, LONG(uint32_t(offset)), &high, FILE_BEGIN);
  // These are marked before writing, so a write that fails partway is still flushed and recorded.
  n->changed = true;
  n->unflushed = true;
  NoteChange(it->second.key, it->second.spelling);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    DWORD put = 0;
    if (!m_pFs->WriteFile(n->handle, in + done, size - done, &put)) return done ? int(done) : -LastErrno();
    // Zero bytes taken without an error is read as a full medium.
    if (put == 0) return done ? int(done) : -ENOSPC;
    done += put;
  }
  // The first write that comes a second or more after the last flush pushes everything out.
  if (QxTickMs() - m_nLastFlushMs >= kFlushEveryMs)
    if (int rc = FlushVolume(n)) return rc;
  return int(done);
}

int CMountPathOps::FlushVolume(SNode* n) {
  // Every changed entry an open handle holds into the engine's cache, then
  // everything in order onto the medium: a write-through handle's flush does
  // that, so one is opened for this moment (the nodes' own handles flush
  // nothing by themselves, as their writes do not).
  for (auto& e : m_nodes) {
    SNode* x = e.second.get();
    if (x->writable && x->unflushed && !m_pFs->FlushFileBuffers(x->handle)) return -LastErrno();
  }
  QXHANDLE h = m_pFs->CreateFile(n->path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) return -LastErrno();
  bool ok = m_pFs->FlushFileBuffers(h);
  int rc = ok ? 0 : -LastErrno();
  if (!m_pFs->CloseHandle(h) && rc == 0) rc = -LastErrno();
  if (rc) return rc;
  // The time advances only on success, so a failed flush is tried again at the next write.
  m_nLastFlushMs = QxTickMs();
  // One flush covers the whole volume.
  for (auto& e : m_nodes) e.second->unflushed = false;
  return 0;
}

int CMountPathOps::Fsync(uint64_t fh) {
  SNode* n = NodeOf(fh);
  if (!n) return -EBADF;
  // A node without a write handle has nothing of its own to flush.
  if (!n->writable) return 0;
  return FlushVolume(n);
}

// Drops one open; only the last open of a node closes its handle and erases the node.
int CMountPathOps::Release(uint64_t fh) {
  auto it = m_opens.find(fh);
  if (it == m_opens.end()) return -EBADF;
  const std::u16string key = it->second.key;
  m_opens.erase(it);
  auto nit = m_nodes.find(key);
  if (nit == m_nodes.end()) return 0;
  SNode* n = nit->second.get();
  if (--n->refs > 0) return 0;
  int rc = 0;
  if (n->unlinked) {
    // Its name went with the unlink; now its data goes too.
    m_pFs->CloseHandle(n->handle);
    DWORD a = m_pFs->GetFileAttributes(n->path.c_str());
    // Attributes are never set to zero: when clearing the read-only and directory bits leaves
    // nothing, FILE_ATTRIBUTE_NORMAL is set instead. For example, READONLY alone becomes NORMAL.
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
      m_pFs->SetFileAttributes(n->path.c_str(), (a & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
                                                    ? (a & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
                                                    : FILE_ATTRIBUTE_NORMAL);
    if (!m_pFs->DeleteFile(n->path.c_str())) rc = -LastErrno();
    m_nodes.erase(nit);
    return rc;
  }
  // The file is on the medium before its copy-in is recorded (recorded
  // also when the flush fails: the data went to the engine).
  if (n->writable && n->unflushed) rc = FlushVolume(n);
  if (!m_pFs->CloseHandle(n->handle) && rc == 0) rc = -LastErrno();
  if (n->changed) {
    // The bit is applied after the handle is closed, so the handle's copy of the entry cannot
    // overwrite it.
    if (n->readOnlyAtClose) {
      DWORD a = m_pFs->GetFileAttributes(n->path.c_str());
      if (a != INVALID_FILE_ATTRIBUTES) m_pFs->SetFileAttributes(n->path.c_str(), a | FILE_ATTRIBUTE_READONLY);
    }
    Record(AUDIT_ACTION_COPY_IN, HostPath(n->path), n->path);
  }
  m_nodes.erase(nit);
  return rc;
}

// Each Release erases its own entry, so the loop ends, and each node closes when its last open
// goes.
void CMountPathOps::CloseAll() {
  while (!m_opens.empty()) {
    uint64_t fh = m_opens.begin()->first;
    // Every open of a node goes; the last one closes it.
    Release(fh);
  }
}

// With fh 0, the path is opened for writing just for this call and released afterwards, which
// flushes the volume and records a copy-in. With a handle, a read-only node is first reopened for
// writing.
int CMountPathOps::Truncate(const std::string& path, uint64_t size, uint64_t fh) {
  if (int rc = Changeable()) return rc;
  if (size > kMaxFatFile) return -EFBIG;
  bool own = false;
  if (!fh) {
    std::u16string p;
    if (int rc = Resolve(path, &p)) return rc;
    SMountStat st;
    if (int rc = Lookup(p, &st, nullptr)) return rc;
    if (st.directory) return -EISDIR;
    if (st.readOnly) return -EACCES;
    if (int rc = OpenNode(p, true, false, false, &fh)) return rc;
    own = true;
  }
  SNode* n = NodeOf(fh);
  if (!n) return -EBADF;
  int rc = 0;
  if (!n->writable) rc = ReopenHandle(n, true);
  if (rc == 0) {
    LONG high = LONG(size >> 32);
    m_pFs->SetFilePointer(n->handle, LONG(uint32_t(size)), &high, FILE_BEGIN);
    if (!m_pFs->SetEndOfFile(n->handle)) rc = -LastErrno();
    else n->changed = n->unflushed = true;
    const SOpen& o = m_opens[fh];
    NoteChange(o.key, o.spelling);
  }
  if (own) {
    int rr = Release(fh);
    if (rc == 0) rc = rr;
  }
  return rc;
}

// Any existing entry, whether file or folder, means the name is taken. The folder is recorded
// under the requested spelling.
int CMountPathOps::Mkdir(const std::string& path) {
  if (int rc = Changeable()) return rc;
  std::u16string p;
  if (int rc = Resolve(path, &p)) return rc == -ENOENT ? -EINVAL : rc;
  SMountStat st;
  if (Lookup(p, &st, nullptr) == 0) return -EEXIST;
  if (int rc = CheckNewName(p)) return rc;
  if (!m_pFs->CreateDirectory(p.c_str(), nullptr)) return -LastErrno();
  Record(AUDIT_ACTION_CREATE, p, u"");
  return 0;
}

int CMountPathOps::Rmdir(const std::string& path) {
  if (int rc = Changeable()) return rc;
  std::u16string p, actual;
  if (int rc = Resolve(path, &p)) return rc;
  // The root cannot be removed.
  if (p == u"\\") return -EBUSY;
  SMountStat st;
  if (int rc = Lookup(p, &st, &actual)) return rc;
  if (!st.directory) return -ENOTDIR;
  if (!m_pFs->RemoveDirectory(p.c_str())) return -LastErrno();
  ForgetSpellings(Key(p));
  Record(AUDIT_ACTION_DELETE, actual, u"");
  return 0;
}

// An open file is moved to a hidden name rather than deleted, so its opens keep reading and
// writing, and Release deletes it later. The file's spellings are forgotten in either case.
int CMountPathOps::Unlink(const std::string& path) {
  if (int rc = Changeable()) return rc;
  std::u16string p, actual;
  if (int rc = Resolve(path, &p)) return rc;
  SMountStat st;
  if (int rc = Lookup(p, &st, &actual)) return rc;
  if (st.directory) return -EISDIR;
  ForgetSpellings(Key(p));
  if (SNode* open = OpenNodeAt(p)) {
    if (int rc = HideOpen(open)) return rc;
    Record(AUDIT_ACTION_DELETE, actual, u"");
    return 0;
  }
  // The read-only attribute guards against writes, not against unlink (as
  // on every POSIX file system).
  if (st.readOnly) {
    DWORD a = m_pFs->GetFileAttributes(p.c_str());
    m_pFs->SetFileAttributes(p.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!m_pFs->DeleteFile(p.c_str())) {
    int e = LastErrno();
    // On failure, the read-only bit is put back.
    if (st.readOnly) m_pFs->SetFileAttributes(p.c_str(), m_pFs->GetFileAttributes(p.c_str()) | FILE_ATTRIBUTE_READONLY);
    return -e;
  }
  Record(AUDIT_ACTION_DELETE, actual, u"");
  return 0;
}

// Validates both names, closes the source's own handle if it is open, and then makes one of four
// moves: a folder over a folder, a file over an open file, a file over a closed file, or a plain
// move. Afterwards, open nodes are re-keyed under the new name.
int CMountPathOps::Rename(const std::string& from, const std::string& to, bool noReplace) {
  if (int rc = Changeable()) return rc;
  std::u16string src, dst, actual;
  if (int rc = Resolve(from, &src)) return rc;
  if (int rc = Resolve(to, &dst)) return rc == -ENOENT ? -EINVAL : rc;
  if (src == u"\\" || dst == u"\\") return -EBUSY;
  SMountStat ss, ds;
  if (int rc = Lookup(src, &ss, &actual)) return rc;
  if (int rc = CheckNewName(dst)) return rc;
  // The same key means a change of case only, which is not treated as a replacement even though
  // the target "exists".
  const bool sameEntry = Key(src) == Key(dst);
  if (ss.directory) {
    const std::u16string k = Key(src) + u"\\";
    // Example: moving "\\a" to "\\a\\b" matches the prefix "\\a\\" and is refused.
    if (Key(dst).compare(0, k.size(), k) == 0) return -EINVAL;  // into itself
  }
  SMountStat parent;
  if (int rc = Lookup(Parent(dst), &parent, nullptr)) return rc;
  if (!parent.directory) return -ENOTDIR;
  bool replace = false;
  SNode* hidden = nullptr;  // the open file the rename replaces
  std::u16string hiddenFrom;
  // Type mismatches follow POSIX: a folder cannot replace a file (ENOTDIR), and a file cannot
  // replace a folder (EISDIR).
  if (!sameEntry && Lookup(dst, &ds, nullptr) == 0) {
    if (noReplace) return -EEXIST;
    if (ss.directory && !ds.directory) return -ENOTDIR;
    if (!ss.directory && ds.directory) return -EISDIR;
    replace = true;
    // An open target keeps its data: it is hidden first, and its opens follow it to the hidden
    // name.
    if ((hidden = OpenNodeAt(dst))) {
      hiddenFrom = hidden->path;
      if (int rc = HideOpen(hidden)) return rc;
    }
  }
  ForgetSpellings(Key(src));
  ForgetSpellings(Key(dst));
  // An open file gives up its handle for the move and takes it up again
  // under the new name.
  auto nit = m_nodes.find(Key(src));
  SNode* moving = nit == m_nodes.end() ? nullptr : nit->second.get();
  if (moving) {
    m_pFs->CloseHandle(moving->handle);
    moving->handle = QX_INVALID_HANDLE;
  }
  bool ok;
  if (replace && ss.directory) {
    // The old folder is removed first; if that fails, the move is not tried.
    ok = m_pFs->RemoveDirectory(dst.c_str()) && m_pFs->MoveFile(src.c_str(), dst.c_str());
  } else if (replace && hidden) {
    // The replaced file's opens keep it under its hidden name.
    ok = m_pFs->MoveFile(src.c_str(), dst.c_str());
  } else if (replace) {
    // The read-only bit is cleared so that the replaced file can go, as with unlink.
    DWORD a = m_pFs->GetFileAttributes(dst.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
      m_pFs->SetFileAttributes(dst.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    // The engine's chain swap: the old file or the new one, whole, at every
    // moment.
    ok = m_pFs->ReplaceFile(dst.c_str(), src.c_str());
  } else {
    ok = m_pFs->MoveFile(src.c_str(), dst.c_str());
  }
  const int err = ok ? 0 : LastErrno();
  // Back under its name when the move failed (it is still whole).
  if (!ok && hidden) MoveOpen(hidden, hiddenFrom, false);
  // The new entry's name on the medium: for a replaced file the old entry
  // keeps its own spelling.
  std::u16string newPath = dst;
  if (ok && (!replace || hidden)) newPath = Join(Parent(dst), LastPart(dst));
  if (moving) {
    auto node = std::move(nit->second);
    m_nodes.erase(nit);
    if (ok) node->path = newPath;
    // The handle is taken up again even when the move failed, in which case it reopens under the
    // old path.
    ReopenHandle(node.get(), node->writable);
    m_nodes[Key(node->path)] = std::move(node);
    for (auto& o : m_opens)
      if (o.second.key == Key(src)) o.second.key = Key(newPath);
  }
  if (!ok) return -err;
  // Example: moving "\\d" to "\\e" turns an open "\\d\\f" into "\\e\\f", and its opens take the
  // new key.
  if (ss.directory && !sameEntry) {
    // Files open below the moved folder follow it.
    const std::u16string k = Key(src) + u"\\";
    std::vector<std::u16string> keys;
    for (auto& e : m_nodes)
      if (e.first.compare(0, k.size(), k) == 0) keys.push_back(e.first);
    for (const auto& old : keys) {
      auto node = std::move(m_nodes[old]);
      m_nodes.erase(old);
      node->path = dst + node->path.substr(src.size());
      const std::u16string nk = Key(node->path);
      for (auto& o : m_opens)
        if (o.second.key == old) o.second.key = nk;
      m_nodes[nk] = std::move(node);
    }
  }
  // A replaced target is recorded as deleted before the rename is recorded.
  if (replace) Record(AUDIT_ACTION_DELETE, dst, u"");
  Record(AUDIT_ACTION_RENAME, actual, newPath);
  return 0;
}

// Unlinked nodes are left out so that a hidden file is never hidden a second time.
CMountPathOps::SNode* CMountPathOps::OpenNodeAt(const std::u16string& p) {
  auto it = m_nodes.find(Key(p));
  return it == m_nodes.end() || it->second->unlinked ? nullptr : it->second.get();
}

// Closes the node's handle for the move, takes it up again afterwards, and moves the node and its
// opens to the key of whatever path the file ends under. On failure the path stays the same and
// the negated error is returned; on success it returns 0.
int CMountPathOps::MoveOpen(SNode* n, const std::u16string& to, bool unlinked) {
  const std::u16string oldKey = Key(n->path);
  m_pFs->CloseHandle(n->handle);
  n->handle = QX_INVALID_HANDLE;
  const bool ok = m_pFs->MoveFile(n->path.c_str(), to.c_str());
  const int err = ok ? 0 : LastErrno();
  auto node = std::move(m_nodes[oldKey]);
  m_nodes.erase(oldKey);
  if (ok) {
    node->path = to;
    node->unlinked = unlinked;
  }
  ReopenHandle(node.get(), node->writable);
  const std::u16string nk = Key(node->path);
  for (auto& o : m_opens)
    if (o.second.key == oldKey) o.second.key = nk;
  m_nodes[nk] = std::move(node);
  return -err;
}

// FAT cannot keep a file without an entry: an open file that is unlinked or
// renamed over moves to a name of its own in the root, which this session
// neither lists nor lets be reached, and is deleted at its last close. A
// session that ends without that close (a cut) leaves the file there under
// that name, visible to the next one: nothing is lost.
int CMountPathOps::HideOpen(SNode* n) {
  // The counter advances until a name that no entry uses is found: "\\.qvf-unlinked-0", then "-1",
  // and so on. Any lookup failure counts as a free name.
  std::u16string to;
  SMountStat st;
  do {
    to = u"\\.qvf-unlinked-" + Utf8ToUtf16(std::to_string(m_nNextHidden++));
  } while (Lookup(to, &st, nullptr) == 0);
  return MoveOpen(n, to, true);
}

// Marks every other spelling of the key stale, so that a later open under one of them tells the
// kernel to drop its pages. Example: with "\\A.txt" and "\\a.txt" remembered, a write through
// "\\a.txt" marks "\\A.txt" stale. Keys that are not tracked are left alone.
void CMountPathOps::NoteChange(const std::u16string& key, const std::u16string& spelling) {
  auto it = m_spellings.find(key);
  if (it == m_spellings.end()) return;
  for (auto& s : it->second)
    if (s.first != spelling) s.second = true;
}

void CMountPathOps::ForgetSpellings(const std::u16string& key) {
  m_spellings.erase(key);
  const std::u16string below = key + u"\\";
  // The map is ordered, so every key under the folder lies in one run starting at lower_bound.
  for (auto it = m_spellings.lower_bound(below); it != m_spellings.end() && it->first.compare(0, below.size(), below) == 0;)
    it = m_spellings.erase(it);
}

// Returns true only when the spelling is remembered and not stale, and in either case remembers it
// as current from then on. When kMaxSpellingFiles keys are already held and this key is new, all
// of them are cleared first.
bool CMountPathOps::TakeKeepCache(const std::u16string& key, const std::u16string& spelling) {
  if (m_spellings.size() >= kMaxSpellingFiles && !m_spellings.count(key)) m_spellings.clear();
  auto& spellings = m_spellings[key];
  auto it = spellings.find(spelling);
  // A spelling not remembered may still have pages in the kernel.
  const bool keep = it != spellings.end() && !it->second;
  spellings[spelling] = false;
  return keep;
}

// Unknown handles give false.
bool CMountPathOps::KeepCache(uint64_t fh) const {
  auto it = m_opens.find(fh);
  return it != m_opens.end() && it->second.keepCache;
}

// A null time leaves that time alone, and both times are converted before anything changes, so a
// bad one fails with nothing done. With an open node, the times go through its handle, which is
// reopened for writing if needed. Otherwise they are set by name, with the read-only bit cleared
// around the change.
int CMountPathOps::Utimens(const std::string& path, const int64_t* atime, const int64_t* mtime, uint64_t fh) {
  if (int rc = Changeable()) return rc;
  FILETIME a, w;
  if ((atime && !QxUnixToLocalFileTime(*atime, &a)) || (mtime && !QxUnixToLocalFileTime(*mtime, &w))) return -EINVAL;
  SNode* n = fh ? NodeOf(fh) : nullptr;
  std::u16string p;
  if (!n) {
    if (int rc = Resolve(path, &p)) return rc;
    auto it = m_nodes.find(Key(p));
    if (it != m_nodes.end()) n = it->second.get();
  }
  if (n) {
    // The open handle writes its entry back at close: the times go there.
    if (!n->writable)
      if (int rc = ReopenHandle(n, true)) return rc;
    if (!m_pFs->SetFileTime(n->handle, nullptr, atime ? &a : nullptr, mtime ? &w : nullptr)) return -LastErrno();
    n->unflushed = true;
    return 0;
  }
  SMountStat st;
  if (int rc = Lookup(p, &st, nullptr)) return rc;
  if (p == u"\\") return 0;  // the root has no entry
  DWORD attr = m_pFs->GetFileAttributes(p.c_str());
  if (st.readOnly) m_pFs->SetFileAttributes(p.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
  bool ok = m_pFs->SetFileTimeByName(p.c_str(), nullptr, atime ? &a : nullptr, mtime ? &w : nullptr);
  int e = ok ? 0 : LastErrno();
  // Puts back the attributes read before the change, without the directory bit.
  if (st.readOnly) m_pFs->SetFileAttributes(p.c_str(), attr & ~FILE_ATTRIBUTE_DIRECTORY);
  return -e;
}

// Only the owner's write bit counts: 0444 makes the file read-only, and 0644 clears that. Folders
// accept any mode and keep their attributes.
int CMountPathOps::Chmod(const std::string& path, uint32_t mode) {
  if (int rc = Changeable()) return rc;
  std::u16string p;
  if (int rc = Resolve(path, &p)) return rc;
  SMountStat st;
  if (int rc = Lookup(p, &st, nullptr)) return rc;
  if (st.directory) return 0;  // folders keep their attributes
  const bool readOnly = !(mode & 0200);
  auto it = m_nodes.find(Key(p));
  if (it != m_nodes.end()) {
    SNode* n = it->second.get();
    if (readOnly) {
      // Set once the open file's entry is written for the last time.
      n->readOnlyAtClose = true;
      n->changed = true;
      return 0;
    }
    n->readOnlyAtClose = false;
    // There is nothing to clear when the entry is not read-only.
    if (!st.readOnly) return 0;
    // Cleared with the handle closed, so that its copy of the entry does
    // not bring the bit back.
    m_pFs->CloseHandle(n->handle);
    n->handle = QX_INVALID_HANDLE;
    DWORD a = m_pFs->GetFileAttributes(p.c_str());
    bool ok = a != INVALID_FILE_ATTRIBUTES &&
              m_pFs->SetFileAttributes(p.c_str(), (a & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
                                                      ? (a & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
                                                      : FILE_ATTRIBUTE_NORMAL);
    int e = ok ? 0 : LastErrno();
    // The handle comes back with its old access, whether or not SetFileAttributes succeeded.
    ReopenHandle(n, n->writable);
    return -e;
  }
  if (readOnly == st.readOnly) return 0;
  DWORD a = m_pFs->GetFileAttributes(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return -LastErrno();
  // The directory bit is dropped before setting, and an empty set becomes FILE_ATTRIBUTE_NORMAL.
  a &= ~FILE_ATTRIBUTE_DIRECTORY;
  a = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~FILE_ATTRIBUTE_READONLY);
  return m_pFs->SetFileAttributes(p.c_str(), a ? a : FILE_ATTRIBUTE_NORMAL) ? 0 : -LastErrno();
}

// Counts in allocation units, or in 512-byte units when the engine gives none. Example: 1 GiB in
// total with 4096-byte units gives 262144 blocks. A negative free space counts as none.
int CMountPathOps::Statfs(SMountSpace* out) {
  out->blockSize = m_pFs->AllocationUnit();
  if (!out->blockSize) out->blockSize = 512;
  out->blocks = m_pFs->GetTotalSpace() / out->blockSize;
  int64_t free = m_pFs->GetFreeSpace();
  out->freeBlocks = free > 0 ? uint64_t(free) / out->blockSize : 0;
  return 0;
}
