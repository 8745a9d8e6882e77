// Serves a medium through libfuse in one of two shapes. In the first, its files are served and
// every request is passed to CMountPathOps. In the second, a one-file root exposes the raw volume
// through CRawImageOps. Each shape has its own zeroed fuse_operations table of free functions, and
// these find their ops object again through the fuse context's private data, which InitCommon
// hands back to libfuse. MountFiles or MountRaw creates and mounts the session, Serve runs the
// request loop until unmount or a signal, and the destructor tears down whatever is left.
// QxDaemonStart and QxDaemonReady let the process fork into the background while the foreground
// parent waits over a pipe for the child's one-byte verdict.
#define FUSE_USE_VERSION 35
#include "mount/FuseMount.h"

#include <fuse.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "mount/MountPathOps.h"
#include "mount/RawImageOps.h"

// The process environment, handed to posix_spawn so that fusermount3 runs with the same variables.
extern char** environ;

namespace {

// Large requests both ways, and the kernel's page cache (the medium changes
// only through this mount while the medium lock is held).
constexpr unsigned kMaxIo = 1u << 20;
// The only entry in the raw mount's root, reached as "/volume.img".
constexpr const char* kRawName = "volume.img";

// The write end of the pipe to the waiting parent, set only in the forked child by QxDaemonStart.
// A value of -1 means no parent waits, which makes QxDaemonReady a no-op.
int g_daemonPipe = -1;

// Builds a full struct stat from the engine's attributes; the mounting user owns everything since
// FAT keeps no owners. Blocks are counted in 512-byte units rounded up: a 1000-byte file gives
// (1000 + 511) / 512 = 2.
void ToStat(const SMountStat& s, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  // A directory is always 0755; a file's write bits come only from the read-only flag (0444 or
  // 0644).
  st->st_mode = s.directory ? (S_IFDIR | 0755) : (S_IFREG | (s.readOnly ? 0444 : 0644));
  st->st_nlink = s.directory ? 2 : 1;
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_size = off_t(s.size);
  st->st_blksize = kMaxIo;
  st->st_blocks = blkcnt_t((s.size + 511) / 512);
  st->st_mtim.tv_sec = s.mtime;
  st->st_atim.tv_sec = s.atime;
  st->st_ctim.tv_sec = s.mtime;
}

// Shared by both tables. What init returns becomes the context's private data for every later
// call, so handing back the pointer given to fuse_new keeps Ops() and Raw() working.
void* InitCommon(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  conn->max_write = kMaxIo;
  conn->max_read = kMaxIo;
  conn->max_readahead = kMaxIo;
  // Each open says whether the kernel keeps its pages (keep_cache).
  cfg->kernel_cache = 0;
  cfg->attr_timeout = 1;
  cfg->entry_timeout = 1;
  // Names are matched without regard to case: a remembered "not there" for
  // one spelling would hide a file made under another.
  cfg->negative_timeout = 0;
  // An unlinked open file: libfuse renames it to .fuse_hidden* while the
  // kernel knows it open under that spelling (fstat keeps working);
  // CMountPathOps keeps it when it is open under another (HideOpen).
  return fuse_get_context()->private_data;
}

// ---- the medium's files ------------------------------------------------------

CMountPathOps* Ops() { return static_cast<CMountPathOps*>(fuse_get_context()->private_data); }

void* FsInit(struct fuse_conn_info* conn, struct fuse_config* cfg) { return InitCommon(conn, cfg); }

// With an open file libfuse passes fi, and the handle answers even after its name is gone; without
// one the path is looked up.
int FsGetattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  SMountStat s;
  int rc = fi ? Ops()->GetAttrOpen(fi->fh, &s) : Ops()->GetAttr(path, &s);
  if (rc == 0) ToStat(s, st);
  return rc;
}

// The offset is ignored and every entry is filled with offset 0, so the whole listing goes in one
// pass. A nonzero return from fill means the buffer is full, and the loop stops there.
int FsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags) {
  std::vector<SMountEntry> entries;
  int rc = Ops()->ReadDir(path, &entries);
  if (rc) return rc;
  fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
  fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
  for (const auto& e : entries) {
    struct stat st;
    ToStat(e.stat, &st);
    if (fill(buf, e.name.c_str(), &st, 0, fuse_fill_dir_flags(0))) break;
  }
  return 0;
}

// keep_cache tells the kernel whether its cached pages for this file may still be used;
// CMountPathOps decides this per open.
int FsOpen(const char* path, struct fuse_file_info* fi) {
  uint64_t fh = 0;
  int rc = Ops()->Open(path, fi->flags, &fh);
  if (rc == 0) {
    fi->fh = fh;
    fi->keep_cache = Ops()->KeepCache(fh);
  }
  return rc;
}

