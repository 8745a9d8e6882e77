/*
 * When discovery reports a volume that is not FAT, the frame hands the medium to the NTFS open
 * sequence held in m_road instead of finishing the open the base frame's way. The frame passes
 * itself to m_road as that sequence's host, and the host methods at the end of the file supply its
 * steps: the installer, the DLP filter library, the disk and host file systems, the audit log and
 * the error messages. The NTFS file system and the audit log are owned here. The log is bound to
 * the disk file system, so it is flushed and detached before that file system is destroyed.
 */
#include "ntfs/NtfsSupportMainFrame.h"

#include <dbt.h>

#include "app/DiagLog.h"
#include "crypto/vlt/MediumStatus.h"
#include "ntfs/DeviceIoVolumeControl.h"
#include "ntfs/InstallerHost.h"
#include "ntfs/NtfsResult.h"
#include "platform/SecureZero.h"
#include "ui/MediumFactory.h"
#include "ui/OpenStatus.h"
#include "ui/UiMessage.h"

using namespace Obrisk::AccessToProtectedData;

namespace {

// Polls of the virtual-disk service at close, half a second apart.
constexpr int kServicePolls = 60;
// The close wait is bounded by 60 sleeps of 500 ms, about 30 seconds, plus the time the queries
// take.
constexpr DWORD kServicePollInterval = 500;

// A null io stands for the host's device I/O, so m_pIo is never null after construction.
IDeviceIo* HostOr(IDeviceIo* io) { return io ? io : QxHostDeviceIo(); }

}  // namespace

// m_pIo is declared before m_road, so it is already set when m_road receives it; reordering the
// members would hand the road an unset pointer.
CNtfsSupportMainFrame::CNtfsSupportMainFrame(IDeviceIo* io, const InstallerSeams* seams,
                                             std::shared_ptr<BusConnector> connector)
    : m_pIo(HostOr(io)),
      m_InstallerManager(seams ? *seams : QxDefaultInstallerSeams()),
      m_road(this, m_pIo, std::move(connector)) {}

// The worker thread is waited for first, so no worker is still using the file systems when the
// close takes them down.
CNtfsSupportMainFrame::~CNtfsSupportMainFrame() {
  // The base destructor can no longer reach this class's close: the disk
  // leaves the bus here.
  m_thread.Wait();
  CloseFilesystem();
}

// The previous medium is closed first. Discovery then fills the drive, the chosen path, the cancel
// flag, the failure reason and the key. A cancel wipes the key and fails. A non-FAT status takes
// the NTFS road. Any other status wipes the key and goes to CompleteOpen.
bool CNtfsSupportMainFrame::OpenFilesystem(std::u16string* driveOut) {
  CloseFilesystem();
  std::u16string drive, chosen;
  bool cancelled = false;
  SVolumeFailure why;
  std::vector<uint8_t> key;
  const uint32_t status = RunDiscovery(&drive, &chosen, &cancelled, &why, &key);
  if (driveOut) *driveOut = drive;
  QxLogWrite("[CNtfsSupportMainFrame::OpenFilesystem] FS_CreateInstance on unmanaged machine return %d assuming FAT \n",
             int(status));
  if (cancelled) {
    // The key is wiped on every path that does not pass it to m_road.Open.
    if (!key.empty()) QxSecureZero(key.data(), key.size());
    return false;
  }
  if (status == FS_STATUS_NOT_FAT) {
    // The base frame's medium and file-system pointer are dropped, so nothing of the failed FAT
    // attempt stays in use while the road opens.
    m_medium.Close();
    m_pFileSystem = nullptr;
    // Unlocked with the read-only password: the window changes nothing on
    // the disk, as on a FAT medium.
    m_bReadOnlyPassword = why.readOnly == EReadOnlyReason::ReadOnlyPassword;
    QxLogWrite(m_bReadOnlyPassword ? "[CNtfsSupportMainFrame::OpenFilesystem] ReadOnlyPassword = TRUE \n"
                                   : "[CNtfsSupportMainFrame::OpenFilesystem] ReadOnlyPassword = FALSE \n");
    NtfsMedium medium;
    // With no chosen path, the place is the drive itself; otherwise the first character of the
    // chosen path gives the letter, so a chosen "e:\x" gives 'e'.
    medium.driveForm = chosen.empty();
    medium.place = medium.driveForm ? drive : chosen;
    m_cMediumLetter = medium.place.empty() ? 0 : medium.place[0];
    // Lower case is folded to upper: 'e' (0x65) minus 32 is 'E' (0x45). This lets OnDeviceChange
    // compare the letter with 'A' + bit index.
    if (m_cMediumLetter >= u'a' && m_cMediumLetter <= u'z') m_cMediumLetter = char16_t(m_cMediumLetter - 32);
    medium.letter = m_cMediumLetter;
    const std::u16string root = std::u16string{m_cMediumLetter, u':', u'\\'};
    // The sector size is chosen from the drive type of the root, e.g. "E:\".
    medium.sectorSize = SectorSizeForDriveType(::GetDriveTypeW(reinterpret_cast<const wchar_t*>(root.c_str())));
    // Open zeroes the key whatever happens.
    if (!m_road.Open(medium, &key)) return false;
    // m_pDiskFs is the object CreateDiskFileSystem made during the road's open; from here on the
    // frame's views work over it.
    m_pFileSystem = m_pDiskFs.get();
    m_bNtfsMounted = true;
    return true;
  }
  if (!key.empty()) QxSecureZero(key.data(), key.size());
  // Every other status, including a plain FAT open and the failures, takes the base frame's path.
  return CompleteOpen(status, why, chosen, drive);
}

