#include "volume/Volume.h"

#include <chrono>
#include <thread>

#include "audit/AuditLog.h"
#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/KeyRecovery.h"
#include "crypto/vlt/MediumKeys.h"
#include "fat/FATFileSystem.h"
#include "media/DVRemIO.h"
#include "media/PartialCopySweep.h"
#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/SecureZero.h"
#include "volume/ContainerKeyHooks.h"
#include "volume/MediumLocator.h"

namespace {

// The audit cache is written at least this often while records come.
constexpr uint64_t kAuditWriteEveryMs = 1000;

// Data size of the one container layout that mounts only with its size
// reported as unknown.
constexpr uint64_t kUnknownSizeLayout = 0x1D200;

// Another session's unlock holds the lock exclusive for a moment; a newcomer
// waits this long for it before calling the medium in use.
constexpr int kLockWaitSteps = 40;
constexpr std::chrono::milliseconds kLockWaitStep(50);

bool IsAccessFailure(DWORD err) {
  return err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT || err == ERROR_SHARING_VIOLATION ||
         err == ERROR_LOCK_VIOLATION;
}

// One open attempt of the located container: every sector size that applies.
int TryOpen(const SContainerPlace& place, bool readOnly, uint32_t sectorSize, std::unique_ptr<DVRemIO>* out,
            DWORD* err) {
  int last = DVREM_OPEN_FAILED;
  const DWORD access = readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  for (uint32_t size : {512u, 2048u}) {
    uint32_t use = sectorSize ? sectorSize : size;
    auto io = std::make_unique<DVRemIO>();
    io->SetSectorSize(use);
    last = io->Open(place.driveForm, place.name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    *err = GetLastError();
    if (last == DVREM_OPEN_OK) {
      *out = std::move(io);
      return last;
    }
    // Only a series made for a CD drive has the longer prefix.
    if (sectorSize || !place.series) break;
  }
  return last;
}

// Takes the medium lock: exclusive when the files are writable, shared
// otherwise; a reader that finds other readers settles for shared.
bool TakeLock(DVRemIO* io, bool wantWrite, DWORD* err) {
  const bool exclusive = !io->IsReadOnly();
  for (int step = 0;; ++step) {
    if (io->LockMedium(exclusive)) return true;
    *err = GetLastError();
    if (!exclusive || !wantWrite) {
      if (io->LockMedium(false)) return true;
      *err = GetLastError();
    }
    if (step >= kLockWaitSteps) return false;
    std::this_thread::sleep_for(kLockWaitStep);
  }
}

// How far past the first missing number of a series later parts are looked
// for.
constexpr uint32_t kSeriesGapLookahead = 16;

// The first missing file of a series whose later parts are present; empty
// when the series ends where its files end.
std::u16string MissingSeriesPart(const SContainerPlace& place, size_t filesOpened) {
  if (!place.series) return std::u16string();
  for (uint32_t n = uint32_t(filesOpened) + 1; n <= uint32_t(filesOpened) + kSeriesGapLookahead; ++n)
    if (QxHostGetAttributes(DVRemIO::SeriesFileName(place.name, place.driveForm, n)) != INVALID_FILE_ATTRIBUTES)
      return DVRemIO::SeriesFileName(place.name, place.driveForm, uint32_t(filesOpened));
  return std::u16string();
}

// The volume size the boot sector claims (0 when it gives none).
uint64_t ClaimedVolumeBytes(DVRemIO* io) {
  uint8_t boot[512];
  uint64_t zero = 0;
  if (!io->ReadSectors(&zero, sizeof boot, boot)) return 0;
  const uint32_t bytesPerSector = LoadLE16(boot + 11);
  if (bytesPerSector < 512 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1))) return 0;
  uint32_t sectors = LoadLE16(boot + 19);
  if (!sectors) sectors = LoadLE32(boot + 32);
  return uint64_t(sectors) * bytesPerSector;
}

// The sector layer of an incomplete medium as the engine sees it: reads
// pass, every write is refused as to write-protected media.
class CIncompleteDevice : public ISectorDevice {
 public:
  explicit CIncompleteDevice(std::unique_ptr<DVRemIO> io) : m_pIo(std::move(io)) {}
  bool ReadSectors(const uint64_t* offset, uint32_t length, void* out) override {
    return m_pIo->ReadSectors(offset, length, out);
  }
  bool WriteSectors(const uint64_t*, uint32_t, const void*) override {
    SetLastError(ERROR_WRITE_PROTECT);
    return false;
  }
  uint64_t GetDataSize() override { return m_pIo->GetDataSize(); }
  bool IsReadOnly() override { return true; }
  bool Flush() override { return true; }
  void SetDefaultEncryptionMode(bool useDefault) override { m_pIo->SetDefaultEncryptionMode(useDefault); }