int FsCreate(const char* path, mode_t mode, struct fuse_file_info* fi) {
  uint64_t fh = 0;
  int rc = Ops()->Create(path, mode, fi->flags, &fh);
  if (rc == 0) {
    fi->fh = fh;
    fi->keep_cache = Ops()->KeepCache(fh);
  }
  return rc;
}

// Requests are bounded by the kMaxIo limits set in InitCommon, so the narrowing cast keeps the
// size whole.
int FsRead(const char*, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  return Ops()->Read(fi->fh, buf, uint32_t(size), uint64_t(off));
}

int FsWrite(const char*, const char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  return Ops()->Write(fi->fh, buf, uint32_t(size), uint64_t(off));
}

int FsFsync(const char*, int, struct fuse_file_info* fi) { return Ops()->Fsync(fi->fh); }
int FsRelease(const char*, struct fuse_file_info* fi) { return Ops()->Release(fi->fh); }

// For ftruncate, fi is set and the path may be null; the handle then identifies the file and the
// empty path goes unused. A negative size is refused here because the ops take it unsigned.
int FsTruncate(const char* path, off_t size, struct fuse_file_info* fi) {
  if (size < 0) return -EINVAL;
  return Ops()->Truncate(path ? path : "", uint64_t(size), fi ? fi->fh : 0);
}

int FsMkdir(const char* path, mode_t) { return Ops()->Mkdir(path); }
int FsRmdir(const char* path) { return Ops()->Rmdir(path); }
int FsUnlink(const char* path) { return Ops()->Unlink(path); }

// Only RENAME_NOREPLACE is understood; any other flag, such as RENAME_EXCHANGE, is refused.
int FsRename(const char* from, const char* to, unsigned int flags) {
  if (flags & ~unsigned(RENAME_NOREPLACE)) return -EINVAL;  // no exchange on FAT
  return Ops()->Rename(from, to, (flags & RENAME_NOREPLACE) != 0);
}

// Each slot ends as null (leave that time alone) or as a pointer to whole seconds. A null tv or
// UTIME_NOW takes the current time, UTIME_OMIT leaves the slot null, and any other value keeps
// tv_sec and drops the nanoseconds.
int FsUtimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  int64_t t[2];
  const int64_t* p[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (!tv || tv[i].tv_nsec == UTIME_NOW) {
      t[i] = time(nullptr);
      p[i] = &t[i];
    } else if (tv[i].tv_nsec != UTIME_OMIT) {
      t[i] = tv[i].tv_sec;
      p[i] = &t[i];
    }
  }
  return Ops()->Utimens(path ? path : "", p[0], p[1], fi ? fi->fh : 0);
}

int FsChmod(const char* path, mode_t mode, struct fuse_file_info*) { return Ops()->Chmod(path, mode); }

// FAT has no owners: accepted and ignored, so that copies as root work.
int FsChown(const char*, uid_t, gid_t, struct fuse_file_info*) { return 0; }

// Free blocks double as available blocks, so unprivileged writers see all the free space.
int FsStatfs(const char*, struct statvfs* out) {
  SMountSpace s;
  int rc = Ops()->Statfs(&s);
  if (rc) return rc;
  std::memset(out, 0, sizeof *out);
  out->f_bsize = s.blockSize;
  out->f_frsize = s.blockSize;
  out->f_blocks = s.blocks;
  out->f_bfree = s.freeBlocks;
  out->f_bavail = s.freeBlocks;
  out->f_namemax = 255;
  return 0;
}

// Operations left unset stay null after the memset, and libfuse answers them with ENOSYS.
struct fuse_operations FileOperations() {
  struct fuse_operations o;
  std::memset(&o, 0, sizeof o);
  o.init = FsInit;
  o.getattr = FsGetattr;
  o.readdir = FsReaddir;
  o.open = FsOpen;
  o.create = FsCreate;
  o.read = FsRead;
  o.write = FsWrite;
  o.fsync = FsFsync;
  o.release = FsRelease;
  o.truncate = FsTruncate;
  o.mkdir = FsMkdir;
  o.rmdir = FsRmdir;
  o.unlink = FsUnlink;
  o.rename = FsRename;
  o.utimens = FsUtimens;
  o.chmod = FsChmod;
  o.chown = FsChown;
  o.statfs = FsStatfs;
  return o;
}

// ---- the raw volume --------------------------------------------------------------

CRawImageOps* Raw() { return static_cast<CRawImageOps*>(fuse_get_context()->private_data); }

// Matches the image name at the root only, and case-sensitively; null or "/" fails.
bool IsImage(const char* path) { return path && path[0] == '/' && std::strcmp(path + 1, kRawName) == 0; }