// Closing always goes through the road, which owns the order of the teardown.
void CNtfsSupportMainFrame::CloseFilesystem() { m_road.Close(); }

void CNtfsSupportMainFrame::OnDeviceChange(UINT eventCode, LPARAM eventData) {
  // Only a completed removal with event data is handled; arrivals and other events are ignored.
  if (eventCode != DBT_DEVICEREMOVECOMPLETE || !eventData) return;
  const DEV_BROADCAST_HDR* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(eventData);
  if (hdr->dbch_devicetype != DBT_DEVTYP_VOLUME) return;
  // Bit i of the unit mask is drive 'A' + i; a mask of 0x10 sets bit 4, which is drive 'E'.
  const DWORD mask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(eventData)->dbcv_unitmask;
  // The medium's drive (or the program's, on the FAT road) or the virtual
  // disk: the window has nothing left to show.
  char16_t own = m_cMediumLetter ? m_cMediumLetter : m_cProgramDrive;
  if (own >= u'a' && own <= u'z') own = char16_t(own - 32);
  const char16_t disk = m_road.DiskLetter();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const char16_t letter = char16_t(u'A' + i);
    // A zero letter is never matched, so a frame with no medium or no virtual disk ignores those
    // checks.
    if ((own && letter == own) || (disk && letter == disk)) {
      QxLogWrite("[CNtfsSupportMainFrame::OnDeviceChange] post WM_CLOSE  \n");
      ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
      return;
    }
  }
}

// With no bound log (read-only session, failed recovery, or the FAT road), the base frame's log is
// used.
CAuditLog* CNtfsSupportMainFrame::OpsAuditLog() const {
  return m_pAudit ? m_pAudit.get() : CMainFrame::OpsAuditLog();
}

void CNtfsSupportMainFrame::FlushOpsAudit() {
  if (!m_pAudit) {
    CMainFrame::FlushOpsAudit();
    return;
  }
  // The flush is tried only when records are pending; a failure is logged and not reported to the
  // caller.
  if (m_pAudit->HasUnflushed() && !m_pAudit->FlushCachedRecords(QX_INVALID_HANDLE))
    QxLogWrite("[CNtfsSupportMainFrame::FlushOpsAudit] Error, the audit records were not written \n");
}

void CNtfsSupportMainFrame::ShowNtfsMessage(const char16_t* key) { UiMessage(m_hWnd, key, MB_OK | MB_ICONERROR); }

