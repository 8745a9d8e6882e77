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
#include "platform/LastError.h"
#include "platform/SecureZero.h"
#include "volume/ContainerKeyHooks.h"
#include "volume/MediumLocator.h"

namespace {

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
  if (!req.openReadOnly) {
    r = TryOpen(place, false, req.sectorSize, &io, &err);
    if (r != DVREM_OPEN_OK && r != DVREM_OPEN_OLD_VERSION && IsAccessFailure(err) && req.fallBackToReadOnly &&
        !req.wantWrite) {
      writeProtected = true;
      r = TryOpen(place, true, req.sectorSize, &io, &err);
    }
  } else {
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
  std::vector<uint8_t> dek;
  bool ro = false;
  uint32_t status = QxUnlockMediumKey(m_pIo.get(), m_pIo->IsReadOnly(), prompt, &dek, &ro, VLT_MEDIUM_CONTAINER);
  if (status == FS_STATUS_SUCCESS && !m_pIo->SetKey(dek.data(), uint32_t(dek.size())))
    status = FS_STATUS_DECRYPT_FAILED;
  if (status == FS_STATUS_SUCCESS) {
    if (readOnlyPassword) *readOnlyPassword = ro;
    if (keyOut) *keyOut = dek;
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
  if (status != FS_STATUS_SUCCESS) {
    EReadOnlyReason ro = why->readOnly;
    why->reason = EVolumeFailure::Unlock;
    why->facts = container->Facts();
    why->readOnly = ro;
    return status;
  }
  status = Mount(std::move(container), roPassword, req, out, why);
  if (status != FS_STATUS_SUCCESS && keyOut) QxSecureZero(*keyOut);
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
  if (readOnlyPassword)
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
  std::unique_ptr<DVRemIO> io = container->TakeDevice();
  const uint64_t size = io->GetDataSize();
  DVRemIO* device = io.get();
  v->m_pFs = std::make_unique<CFATFileSystem>(io.release());
  v->m_pFs->SetKeyHooks(new CContainerKeyHooks(device));
  bool mounted = v->m_pFs->Mount();
  if (!mounted && size == kUnknownSizeLayout) mounted = v->m_pFs->Mount();
  if (!mounted) {
    CQxPreserveLastError keep;
    v->m_pFs.reset();
    why->reason = EVolumeFailure::NotFat;
    why->dataSize = size == kUnknownSizeLayout ? 0 : size;
    return FS_STATUS_NOT_FAT;
  }
  if (!v->IsReadOnly()) {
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
  // Keep a log that verifies; start a new one otherwise.
  m_pAudit = std::make_unique<CAuditLog>(m_pFs.get());
  if (!m_pAudit->ValidateLogFile()) {
    QXHANDLE h = m_pAudit->CreateNew(true);
    if (h != QX_INVALID_HANDLE) m_pFs->CloseHandle(h);
  }
  return true;
}

bool CVolume::Record(int32_t action, const std::u16string& first, const std::u16string& second) {
  if (!BindAudit()) return false;
  return m_pAudit->AddRecordCached(action, first.c_str(), second.c_str(), QX_INVALID_HANDLE);
}

bool CVolume::FlushAudit() {
  if (!m_pAudit || !m_pAudit->GetCachedCount()) return true;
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