 private:
  std::unique_ptr<DVRemIO> m_pIo;
};

void QxVolumeLockViolation() { SetLastError(ERROR_LOCK_VIOLATION); }

void Fail(SVolumeFailure* why, EVolumeFailure reason, DWORD err = 0) {
  if (!why) return;
  why->reason = reason;
  why->lastError = err;
}

}  // namespace

// ---------------------------------------------------------------------------
// CMediumContainer

CMediumContainer::~CMediumContainer() = default;

uint32_t CMediumContainer::Open(const SVolumeRequest& req, std::unique_ptr<CMediumContainer>* out,
                                SVolumeFailure* why) {
  out->reset();
  if (why) *why = SVolumeFailure();
  if (c_loader_Init() != 1) {
    Fail(why, EVolumeFailure::CryptoUnavailable);
    return FS_STATUS_CONTAINER_OPEN_FAILED;
  }
  SContainerPlace place;
  EVolumeFailure located = EVolumeFailure::None;
  if (!QxLocateContainer(req.location, req.driveForm, &place, &located)) {
    Fail(why, located, GetLastError());
    return FS_STATUS_CONTAINER_OPEN_FAILED;
  }
  std::unique_ptr<DVRemIO> io;
  DWORD err = 0;
  bool writeProtected = false;
  int r = DVREM_OPEN_FAILED;
  // Even a session that will be read-only (by request or host policy) opens
  // the files for writing when it can: every password entered is counted on
  // the medium before it is tried, the one write such a session makes.
  r = TryOpen(place, false, req.sectorSize, &io, &err);
  if (r != DVREM_OPEN_OK && r != DVREM_OPEN_OLD_VERSION && IsAccessFailure(err) &&
      (req.openReadOnly || (req.fallBackToReadOnly && !req.wantWrite))) {
    writeProtected = true;
    r = TryOpen(place, true, req.sectorSize, &io, &err);
  }
  if (r != DVREM_OPEN_OK && r != DVREM_OPEN_OLD_VERSION && IsAccessFailure(err) && req.wantWrite &&
      !req.openReadOnly) {
    // A writer on a medium that opens only for reading: say so.
    std::unique_ptr<DVRemIO> probe;
    DWORD probeErr = 0;
    if (TryOpen(place, true, req.sectorSize, &probe, &probeErr) == DVREM_OPEN_OK) {
      Fail(why, EVolumeFailure::ReadOnly, err);
      if (why) why->readOnly = EReadOnlyReason::WriteProtected;
      SetLastError(err);
      return FS_STATUS_CONTAINER_OPEN_FAILED;
    }
  }
  if (r != DVREM_OPEN_OK) {
    if (r == DVREM_OPEN_OLD_VERSION)
      Fail(why, EVolumeFailure::OldVersion);
    else if (IsAccessFailure(err))
      Fail(why, EVolumeFailure::CannotOpen, err);
    else
      Fail(why, EVolumeFailure::NotAContainer, err);
    SetLastError(err);
    return FS_STATUS_CONTAINER_OPEN_FAILED;
  }
  if (!TakeLock(io.get(), req.wantWrite, &err)) {
    Fail(why, EVolumeFailure::InUse, err);
    SetLastError(ERROR_LOCK_VIOLATION);
    return FS_STATUS_CONTAINER_OPEN_FAILED;
  }
  if (why && writeProtected) why->readOnly = EReadOnlyReason::WriteProtected;
  std::unique_ptr<CMediumContainer> c(new CMediumContainer());
  c->m_gap.missingFile = MissingSeriesPart(place, io->GetFileCount());
  c->m_pIo = std::move(io);
  c->m_strFirstFile = place.name;
  *out = std::move(c);
  return FS_STATUS_SUCCESS;
}

bool CMediumContainer::IsReadOnly() const { return !m_pIo || m_pIo->IsReadOnly(); }

SBlobFacts CMediumContainer::Facts() { return QxReadBlobFacts(m_pIo.get()); }

