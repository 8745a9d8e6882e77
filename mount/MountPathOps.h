// The medium's files as a POSIX folder tree, without FUSE: every operation a
// mount serves (lookup, listing, open, read, write, create, mkdir, rmdir,
// unlink, rename, truncate, times, the read-only bit, fsync, statfs) as a
// call on paths in the POSIX form "/dir/name" (UTF-8), answered with 0 or a
// byte count, or a negative errno. The FUSE callbacks (FuseMount_posix.cpp)
// only forward to it; tests and fuzzers drive it directly.
//
// Rules it keeps (docs/formats.md, "qvf mount"):
// - Names are looked up as the FAT engine does, without regard to case; a
//   new name is checked against FAT's rules (EINVAL, ENAMETOOLONG) before the
//   engine sees it. Names on the medium that a POSIX folder cannot hold
//   (empty, ".", "..", "/", "\", ":" or control characters) are left out of
//   listings and cannot be reached, as extraction leaves them out; the audit
//   log in the root is neither listed nor reachable.
// - Files are at most 4 GiB - 1 bytes (EFBIG beyond).
// - A session that cannot change the medium answers EROFS to every change.
// - Every open of one file shares one engine handle, so that two writers
//   never hold two copies of its directory entry; a renamed open file keeps
//   working under its new name. An open file that is unlinked or renamed
//   over keeps its data for its opens until the last one closes, as POSIX
//   has it (HideOpen).
// - One file reached under two spellings ("a.txt", "A.TXT") is two files to
//   the kernel, each with its own page cache: an open through a spelling
//   keeps the kernel's cache only while no other spelling changed the file
//   since that spelling's last open (KeepCache).
// - Flushes: writes go to the engine without a flush each; what was written
//   reaches the medium (data, chain, then the entry, in the engine's order)
//   at fsync, at the last close of the file, and at least once a second
//   while writes go on. A cut between flushes leaves a sound volume holding
//   the file as it was at the last flush.
// - Audit: a file created or written is recorded as a copy-in when its last
//   open is closed; an open for reading is recorded as a copy-out, once per
//   open; mkdir, rmdir, unlink and rename as the qvf commands record them.
// - Times: the medium holds local time; it is converted with the time zone
//   of the process (TZ, else /etc/localtime).
//
// One thread at a time (the engine's rule): the FUSE loop is single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/IFilesystem.h"

struct SMountStat {
  bool directory = false;
  bool readOnly = false;    // FAT read-only attribute
  uint64_t size = 0;
  int64_t mtime = 0;        // seconds since 1970 (UTC)
  int64_t atime = 0;
  int64_t ctime = 0;
};

struct SMountSpace {
  uint32_t blockSize = 512;  // the cluster
  uint64_t blocks = 0;
  uint64_t freeBlocks = 0;
};

struct SMountEntry {
  std::string name;          // UTF-8
  SMountStat stat;
};

// Where the audit records go: (action, first name, second name) as
// CVolume::Record takes them.
typedef std::function<void(int32_t, const std::u16string&, const std::u16string&)> FMountRecorder;

class CMountPathOps {
 public:
  // fs: the mounted engine (not owned). readOnly: every change is EROFS.
  // hostDir: the mount point as the audit log names host paths.
  CMountPathOps(IFilesystem* fs, bool readOnly, const std::string& hostDir, FMountRecorder recorder);
  ~CMountPathOps();
  CMountPathOps(const CMountPathOps&) = delete;
  CMountPathOps& operator=(const CMountPathOps&) = delete;