void* RawInit(struct fuse_conn_info* conn, struct fuse_config* cfg) { return InitCommon(conn, cfg); }

// The root directory and the image are the only names; everything else is ENOENT.
int RawGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  st->st_uid = getuid();
  st->st_gid = getgid();
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (!IsImage(path)) return -ENOENT;
  st->st_mode = S_IFREG | (Raw()->ReadOnly() ? 0400 : 0600);
  st->st_nlink = 1;
  st->st_size = off_t(Raw()->Size());
  st->st_blksize = kMaxIo;
  // Counted in whole 512-byte units, rounded down.
  st->st_blocks = blkcnt_t(Raw()->Size() / 512);
  return 0;
}

int RawReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
               enum fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
  fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
  fill(buf, kRawName, nullptr, 0, fuse_fill_dir_flags(0));
  return 0;
}

int RawOpen(const char* path, struct fuse_file_info* fi) {
  if (!IsImage(path)) return -ENOENT;
  // Any write access to a read-only image is refused at open, before a write can arrive.
  if ((fi->flags & O_ACCMODE) != O_RDONLY && Raw()->ReadOnly()) return -EROFS;
  // The image changes only through this mount, so its cached pages stay valid from one open to the
  // next.
  fi->keep_cache = 1;
  return 0;
}

int RawRead(const char*, char* buf, size_t size, off_t off, struct fuse_file_info*) {
  return Raw()->Read(buf, uint32_t(size), uint64_t(off));
}
int RawWrite(const char*, const char* buf, size_t size, off_t off, struct fuse_file_info*) {
  return Raw()->Write(buf, uint32_t(size), uint64_t(off));
}
// Both fsync and the flush at each close push the image's pending writes out.
int RawFsync(const char*, int, struct fuse_file_info*) { return Raw()->Flush(); }
int RawFlush(const char*, struct fuse_file_info*) { return Raw()->Flush(); }
// The image cannot change size. A truncate to its current size succeeds and does nothing; any
// other size gives EPERM, so a truncate to zero fails unless the image is empty.
int RawTruncate(const char* path, off_t size, struct fuse_file_info*) {
  if (!IsImage(path)) return -ENOENT;
  if (Raw()->ReadOnly()) return -EROFS;
  return uint64_t(size) == Raw()->Size() ? 0 : -EPERM;  // the volume's size is the container's
}

struct fuse_operations RawOperations() {
  struct fuse_operations o;
  std::memset(&o, 0, sizeof o);
  o.init = RawInit;
  o.getattr = RawGetattr;
  o.readdir = RawReaddir;
  o.open = RawOpen;
  o.read = RawRead;
  o.write = RawWrite;
  o.fsync = RawFsync;
  o.flush = RawFlush;
  o.truncate = RawTruncate;
  return o;
}

// ---- sessions ----------------------------------------------------------------------

std::string OptionText(const SFuseOptions& o) {
  // Example: fsName "a,b" becomes "a\,b".
  std::string fsName;
  // Commas and backslashes would split or escape the option list.
  for (char c : o.fsName) {
    if (c == ',' || c == '\\') fsName += '\\';
    fsName += c;
  }
  // default_permissions makes the kernel check the mode bits that getattr reports, and max_read
  // matches the limit given in init.
  std::string s = "fsname=" + fsName + ",subtype=qvf,default_permissions,max_read=" + std::to_string(kMaxIo);
  if (o.readOnly) s += ",ro";
  return s;
}

}  // namespace

// Parses "qvf -o <options>" into a new session and mounts it at o.dir. Results come back through
// out and mounted only, and the returned pointer is null on every path, so callers test *out. A
// session that cannot mount is destroyed before returning.
static std::unique_ptr<CFuseMount> MountWith(const struct fuse_operations& ops, void* data, const SFuseOptions& o,
                                             std::string* error, struct fuse** out, bool* mounted) {
  std::string opts = OptionText(o);
  const char* argv[] = {"qvf", "-o", opts.c_str()};
  struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  struct fuse* f = fuse_new(&args, &ops, sizeof ops, data);
  fuse_opt_free_args(&args);
  if (!f) {
    *error = "the FUSE session could not be set up";
    return nullptr;
  }
  // When /dev/fuse can be opened, the failure is put down to the folder instead.
  if (fuse_mount(f, o.dir.c_str()) != 0) {
    fuse_destroy(f);
    *error = access("/dev/fuse", R_OK | W_OK) != 0 ? "FUSE is not usable here (/dev/fuse cannot be opened)"
                                                     : "the folder cannot be mounted (is it in use or not empty?)";
    return nullptr;
  }
  *out = f;
  *mounted = true;
  return nullptr;
}