uint32_t CMediumContainer::Unlock(const QxPasswordPrompt& prompt, bool* readOnlyPassword,
                                  std::vector<uint8_t>* keyOut) {
  if (readOnlyPassword) *readOnlyPassword = false;
  if (!m_pIo) return FS_STATUS_CONTAINER_OPEN_FAILED;
  // The count of each password entered must reach the medium, which needs
  // it alone: a reader that shares it with another session is not asked.
  if (!m_pIo->IsReadOnly() && !m_pIo->MediumLockExclusive()) {
    DWORD err = 0;
    if (!TakeLock(m_pIo.get(), true, &err)) {
      QxVolumeLockViolation();
      return FS_STATUS_CONTAINER_OPEN_FAILED;
    }
  }
  std::vector<uint8_t> dek;
  bool ro = false;
  uint32_t status = QxUnlockMediumKey(m_pIo.get(), m_pIo->IsReadOnly(), prompt, &dek, &ro, VLT_MEDIUM_CONTAINER);
  if (status == FS_STATUS_DECRYPT_FAILED && GetLastError() == ERROR_LOCK_VIOLATION) {
    // The count could not be written because another session came in; the
    // password was not tried.
    QxVolumeLockViolation();
    return FS_STATUS_CONTAINER_OPEN_FAILED;
  }
  if (status == FS_STATUS_SUCCESS && !m_pIo->SetKey(dek.data(), uint32_t(dek.size())))
    status = FS_STATUS_DECRYPT_FAILED;
  if (status == FS_STATUS_SUCCESS) {
    if (readOnlyPassword) *readOnlyPassword = ro;
    if (keyOut) *keyOut = dek;
    const uint64_t held = m_pIo->GetVolumeSize();
    const uint64_t claimed = m_pIo->GetDataSize() == kUnknownSizeLayout ? 0 : ClaimedVolumeBytes(m_pIo.get());
    if (claimed > held) {
      m_gap.claimedBytes = claimed;
      m_gap.heldBytes = held;
    }
  }
  QxSecureZero(dek);
  return status;
}

uint32_t CMediumContainer::ChangePassword(const QxPasswordPrompt& prompt, bool readOnlyPassword) {
  if (!m_pIo) return FS_STATUS_CONTAINER_OPEN_FAILED;
  return QxChangeMediumPassword(m_pIo.get(), prompt, readOnlyPassword, VLT_MEDIUM_CONTAINER);
}

std::unique_ptr<CKeyAccess> CMediumContainer::Recovery(const QxPasswordPrompt& prompt) {
  if (!m_pIo) return nullptr;
  return std::make_unique<CKeyAccess>(m_pIo.get(), prompt);
}

bool CMediumContainer::ShareLock() { return m_pIo && m_pIo->LockMedium(false); }

std::unique_ptr<DVRemIO> CMediumContainer::TakeDevice() { return std::move(m_pIo); }

// ---------------------------------------------------------------------------
// CVolume

CVolume::~CVolume() { Close(); }

uint32_t CVolume::Open(const SVolumeRequest& req, std::unique_ptr<CVolume>* out, SVolumeFailure* why) {
  return Open(req, out, why, nullptr);
}

uint32_t CVolume::Open(const SVolumeRequest& req, std::unique_ptr<CVolume>* out, SVolumeFailure* why,
                       std::vector<uint8_t>* keyOut) {
  out->reset();
  SVolumeFailure local;
  if (!why) why = &local;
  std::unique_ptr<CMediumContainer> container;
  uint32_t status = CMediumContainer::Open(req, &container, why);
  if (status != FS_STATUS_SUCCESS) return status;
  bool roPassword = false;
  status = container->Unlock(req.prompt, &roPassword, keyOut);
  if (status == FS_STATUS_CONTAINER_OPEN_FAILED) {
    Fail(why, EVolumeFailure::InUse, ERROR_LOCK_VIOLATION);
    return status;
  }
  if (status != FS_STATUS_SUCCESS) {
    EReadOnlyReason ro = why->readOnly;
    why->reason = EVolumeFailure::Unlock;
    why->facts = container->Facts();
    why->readOnly = ro;
    return status;
  }
  status = Mount(std::move(container), roPassword, req, out, why);
  // A volume that is not FAT keeps the key: the caller mounts it otherwise.
  if (status != FS_STATUS_SUCCESS && status != FS_STATUS_NOT_FAT && keyOut) QxSecureZero(*keyOut);
  return status;
}

