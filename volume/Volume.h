// The one door into a medium. Every caller that reaches a medium's files or
// keys (the explorer window, the file-system factory, the qvf tool) comes
// through here:
//
//   SVolumeRequest req;
//   req.location = u"E:";                 // drive, folder or container file
//   req.prompt = &MyPasswordPrompt;       // asked as the lock-out rules allow
//   req.wantWrite = true;                 // refuse a medium that cannot be changed
//   std::unique_ptr<CVolume> vol;
//   SVolumeFailure why;
//   uint32_t status = CVolume::Open(req, &vol, &why);   // discover, lock, unlock, mount, bind the audit log
//   if (status != FS_STATUS_SUCCESS) ... why.reason tells what went wrong
//   vol->FileSystem()->CreateFile(...);
//   vol->Record(AUDIT_ACTION_COPY_IN, hostPath, mediumPath);
//   vol->Close();                         // flushes the audit log, unmounts, unlocks
//
// Key work without mounting (password change, recovery, info) opens the
// container only:
//
//   std::unique_ptr<CMediumContainer> c;
//   CMediumContainer::Open(req, &c, &why);   // discover and lock; no password asked
//   c->ChangePassword(prompt, readOnlyPassword);
//
// Locking. The first container file carries a byte-range lock (an OFD fcntl
// lock natively, LockFileEx on Windows) beyond its end: exclusive while the
// key blob may be written (the unlock, password changes) and for a writable
// session, shared for a read-only one. A second writer, or a writer while a
// reader works, is refused with EVolumeFailure::InUse before anything on the
// medium is touched; so is an unlock while another session works, since
// every password entered is counted on the medium (a reader that only looks
// at the container, as `qvf info` does before the password, may share).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/vlt/MediumStatus.h"
#include "volume/BlobFacts.h"

class IFilesystem;
class CFATFileSystem;
class CAuditLog;
class DVRemIO;
class CKeyAccess;

// Why an open failed, beyond the file-system status.
enum class EVolumeFailure {
  None,
  NotFound,          // no container at the location (neither series nor single file)
  NoSuchPath,        // the location itself does not exist
  CannotOpen,        // the container file cannot be opened (access denied, in use by the system)
  NotAContainer,     // no valid header
  OldVersion,        // header version older than 3
  InUse,             // another session holds the medium's lock
  CryptoUnavailable, // the crypto library could not be started
  Unlock,            // the unlock failed: see status and facts
  NotFat,            // unlocked, but the volume is no FAT volume (status 0x8009)
  ReadOnly,          // wantWrite, but the medium opened read-only: see readOnly
  Incomplete,        // wantWrite, but the medium is incomplete: see gap
};

// Why a session cannot change the medium.
enum class EReadOnlyReason {
  None,
  Requested,         // the caller asked for read-only (readOnly or openReadOnly)
  WriteProtected,    // the container file cannot be written (read-only attribute, media, host policy)
  ReadOnlyPassword,  // opened with the read-only password
  Incomplete,        // a part of the medium is missing: no write may reach it (see Gap())
};

// What an incomplete medium lacks: a numbered series with a missing file
// (the first absent number, while later ones are present), or a volume whose
// boot sector claims more than the container files hold. Such a medium opens
// read-only at most: a write would land in a part that is not there.
struct SMediumGap {
  std::u16string missingFile;  // full name of the first missing file of the series
  uint64_t claimedBytes = 0;   // volume size the boot sector gives, when it exceeds heldBytes
  uint64_t heldBytes = 0;      // volume bytes the container files hold
  bool Any() const { return !missingFile.empty() || claimedBytes > heldBytes; }
};

struct SVolumeRequest {
  // A drive ("E:", the window's form), a folder holding a container, or a
  // container file (DVRem.qvf, or dvrem000.qvf for its series).
  std::u16string location;
  // The window's drive form: location is a drive string and the container
  // sits at its root. Natively a drive string is taken as a folder.
  bool driveForm = false;
  // 2048 for a CD drive; 0 tries 512 and then, for a series, 2048.
  uint32_t sectorSize = 0;
  // The session makes no changes: no audit log is bound and the lock is
  // shared once the unlock is done. The container is still opened for
  // writing when it can be, so that wrong passwords are counted.
  bool readOnly = false;
  // Host write-protection policy: the session is read-only like readOnly.
  // The container files are still opened for writing when the host allows
  // it, for the wrong-password count; only files that cannot be written
  // (then nothing is counted) are opened read-only.
  bool openReadOnly = false;
  // The caller will change the medium: a read-only result is a failure
  // (EVolumeFailure::ReadOnly) instead of a read-only session.
  bool wantWrite = false;
  // When the container file cannot be opened for writing, open it read-only
  // instead (the window and read commands do; writers do not).
  bool fallBackToReadOnly = true;
  QxPasswordPrompt prompt;
  // Bind the audit log at open: keep it, recovering one cut off during an
  // append up to its last complete record; start one only where there is
  // none (never on a read-only session). Without it the log is bound at the first
  // Record.
  bool bindAudit = true;
  // Free leftovers of copies that were cut off (temporary files whose
  // original is still there) when the session is writable.
  bool sweepLeftovers = true;
};

struct SVolumeFailure {
  EVolumeFailure reason = EVolumeFailure::None;
  uint32_t lastError = 0;     // host error behind CannotOpen / InUse
  SBlobFacts facts;           // what the key blob said (attempts, lock time, recovery)
  EReadOnlyReason readOnly = EReadOnlyReason::None;
  SMediumGap gap;             // Incomplete: what is missing
  // NotFat: the container's data size (the NTFS road mounts it by size); 0
  // for the one layout whose size is reported as unknown.
  uint64_t dataSize = 0;
};