  int GetAttr(const std::string& path, SMountStat* st);
  int GetAttrOpen(uint64_t fh, SMountStat* st);
  int ReadDir(const std::string& path, std::vector<SMountEntry>* out);
  // flags: O_ACCMODE, O_TRUNC (O_CREAT is Create's).
  int Open(const std::string& path, int flags, uint64_t* fh);
  // mode: POSIX permission bits; a new file without any write bit gets the
  // read-only attribute when it is closed.
  int Create(const std::string& path, uint32_t mode, int flags, uint64_t* fh);
  int Read(uint64_t fh, void* buffer, uint32_t size, uint64_t offset);
  int Write(uint64_t fh, const void* buffer, uint32_t size, uint64_t offset);
  int Fsync(uint64_t fh);
  int Release(uint64_t fh);
  // fh 0: by path.
  int Truncate(const std::string& path, uint64_t size, uint64_t fh);
  int Mkdir(const std::string& path);
  int Rmdir(const std::string& path);
  int Unlink(const std::string& path);
  // noReplace: RENAME_NOREPLACE.
  int Rename(const std::string& from, const std::string& to, bool noReplace);
  // Seconds since 1970 (UTC); a null pointer leaves that time.
  int Utimens(const std::string& path, const int64_t* atime, const int64_t* mtime, uint64_t fh);
  // Only the owner's write bit counts: without it the read-only attribute.
  int Chmod(const std::string& path, uint32_t mode);
  int Statfs(SMountSpace* out);
  // Whether the kernel may keep the pages it holds for the spelling the
  // open came through (FOPEN_KEEP_CACHE); false when it must read again.
  bool KeepCache(uint64_t fh) const;
  // Closes what is still open (recording what it must); for the unmount.
  void CloseAll();

  size_t OpenFiles() const { return m_opens.size(); }

 private:
  struct SNode {
    std::u16string path;       // engine form "\dir\name", the case first opened
    QXHANDLE handle = QX_INVALID_HANDLE;
    bool writable = false;     // the handle was opened for writing
    int refs = 0;
    bool changed = false;      // written, truncated or created: a copy-in at the last close
    bool unflushed = false;    // changed since the last flush
    bool readOnlyAtClose = false;
    bool unlinked = false;     // under a hidden name until the last close
  };
  struct SOpen {
    std::u16string key;
    bool write = false;
    std::u16string spelling;   // the path as the open named it
    bool keepCache = true;
  };

  // Path checks: 0 and the engine form, or -errno.
  int Resolve(const std::string& path, std::u16string* out) const;
  int CheckNewName(const std::u16string& enginePath) const;
  int Lookup(const std::u16string& enginePath, SMountStat* st, std::u16string* actualName);
  int Changeable() const;
  std::u16string Key(const std::u16string& enginePath) const;
  SNode* NodeOf(uint64_t fh);
  int OpenNode(const std::u16string& enginePath, bool write, bool create, bool truncate, uint64_t* fh);
  int ReopenHandle(SNode* n, bool write);
  // Brings everything the engine holds for the volume onto the medium (the
  // node names the file the flush goes through).
  int FlushVolume(SNode* n);
  // Moves an open file's entry to a new name its handle follows.
  int MoveOpen(SNode* n, const std::u16string& to, bool unlinked);
  int HideOpen(SNode* n);
  SNode* OpenNodeAt(const std::u16string& enginePath);
  // A change through one spelling makes every other spelling's pages stale;
  // a name that goes away takes its spellings (and those below it) along.
  void NoteChange(const std::u16string& key, const std::u16string& spelling);
  void ForgetSpellings(const std::u16string& key);
  bool TakeKeepCache(const std::u16string& key, const std::u16string& spelling);
  void Record(int32_t action, const std::u16string& first, const std::u16string& second);
  std::u16string HostPath(const std::u16string& enginePath) const;
  int LastErrno() const;

  IFilesystem* m_pFs;
  bool m_bReadOnly;
  std::u16string m_strHostDir;
  FMountRecorder m_recorder;
  std::map<std::u16string, std::unique_ptr<SNode>> m_nodes;  // by folded path
  std::map<uint64_t, SOpen> m_opens;
  uint64_t m_nNextFh = 1;
  uint64_t m_nLastFlushMs = 0;  // QxTickMs() of the last flush
  uint64_t m_nNextHidden = 1;
  // By folded path: the spellings opened since the file last changed, and
  // whether a change through another one made their pages stale.
  std::map<std::u16string, std::map<std::u16string, bool>> m_spellings;
};

// Win32 error code (the engine's last error) to errno.
int QxErrnoFromWin32(uint32_t err);
// Unix seconds to the engine's local FILETIME and back, in the process's
// time zone.
bool QxUnixToLocalFileTime(int64_t seconds, FILETIME* local);
int64_t QxLocalFileTimeToUnix(const FILETIME& local);