uint32_t CVolume::Mount(std::unique_ptr<CMediumContainer> container, bool readOnlyPassword,
                        const SVolumeRequest& req, std::unique_ptr<CVolume>* out, SVolumeFailure* why) {
  out->reset();
  SVolumeFailure local;
  if (!why) why = &local;
  if (!container || !container->Device()) {
    why->reason = EVolumeFailure::CannotOpen;
    return FS_STATUS_CONTAINER_OPEN_FAILED;
  }
  EReadOnlyReason readOnly = EReadOnlyReason::None;
  const SMediumGap gap = container->Gap();
  if (gap.Any()) {
    // Refused before the engine could write a single sector into the part
    // that is not there.
    readOnly = EReadOnlyReason::Incomplete;
    if (req.wantWrite) {
      why->reason = EVolumeFailure::Incomplete;
      why->readOnly = readOnly;
      why->gap = gap;
      why->facts = container->Facts();
      return FS_STATUS_CONTAINER_OPEN_FAILED;
    }
  } else if (readOnlyPassword)
    readOnly = EReadOnlyReason::ReadOnlyPassword;
  else if (req.readOnly || req.openReadOnly)
    readOnly = EReadOnlyReason::Requested;
  else if (container->IsReadOnly())
    readOnly = EReadOnlyReason::WriteProtected;
  if (req.wantWrite && readOnly != EReadOnlyReason::None) {
    why->reason = EVolumeFailure::ReadOnly;
    why->readOnly = readOnly;
    why->facts = container->Facts();
    return FS_STATUS_CONTAINER_OPEN_FAILED;
  }
  // A session that changes nothing lets other readers in.
  if (readOnly != EReadOnlyReason::None && !container->IsReadOnly()) container->ShareLock();

  std::unique_ptr<CVolume> v(new CVolume());
  v->m_facts = container->Facts();
  v->m_eReadOnly = readOnly;
  v->m_bReadOnlyPassword = readOnlyPassword;
  v->m_gap = gap;
  std::unique_ptr<DVRemIO> io = container->TakeDevice();
  const uint64_t size = io->GetDataSize();
  DVRemIO* device = io.get();
  v->m_pContainer = device;
  // A read-only session's sector layer refuses every write: the files stay
  // as they were (the key blob's counters aside).
  if (readOnly != EReadOnlyReason::None) io->SetSectorsReadOnly(true);
  if (gap.Any())
    v->m_pFs = std::make_unique<CFATFileSystem>(new CIncompleteDevice(std::move(io)));
  else
    v->m_pFs = std::make_unique<CFATFileSystem>(io.release());
  v->m_pFs->SetKeyHooks(new CContainerKeyHooks(device));
  bool mounted = v->m_pFs->Mount();
  if (!mounted && size == kUnknownSizeLayout) mounted = v->m_pFs->Mount();
  if (!mounted) {
    CQxPreserveLastError keep;
    v->m_pFs.reset();
    why->reason = EVolumeFailure::NotFat;
    why->readOnly = readOnly;  // the session's limits, for the NTFS road
    why->dataSize = size == kUnknownSizeLayout ? 0 : size;
    return FS_STATUS_NOT_FAT;
  }
  if (!v->IsReadOnly()) {
    // Marked dirty on the medium until Close.
    v->m_pFs->BeginWriteSession();
    if (req.sweepLeftovers) QxSweepPartialCopies(v->m_pFs.get(), true, &v->m_vFreed, &v->m_vKept);
    if (req.bindAudit) v->BindAudit();
  }
  *out = std::move(v);
  return FS_STATUS_SUCCESS;
}

IFilesystem* CVolume::FileSystem() { return m_pFs.get(); }

bool CVolume::BindAudit() {
  if (m_bAuditBound) return m_pAudit != nullptr;
  m_bAuditBound = true;
  if (!m_pFs || IsReadOnly()) return false;
  // Keep the log; one cut off while appending is recovered up to its last
  // complete record, never replaced.
  m_pAudit = std::make_unique<CAuditLog>(m_pFs.get());
  m_pAudit->RecoverLogFile();
  m_nAuditWrittenMs = QxTickMs();
  return true;
}

bool CVolume::Record(int32_t action, const std::u16string& first, const std::u16string& second) {
  if (!BindAudit()) return false;
  if (!m_pAudit->AddRecordCached(action, first.c_str(), second.c_str(), QX_INVALID_HANDLE)) return false;
  return QxTickMs() - m_nAuditWrittenMs < kAuditWriteEveryMs || FlushAudit();
}

bool CVolume::FlushAudit() {
  m_nAuditWrittenMs = QxTickMs();
  if (!m_pAudit || !m_pAudit->HasUnflushed()) return true;
  return m_pAudit->FlushCachedRecords(QX_INVALID_HANDLE);
}

bool CVolume::Close() {
  bool ok = true;
  if (m_pAudit) {
    ok = FlushAudit();
    m_pAudit->SetFileSystem(nullptr);
    m_pAudit.reset();
  }
  if (m_pFs) {
    m_pFs->Unmount();
    m_pFs.reset();
  }
  return ok;
}

CFATFileSystem* CVolume::ReleaseFileSystem() {
  if (m_pAudit) {
    m_pAudit->SetFileSystem(nullptr);
    m_pAudit.reset();
  }
  return m_pFs.release();
}