// An opened and locked container; no password asked yet.
class CMediumContainer {
 public:
  ~CMediumContainer();
  CMediumContainer(const CMediumContainer&) = delete;
  CMediumContainer& operator=(const CMediumContainer&) = delete;

  // Finds the container at req.location, opens it (read-write, or read-only
  // on request or as a fall-back) and takes the lock exclusive. Status
  // FS_STATUS_SUCCESS or FS_STATUS_CONTAINER_OPEN_FAILED (why says more).
  static uint32_t Open(const SVolumeRequest& req, std::unique_ptr<CMediumContainer>* out, SVolumeFailure* why);

  DVRemIO* Device() { return m_pIo.get(); }
  bool IsReadOnly() const;                       // the files are open read-only
  const std::u16string& FirstFile() const { return m_strFirstFile; }
  SBlobFacts Facts();                            // the key blob without a password
  // What the medium lacks: a missing series file is known from the open, a
  // volume reaching past the files once Unlock has read the boot sector.
  const SMediumGap& Gap() const { return m_gap; }

  // Asks for the password and unwraps the data key into the sector layer.
  // keyOut (may be null) gets a copy of the data key; the caller zeroes it.
  // Each password is counted on the medium before it is tried, which needs
  // the medium alone: FS_STATUS_CONTAINER_OPEN_FAILED with
  // ERROR_LOCK_VIOLATION when another session shares it (no prompt).
  uint32_t Unlock(const QxPasswordPrompt& prompt, bool* readOnlyPassword, std::vector<uint8_t>* keyOut = nullptr);
  uint32_t ChangePassword(const QxPasswordPrompt& prompt, bool readOnlyPassword);
  // Recovery by challenge and response over this container's key blob.
  std::unique_ptr<CKeyAccess> Recovery(const QxPasswordPrompt& prompt);

  // Takes the lock down to shared (a read-only session) or back up.
  bool ShareLock();
  // Hands the sector layer (and with it the lock) to the caller.
  std::unique_ptr<DVRemIO> TakeDevice();

 private:
  CMediumContainer() = default;
  std::unique_ptr<DVRemIO> m_pIo;
  std::u16string m_strFirstFile;
  SMediumGap m_gap;
};

// A mounted medium: the FAT engine over the unlocked container, with the
// audit log bound to it.
class CVolume {
 public:
  ~CVolume();
  CVolume(const CVolume&) = delete;
  CVolume& operator=(const CVolume&) = delete;

  // Discover, lock, unlock, mount and bind the audit log in one step.
  static uint32_t Open(const SVolumeRequest& req, std::unique_ptr<CVolume>* out, SVolumeFailure* why);
  // Mount a container that Unlock already opened.
  // With keyOut the data key is copied out as well (the file-system factory);
  // it is zeroed on failure, except for a volume that is not FAT.
  static uint32_t Open(const SVolumeRequest& req, std::unique_ptr<CVolume>* out, SVolumeFailure* why,
                       std::vector<uint8_t>* keyOut);
  // Mount a container that Unlock already opened.
  static uint32_t Mount(std::unique_ptr<CMediumContainer> container, bool readOnlyPassword,
                        const SVolumeRequest& req, std::unique_ptr<CVolume>* out, SVolumeFailure* why);

  IFilesystem* FileSystem();
  CFATFileSystem* Fat() { return m_pFs.get(); }
  // Null on a read-only session or without bindAudit.
  CAuditLog* AuditLog() { return m_pAudit.get(); }
  bool IsReadOnly() const { return m_eReadOnly != EReadOnlyReason::None; }
  EReadOnlyReason ReadOnlyReason() const { return m_eReadOnly; }
  bool OpenedWithReadOnlyPassword() const { return m_bReadOnlyPassword; }
  const SBlobFacts& Facts() const { return m_facts; }
  // Reason Incomplete: what the medium lacks.
  const SMediumGap& Gap() const { return m_gap; }
  // The medium's sector layer itself (key blob, lock state). The engine may
  // see it through a layer that refuses writes; this is the container.
  DVRemIO* Container() { return m_pContainer; }
  // Leftovers of cut-off copies found at open: freed ones and kept ones
  // (a temporary copy whose original is missing is never removed).
  const std::vector<std::u16string>& LeftoversFreed() const { return m_vFreed; }
  const std::vector<std::u16string>& LeftoversKept() const { return m_vKept; }

  // Caches one audit record; the cache is written every 100 records, once
  // a second while records come (so a copy's flushes of the medium, at
  // least one a second, take them along) and at Close. False without a
  // bound log.
  bool Record(int32_t action, const std::u16string& first, const std::u16string& second);
  // Writes the cached records now.
  bool FlushAudit();

  // Flushes the audit log, unmounts and releases the lock. False when the
  // log or the volume could not be written.
  bool Close();

  // For the file-system factory: the engine leaves the session (it owns the
  // sector layer and with it the lock); the audit log is dropped unflushed.
  CFATFileSystem* ReleaseFileSystem();

 private:
  CVolume() = default;
  std::unique_ptr<CFATFileSystem> m_pFs;
  std::unique_ptr<CAuditLog> m_pAudit;
  EReadOnlyReason m_eReadOnly = EReadOnlyReason::None;
  bool m_bReadOnlyPassword = false;
  SBlobFacts m_facts;
  SMediumGap m_gap;
  DVRemIO* m_pContainer = nullptr;  // owned by the engine (directly or through its device)
  std::vector<std::u16string> m_vFreed, m_vKept;
  bool BindAudit();
  bool m_bAuditBound = false;
  uint64_t m_nAuditWrittenMs = 0;  // tick of the last write of the audit cache
};