std::unique_ptr<CFuseMount> CFuseMount::MountFiles(CMountPathOps* ops, const SFuseOptions& o, std::string* error) {
  // The table is built once, on the first call, and shared by every later file mount.
  static const struct fuse_operations table = FileOperations();
  std::unique_ptr<CFuseMount> m(new CFuseMount());
  m->m_dir = o.dir;
  MountWith(table, ops, o, error, &m->m_pFuse, &m->m_bMounted);
  // On failure, MountWith has set the error and the half-built object is dropped; its destructor
  // finds no session.
  if (!m->m_pFuse) return nullptr;
  return m;
}

std::unique_ptr<CFuseMount> CFuseMount::MountRaw(CRawImageOps* raw, const SFuseOptions& o, std::string* error) {
  static const struct fuse_operations table = RawOperations();
  std::unique_ptr<CFuseMount> m(new CFuseMount());
  m->m_dir = o.dir;
  MountWith(table, raw, o, error, &m->m_pFuse, &m->m_bMounted);
  if (!m->m_pFuse) return nullptr;
  return m;
}

// Unmounts only if Serve has not already done so, then frees the session.
CFuseMount::~CFuseMount() {
  if (!m_pFuse) return;
  if (m_bMounted) fuse_unmount(m_pFuse);
  fuse_destroy(m_pFuse);
}

// Blocks in fuse_loop until the file system is unmounted or, when signals is set, until SIGINT,
// SIGTERM or SIGHUP arrives. Returns 0 on a clean end and 1 on any failure, including failing to
// install the handlers.
int CFuseMount::Serve(bool signals) {
  struct fuse_session* se = fuse_get_session(m_pFuse);
  if (signals) {
    // libfuse installs its handlers only over the default ones; the tool's
    // own Ctrl+C handler gives way to them for the mount's lifetime.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
    if (fuse_set_signal_handlers(se) != 0) return 1;
  }
  int rc = fuse_loop(m_pFuse);
  if (signals) fuse_remove_signal_handlers(se);
  // Unmounting here and clearing m_bMounted keeps the destructor from unmounting a second time.
  fuse_unmount(m_pFuse);
  m_bMounted = false;
  return rc < 0 ? 1 : 0;
}

// Tries "fusermount3 -u -q" first and counts success only on exit status 0; waitpid is retried
// while a signal interrupts it. For root, the fallback's MNT_DETACH detaches the mount even while
// it is busy.
bool QxFuseUnmount(const std::string& dir) {
  std::string tool = QxFindProgram("fusermount3");
  bool ok = false;
  if (!tool.empty()) {
    const char* argv[] = {tool.c_str(), "-u", "-q", dir.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  // Without fusermount3 the superuser unmounts directly.
  if (!ok && geteuid() == 0) ok = umount2(dir.c_str(), MNT_DETACH) == 0;
  return ok;
}

// Returns true only in the child and false only when the pipe or fork fails; the parent never
// returns. The parent exits with the byte the child sends through QxDaemonReady, or with 1 when
// the pipe closes without one.
bool QxDaemonStart(std::string* error) {
  int fds[2];
  if (pipe(fds) != 0) {
    *error = std::string("cannot start in the background: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("cannot start in the background: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid > 0) {
    // The parent: the child's verdict is the exit status; nothing of the
    // session is closed here (the child holds it).
    close(fds[1]);
    unsigned char status = 1;
    ssize_t n;
    while ((n = read(fds[0], &status, 1)) < 0 && errno == EINTR) {
    }
    // _exit skips atexit handlers and stream flushes, leaving all of that to the child.
    _exit(n == 1 ? status : 1);
  }
  close(fds[0]);
  // Close-on-exec keeps spawned programs such as fusermount3 from holding the write end, which
  // would keep the parent waiting after the child is gone.
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  g_daemonPipe = fds[1];
  // A new session detaches the child from the parent's controlling terminal, so signals from that
  // terminal no longer reach it.
  setsid();
  return true;
}

// Sends status to the waiting parent once; later calls find the pipe closed and do nothing. Only
// on success are stdin, stdout and stderr moved to /dev/null and the working directory moved to
// the root; a failing child keeps its streams.
void QxDaemonReady(int status) {
  if (g_daemonPipe < 0) return;
  if (status == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // Descriptors 0 to 2 now refer to /dev/null, so the spare descriptor is closed unless it is
      // one of them.
      if (null > 2) close(null);
    }
    if (chdir("/") != 0) {
    }
  }
  // The parent exits with this byte, so only the low 8 bits of status count.
  unsigned char b = static_cast<unsigned char>(status);
  ssize_t n;
  while ((n = write(g_daemonPipe, &b, 1)) < 0 && errno == EINTR) {
  }
  close(g_daemonPipe);
  g_daemonPipe = -1;
}