// The result is true when the service is not running or cannot be queried. It is false only when
// the service is still running at poll 60, after 60 sleeps of about 30 seconds in all.
bool CNtfsSupportMainFrame::WaitForDiskService() {
  SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE svc = scm ? ::OpenServiceW(scm, L"obvdfunction", SERVICE_QUERY_STATUS) : nullptr;
  bool stopped = true;
  for (int poll = 0;; ++poll) {
    SERVICE_STATUS st = {};
    // A failed open of the manager or the service, or a failed status query, counts as stopped.
    if (!svc || !::QueryServiceStatus(svc, &st)) {
      QxLogWrite("[CNtfsSupportMainFrame::WaitForDiskService] Error, GetServiceStatus failed, error = 0x%x \n",
                 unsigned(::GetLastError()));
      break;
    }
    if (st.dwCurrentState != SERVICE_RUNNING) break;
    if (poll == kServicePolls) {
      stopped = false;
      break;
    }
    ::Sleep(kServicePollInterval);
  }
  // Both handles are closed on every exit from the loop.
  if (svc) ::CloseServiceHandle(svc);
  if (scm) ::CloseServiceHandle(scm);
  return stopped;
}

// ---------------------------------------------------------------------------
// The road's host

int CNtfsSupportMainFrame::InitInstaller() { return m_InstallerManager.Init(); }

// kModeAll is passed, so the whole component set is requested.
int CNtfsSupportMainFrame::InstallComponents() { return m_InstallerManager.Install(kModeAll); }

int CNtfsSupportMainFrame::LoadDlpLibrary() {
  // The library is loaded once; later calls reuse the loaded module.
  if (m_dlp.Module()) return SUCCESS;  // stays loaded for the rest of the run
  return m_dlp.Load(m_InstallerManager);
}

int CNtfsSupportMainFrame::CreateDlpEngine() { return m_dlp.CreateEngine(); }

bool CNtfsSupportMainFrame::HasDlpEngine() { return m_dlp.HasEngine(); }

int CNtfsSupportMainFrame::AddProcessAsExempt() { return m_dlp.AddProcessAsExempt(::GetCurrentProcessId()); }

int CNtfsSupportMainFrame::SetInspectionStatus(int status) { return m_dlp.SetInspectionStatus(status); }

int CNtfsSupportMainFrame::SetVolumeAccess(char16_t letter, uint32_t access) {
  return m_dlp.SetVolumeAccess(letter, access);
}

void CNtfsSupportMainFrame::DestroyDlpEngine() { m_dlp.DestroyEngine(); }

bool CNtfsSupportMainFrame::CreateDiskFileSystem(char16_t letter, uint32_t* status) {
  // The disk file system is made over the volume control built from m_pIo, the same device I/O as
  // the bus.
  m_pDiskFs.reset(new CWin32EncryptedFileSystem(letter, MakeDeviceIoVolumeControl(m_pIo)));
  if (!m_pDiskFs->Open()) {
    // On a failed open the pointer is cleared, so HasDiskFileSystem reports false, and the status
    // is set to the non-FAT code.
    m_pDiskFs.reset();
    *status = FS_STATUS_NOT_FAT;
    return false;
  }
  return true;
}

bool CNtfsSupportMainFrame::HasDiskFileSystem() { return m_pDiskFs != nullptr; }

bool CNtfsSupportMainFrame::BindAuditLog() {
  // A read-only session writes no log, as on a FAT medium.
  if (m_bReadOnlyPassword) return true;
  // A log cut off during an append is recovered up to its last complete
  // record, never replaced.
  m_pAudit = std::make_unique<CAuditLog>(m_pDiskFs.get());
  if (m_pAudit->RecoverLogFile()) return true;
  // A log that cannot be recovered is dropped and the bind fails, so the session gets no audit
  // log.
  m_pAudit.reset();
  return false;
}

bool CNtfsSupportMainFrame::CreateHostFileSystem() {
  uint32_t status = FS_STATUS_SUCCESS;
  // The status filled in by the factory is not looked at; only the returned pointer decides
  // success.
  m_pWin32FileSystem = CMediumFactory::CreateHost(&status);
  return m_pWin32FileSystem != nullptr;
}

void CNtfsSupportMainFrame::CloseFileSystems() {
  // The base frame's file systems close first. Pending records are then flushed and the log is
  // detached from the disk file system before m_pDiskFs is destroyed, so the log never holds a
  // pointer to a file system that is gone.
  CMainFrame::CloseFilesystem();
  if (m_pAudit) {
    if (m_pAudit->HasUnflushed()) m_pAudit->FlushCachedRecords(QX_INVALID_HANDLE);
    m_pAudit->SetFileSystem(nullptr);
    m_pAudit.reset();
  }
  m_pDiskFs.reset();
}

void CNtfsSupportMainFrame::ShowError(const char16_t* key) { ShowNtfsMessage(key); }
