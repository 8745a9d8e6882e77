// mount and check --repair: the medium opened through the volume layer as for
// every other command (same lock, same password rules, same one-line
// errors), then handed to the mount layer (mount/): the FAT engine's files,
// the raw view, or ntfs-3g over the raw view for an NTFS volume.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "media/DVRemIO.h"
#include "mount/FuseMount.h"
#include "mount/MountPathOps.h"
#include "mount/RawImageOps.h"
#include "platform/Utf.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/MediumAccess.h"
#include "tools/RawRepair.h"
#include "volume/Volume.h"

namespace {

// Reads the first 512-byte sector and checks for "NTFS" padded to eight characters at byte offset
// 3. A failed read counts as not NTFS.
bool IsNtfs(DVRemIO* io) {
  uint8_t boot[512];
  uint64_t zero = 0;
  return io->ReadSectors(&zero, sizeof boot, boot) && std::memcmp(boot + 3, "NTFS    ", 8) == 0;
}

std::string Absolute(const std::string& p) {
  char buf[PATH_MAX];
  // realpath only succeeds for an existing path. On failure the path is returned unchanged, so the
  // FUSE fsName still gets a usable name.
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

std::string ReadOnlyText(EReadOnlyReason r) {
  switch (r) {
    case EReadOnlyReason::Requested: return "as asked (--read-only)";
    case EReadOnlyReason::WriteProtected: return "the medium is write-protected";
    case EReadOnlyReason::ReadOnlyPassword: return "opened with the read-only password";
    case EReadOnlyReason::Incomplete: return "the medium is incomplete";
    // EReadOnlyReason::None, or any reason not listed, gives an empty text.
    default: return "";
  }
}

// Opens and unlocks the container as the other commands do. QVF_EXIT_OK or
// the exit code after one line on stderr.
int Unlock(const std::string& medium, bool forWrite, std::unique_ptr<CMediumContainer>* c, bool* roPassword) {
  if (int rc = QvfOpenContainer(medium, forWrite, c)) return rc;
  CPasswordSource::SetPromptLabel("Password for " + medium);
  uint32_t status = (*c)->Unlock(&CPasswordSource::Callback, roPassword);
  if (status == FS_STATUS_SUCCESS) return QVF_EXIT_OK;
  SVolumeFailure why;
  // A container-open failure is reported as "in use" and any other status as an unlock failure, so
  // the message and exit code match what the other commands give.
  why.reason = status == FS_STATUS_CONTAINER_OPEN_FAILED ? EVolumeFailure::InUse : EVolumeFailure::Unlock;
  why.facts = (*c)->Facts();
  // The container is released before the message goes out, so a failed unlock leaves nothing open.
  c->reset();
  QvfFail(medium + ": " + QxDescribeFailure(status, why));
  return QvfExitForFailure(status, why);
}

// Background start (unless -f): the parent returns the child's verdict.
int StartBackground(bool foreground) {
  // Every path that follows a successful StartBackground calls QxDaemonReady exactly once, with
  // QVF_EXIT_FAILED or QVF_EXIT_OK, before it serves or returns.
  if (foreground) return QVF_EXIT_OK;
  std::string error;
  if (!QxDaemonStart(&error)) return QvfFail(error);
  return QVF_EXIT_OK;
}

int MountFiles(const SMountOptions& o, const std::string& dir, std::unique_ptr<CMediumContainer> c, bool roPassword) {
  SVolumeRequest req;
  req.readOnly = o.readOnly;
  std::unique_ptr<CVolume> vol;
  SVolumeFailure why;
  // Mount takes the container. On failure, the SVolumeFailure it fills decides both the one-line
  // message and the exit code.
  uint32_t status = CVolume::Mount(std::move(c), roPassword, req, &vol, &why);
  if (status != FS_STATUS_SUCCESS || !vol) {
    QvfFail(o.medium + ": " + QxDescribeFailure(status, why));
    return QvfExitForFailure(status, why);
  }
  const bool ro = vol->IsReadOnly();
  CVolume* v = vol.get();
  // Each file action the ops perform is recorded through the raw pointer v. This is sound because
  // vol outlives ops: it is only closed after ops.CloseAll().
  CMountPathOps ops(vol->FileSystem(), ro, dir,
                    [v](int32_t action, const std::u16string& a, const std::u16string& b) { v->Record(action, a, b); });
  // The read-only notice is printed only when read-only was not asked for, because it then came
  // from the medium or the password.
  if (ro && !o.readOnly) QxWriteErr("qvf: " + o.medium + ": mounted read-only: " + ReadOnlyText(vol->ReadOnlyReason()) + "\n");
  if (int rc = StartBackground(o.foreground)) return rc;
  SFuseOptions fo;
  fo.dir = dir;
  fo.readOnly = ro;
  fo.fsName = "qvf:" + Absolute(o.medium);
  std::string error;
  auto m = CFuseMount::MountFiles(&ops, fo, &error);
  if (!m) {
    // The volume is closed and the failure is passed to QxDaemonReady, so a waiting parent exits
    // with the same verdict.
    vol->Close();
    QvfFail(o.dir + ": " + error + "; nothing was mounted");
    QxDaemonReady(QVF_EXIT_FAILED);
    return QVF_EXIT_FAILED;
  }
  QxDaemonReady(QVF_EXIT_OK);
  // Serve blocks until the file system is unmounted. The FUSE session is then dropped before
  // handles and the volume are closed.
  int rc = m->Serve(true);
  m.reset();
  // What the kernel had still open is closed and recorded before the log
  // and the volume are written.
  ops.CloseAll();
  // A failed Close overrides the serve result, because the audit log or the volume may be
  // unwritten.
  if (!vol->Close()) return QvfFail(o.medium + ": the audit log or the volume could not be written");
  return rc ? QVF_EXIT_FAILED : QVF_EXIT_OK;
}

int MountRaw(const SMountOptions& o, const std::string& dir, std::unique_ptr<CMediumContainer> c, bool roPassword,
             bool ntfs) {
  DVRemIO* io = c->Device();
  EReadOnlyReason why = EReadOnlyReason::None;
  // The first matching reason wins: incomplete medium, then read-only password, then --read-only,
  // then write protection. For example, a write-protected medium opened with the read-only
  // password reports the password.
  if (c->Gap().Any()) why = EReadOnlyReason::Incomplete;
  else if (roPassword) why = EReadOnlyReason::ReadOnlyPassword;
  else if (o.readOnly) why = EReadOnlyReason::Requested;
  else if (c->IsReadOnly()) why = EReadOnlyReason::WriteProtected;
  const bool ro = why != EReadOnlyReason::None;
  if (ro) {
    // Nothing is written: other readers may come in.
    io->SetSectorsReadOnly(true);
    // When the container itself is not write-protected, its lock is relaxed to shared, since this
    // session will not write.
    if (!c->IsReadOnly()) c->ShareLock();
    if (!o.readOnly) QxWriteErr("qvf: " + o.medium + ": mounted read-only: " + ReadOnlyText(why) + "\n");
  }
  CRawImageOps raw(io, io->GetVolumeSize(), ro);
  if (int rc = StartBackground(o.foreground)) return rc;
  std::string error;
  int rc;
  if (ntfs) {
    // The ready callback lets QxServeNtfs report the mount result to QxDaemonReady itself. A
    // message is printed only when it returned an error text.
    rc = QxServeNtfs(&raw, dir, [](int status) { QxDaemonReady(status); }, &error);
    if (rc && !error.empty()) QvfFail(o.medium + ": " + error + "; nothing was mounted");
  } else {
    SFuseOptions fo;
    fo.dir = dir;
    fo.readOnly = ro;
    fo.fsName = "qvf-raw:" + Absolute(o.medium);
    auto m = CFuseMount::MountRaw(&raw, fo, &error);
    if (!m) {
      QvfFail(o.dir + ": " + error + "; nothing was mounted");
      QxDaemonReady(QVF_EXIT_FAILED);
      return QVF_EXIT_FAILED;
    }
    QxDaemonReady(QVF_EXIT_OK);
    rc = m->Serve(true);
  }
  // Flush writes what the raw view still buffers. Its failure makes the command fail even if
  // serving ended well. The container is closed after it.
  if (raw.Flush() != 0) return QvfFail(o.medium + ": the volume could not be written");
  c.reset();
  return rc ? QVF_EXIT_FAILED : QVF_EXIT_OK;
}

}  // namespace

int CmdMount(const SMountOptions& o) {
  struct stat st;
  // The mount point must already exist as a folder. It is checked before any password is asked.
  if (stat(o.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return QvfFail(o.dir + ": no such folder");
  const std::string dir = Absolute(o.dir);
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CMediumContainer> c;
  bool roPassword = false;
  if (int rc = Unlock(o.medium, false, &c, &roPassword)) return rc;
  // --raw forces the raw FUSE view (ntfs false). Without it, an NTFS boot sector selects ntfs-3g
  // over the raw view, and anything else goes through the FAT engine.
  if (o.raw || IsNtfs(c->Device())) return MountRaw(o, dir, std::move(c), roPassword, !o.raw);
  return MountFiles(o, dir, std::move(c), roPassword);
}

bool QvfRepairAvailable(std::string* why) {
  // Both fsck.fat and a read-write /dev/fuse are checked before the medium is opened, so a missing
  // piece fails with nothing changed.
  if (QxFindProgram("fsck.fat").empty()) {
    *why = "fsck.fat is not installed (package dosfstools); nothing was changed";
    return false;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    *why = "FUSE is not usable here (/dev/fuse cannot be opened); nothing was changed";
    return false;
  }
  return true;
}

int QvfRepairVolume(DVRemIO* device, std::string* error) {
  CRawImageOps raw(device, device->GetVolumeSize(), false);
  // The view is writable (false) so fsck.fat -a can repair. RepairThenMount reads the result as:
  // negative is an error, 0 means nothing repaired, 1 means repaired, and higher means not
  // repaired.
  return QxRunOnRawView(&raw, {QxFindProgram("fsck.fat"), "-a", "-w", "{}"}, error);
}
