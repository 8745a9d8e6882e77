// The kernel side of `qvf mount`: libfuse3 serving a CMountPathOps (the
// medium's files) or a CRawImageOps (the decrypted volume as volume.img) at
// a folder. The callbacks only translate between FUSE and those classes.
// Linux only (FuseMount_posix.cpp); the Windows program has no mount.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMountPathOps;
class CRawImageOps;

struct SFuseOptions {
  std::string dir;       // the mount point
  bool readOnly = false; // mounted "ro": every change is EROFS before it reaches us
  std::string fsName;    // what mount(8) and df show as the source
};

class CFuseMount {
 public:
  // Mounts at o.dir; null with *error set when the kernel refuses.
  static std::unique_ptr<CFuseMount> MountFiles(CMountPathOps* ops, const SFuseOptions& o, std::string* error);
  static std::unique_ptr<CFuseMount> MountRaw(CRawImageOps* raw, const SFuseOptions& o, std::string* error);
  // Unmounts (when still mounted) and frees the session.
  ~CFuseMount();

  // Serves requests in this thread, one at a time, until the folder is
  // unmounted (fusermount3 -u) or, with signals, Ctrl+C, SIGTERM or SIGHUP
  // arrive. 0 for a clean end.
  int Serve(bool signals);
  const std::string& Dir() const { return m_dir; }

 private:
  CFuseMount() = default;
  struct fuse* m_pFuse = nullptr;
  std::string m_dir;
  bool m_bMounted = false;
};

// Unmounts a FUSE folder from outside its serving thread (fusermount3 -u).
bool QxFuseUnmount(const std::string& dir);

// Background run with a report: QxDaemonStart forks; the parent waits until
// the child calls QxDaemonReady and exits with the status given (or 1 when
// the child ends first). In the child it returns true; the child keeps
// stderr until it is ready, so that a failure is still shown. False (with
// *error) when the fork fails.
bool QxDaemonStart(std::string* error);
// status 0: running (stdio to /dev/null, own session); else the parent's
// exit status.
void QxDaemonReady(int status);

// Runs argv (its "{}" replaced by the path of volume.img) while the raw
// view is mounted on a private folder (mode 0700 under $TMPDIR or /tmp),
// then unmounts it. The program's exit status, or -1 with *error.
int QxRunOnRawView(CRawImageOps* raw, std::vector<std::string> argv, std::string* error);

// An NTFS volume at dir: the raw view on a private folder, ntfs-3g over its
// volume.img at dir. ready(0) once dir shows the volume (ready(1) after
// *error is set when it does not). Returns when ntfs-3g ends: dir unmounted
// by fusermount3 -u, or Ctrl+C, SIGTERM or SIGHUP here (which unmount it);
// then the raw view is unmounted too. 0 for a clean end.
int QxServeNtfs(CRawImageOps* raw, const std::string& dir, const std::function<void(int)>& ready,
                std::string* error);

// The program's path when it is on PATH, else empty.
std::string QxFindProgram(const std::string& name);
