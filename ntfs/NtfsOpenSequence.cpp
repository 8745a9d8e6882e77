/*
 * Brings an encrypted NTFS medium online and takes it down again. The host interface does the
 * installing, DLP and file-system work, while the device I/O and the bus connector handle the
 * disk. Open calls Install, OpenNtfsEncryptedFileSystem, the host file system and
 * InitializeNtfsLogging in that order, and calls Close after any failure. The disk letter, device
 * number and last result are shared state: AssignDeviceNumber feeds MountEncryptedDrive, which
 * sets the letter that the file-system, DLP and Close steps then use.
 */
#include "ntfs/NtfsOpenSequence.h"

#include "app/DiagLog.h"
#include "ntfs/DriveQueries.h"
#include "ntfs/EncryptedDriveMount.h"
#include "ntfs/NtfsResult.h"
#include "platform/SecureZero.h"

namespace Obrisk::AccessToProtectedData {

namespace {

// A log prefix joined by string-literal concatenation to the messages below.
#define MF "[CNtfsSupportMainFrame::"

// The access value given to SetVolumeAccess for the disk's letter, both in the pre-plug-in
// callback and in SetupDLPFilter.
constexpr uint32_t kDriveAccess = 1;
// The status passed to SetInspectionStatus in SetupDLPFilter.
constexpr int kInspectionOn = 1;

// Zeroes the caller's key when the road ends, whichever way.
struct CKeyVectorWipe {
  // May be null; the destructor then does nothing.
  std::vector<uint8_t>* key;
  // Runs on every return from Open, including the Install failure that comes before the key
  // reaches the inner wipe.
  ~CKeyVectorWipe() {
    if (key && !key->empty()) QxSecureZero(key->data(), key->size());
  }
};

}  // namespace

CNtfsOpenSequence::CNtfsOpenSequence(INtfsRoadHost* host, IDeviceIo* io, std::shared_ptr<BusConnector> connector)
    : m_pHost(host), m_pIo(io), m_pBus(std::move(connector)) {}

CNtfsOpenSequence::~CNtfsOpenSequence() = default;

// Creates the shared connector over m_pIo on first use when none was injected; with neither a
// connector nor io it stays null.
std::shared_ptr<BusConnector> CNtfsOpenSequence::Bus() {
  if (!m_pBus && m_pIo) m_pBus = BusConnector::GetInstance(m_pIo);
  return m_pBus;
}

// Resets the last result, then runs each step. Steps that do not store their own code get it
// stored here; OpenNtfsEncryptedFileSystem stores its own.
bool CNtfsOpenSequence::Open(const NtfsMedium& medium, std::vector<uint8_t>* key) {
  CKeyVectorWipe wipe{key};
  m_nLastResult = SUCCESS;
  int r = Install();
  if (r != SUCCESS) {
    QxLogWrite("[CNtfsSupportMainFrame::OpenFilesystem] Error, Install FAILED \n");
    // The installer has told the user why.
    m_nLastResult = r;
    Close();
    return false;
  }
  // Passes the vector's raw bytes, which the inner step zeroes when it returns; the outer wipe
  // zeroes them again when Open returns.
  r = OpenNtfsEncryptedFileSystem(medium, key ? key->data() : nullptr, key ? uint32_t(key->size()) : 0);
  if (r != SUCCESS) {
    QxLogWrite("[CNtfsSupportMainFrame::OpenFilesystem] Error, OpenNtfsEncryptedFileSystem FAILED \n");
    m_pHost->ShowError(u"$IDS_ERR_NTFS_OPEN");
    Close();
    return false;
  }
  if (!m_pHost->CreateHostFileSystem()) {
    QxLogWrite("[CNtfsSupportMainFrame::OpenFilesystem] Error, the host file system FAILED \n");
    m_pHost->ShowError(u"$IDS_ERR_WIN32FILESYSTEM");
    m_nLastResult = FAIL;
    Close();
    return false;
  }
  r = InitializeNtfsLogging();
  if (r != SUCCESS) {
    QxLogWrite("[CNtfsSupportMainFrame::OpenFilesystem] Error, InitializeNtfsLogging FAILED, internal error=%ws \n",
               NtfsResultName(r));
    m_pHost->ShowError(u"$IDS_ERR_NTFS_INIT");
    m_nLastResult = r;
    Close();
    return false;
  }
  // Set only after every step has succeeded; Close clears it.
  m_bMounted = true;
  return true;
}

int CNtfsOpenSequence::Install() {
  QxLogWrite(MF "Install] start ... \n");
  int r = m_pHost->InitInstaller();
  if (r != SUCCESS) {
    QxLogWrite(MF "Install] Error, installation initialization FAILED, internal error=%ws \n", NtfsResultName(r));
    return r;
  }
  r = m_pHost->InstallComponents();
  if (r != SUCCESS) {
    QxLogWrite(MF "Install] Error, FAILED to install drivers, internal error=%ws \n", NtfsResultName(r));
    return r;
  }
  return SUCCESS;
}

// Each step's own code is logged, then replaced by a code that names the step and stored in
// m_nLastResult. The key buffer is zeroed when this returns, on success too, so only
// MountEncryptedDrive can use it.
int CNtfsOpenSequence::OpenNtfsEncryptedFileSystem(const NtfsMedium& medium, uint8_t* key, uint32_t keyLength) {
  QxLogWrite(MF "OpenNtfsEncryptedFileSystem] starting...\n");
  struct Wipe {
    uint8_t* p;
    uint32_t n;
    ~Wipe() {
      if (p && n) QxSecureZero(p, n);
    }
  } wipe{key, keyLength};
  int r = ProcessObdlpfltDll();
  if (r != SUCCESS) {
    QxLogWrite(MF "OpenNtfsEncryptedFileSystem] Error, ProcessObdlpfltDll FAILED, internal error=%ws \n",
               NtfsResultName(r));
    return m_nLastResult = PROCESS_OBDLPFLT_FAILED;
  }
  r = AssignDeviceNumber(medium.letter);
  if (r != SUCCESS) {
    QxLogWrite(MF "OpenNtfsEncryptedFileSystem] Error, AssignDeviceNumber FAILED, internal error=%ws \n",
               NtfsResultName(r));
    return m_nLastResult = ASSIGN_DEVICE_NUMBER_FAILED;
  }
  const char16_t letterText[2] = {medium.letter, 0};
  QxLogWrite(MF "OpenNtfsEncryptedFileSystem] AssignDeviceNumber for %ws \n", letterText);
  r = MountEncryptedDrive(medium, key, keyLength);
  if (r != SUCCESS) {
    QxLogWrite(MF "OpenNtfsEncryptedFileSystem] Error, MountEncryptedDrive FAILED, internal error=%ws \n",
               NtfsResultName(r));
    return m_nLastResult = MOUNT_ENCRYPTED_DRIVE_FAILED;
  }
  QxLogWrite(MF "OpenNtfsEncryptedFileSystem] MountEncryptedDrive succeeded.\n");
  r = CreateNtfsEncryptedFSInstance();
  if (r != SUCCESS) {
    QxLogWrite(MF "OpenNtfsEncryptedFileSystem] Error, CreateNtfsEncryptedFSInstance FAILED, internal error=%ws \n",
               NtfsResultName(r));
    return m_nLastResult = CREATE_NTFS_FS_INSTANCE_FAILED;
  }
  QxLogWrite(MF "OpenNtfsEncryptedFileSystem] CreateNtfsEncryptedFSInstance succeeded.\n");
  r = SetupDLPFilter();
  if (r != SUCCESS) {
    QxLogWrite(MF "OpenNtfsEncryptedFileSystem] Error, SetupDLPFilter FAILED, internal error=%ws \n",
               NtfsResultName(r));
    return m_nLastResult = SETUP_DLP_FILTER_FAILED;
  }
  QxLogWrite(MF "OpenNtfsEncryptedFileSystem] SetupDLPFilter succeeded.\n");
  return SUCCESS;
}

int CNtfsOpenSequence::ProcessObdlpfltDll() { return m_pHost->LoadDlpLibrary(); }

int CNtfsOpenSequence::AssignDeviceNumber(char16_t letter) {
  QxLogWrite(MF "AssignDeviceNumber] start ... \n");
  // Built only for the log lines. Index 4 is the '@' placeholder, so letter 'E' gives \\.\E:.
  std::u16string path = u"\\\\.\\@:";
  path[4] = letter;
  uint32_t err = 0, number = 0;
  // Without io no query is attempted, and the case is treated as an open failure.
  switch (m_pIo ? QueryDeviceNumber(m_pIo, letter, &number, &err) : DriveQueryError::Open) {
    case DriveQueryError::None:
      break;
    case DriveQueryError::Open:
      QxLogWrite(MF "AssignDeviceNumber] Error, CreateFile to %ws FAILED, err = 0x%x \n", path.c_str(), err);
      return FAIL;
    default:
      QxLogWrite(MF "AssignDeviceNumber] Error, IOCTL_STORAGE_GET_DEVICE_NUMBER to %ws FAILED, err = 0x%x \n",
                 path.c_str(), err);
      return IOCTL_STORAGE_GET_DEVICE_NUMBER_FAILED;
  }
  m_dwDeviceNumber = number;
  m_bDeviceNumberKnown = true;
  return SUCCESS;
}

int CNtfsOpenSequence::MountEncryptedDrive(const NtfsMedium& medium, uint8_t* key, uint32_t keyLength) {
  EncryptedDriveRequest req;
  req.io = m_pIo;
  req.containerPlace = medium.place;
  req.driveForm = medium.driveForm;
  req.mediumLetter = medium.letter;
  req.mediumSectorSize = medium.sectorSize;
  req.deviceNumber = m_dwDeviceNumber;
  // The rule for the new disk's letter is in the engine before the disk
  // exists: no process may reach the decrypted volume before it applies.
  req.beforePlugIn = [this](char16_t chosen) -> int {
    // Creates the DLP engine if needed, then records the chosen letter so that
    // SetNtfsEncryptedDriveAccessRights applies the rule to it. If the rule fails, the letter is
    // cleared and the code is returned to the mount.
    if (!m_pHost->HasDlpEngine()) {
      const int r = m_pHost->CreateDlpEngine();
      if (r != SUCCESS) return r;
    }
    m_cDiskLetter = chosen;
    const int r = SetNtfsEncryptedDriveAccessRights(kDriveAccess);
    if (r != SUCCESS) m_cDiskLetter = 0;
    return r;
  };
  char16_t letter = 0;
  const int r = Obrisk::AccessToProtectedData::MountEncryptedDrive(req, Bus(), key, keyLength, &letter);
  // The letter is kept only on success, so later steps and Close never act on a letter from a
  // failed mount.
  m_cDiskLetter = r == SUCCESS ? letter : 0;
  return r;
}

int CNtfsOpenSequence::CreateNtfsEncryptedFSInstance() {
  QxLogWrite(MF "CreateNtfsEncryptedFSInstance] start ... \n");
  uint32_t status = 0;
  // Uses the letter set by the mount; status is only logged.
  if (!m_pHost->CreateDiskFileSystem(m_cDiskLetter, &status)) {
    QxLogWrite(MF "CreateNtfsEncryptedFSInstance] Error, FS_CreateInstance1 return %d \n", int(status));
    return CREATE_FS_INSTANCE_FAILED;
  }
  return SUCCESS;
}

int CNtfsOpenSequence::SetupDLPFilter() {
  QxLogWrite(MF "SetupDLPFilter] start ... \n");
  // The engine was made before the disk was plugged in, for its rule.
  if (!m_pHost->HasDlpEngine()) {
    const int r = m_pHost->CreateDlpEngine();
    if (r != SUCCESS) return r;
  }
  // Any host failure, including CREATE_EXEMPT_PROCESS_RECORDS_FAILED, is mapped to
  // Add_PROCESS_AS_EXEMPT_FAILED.
  int r = m_pHost->AddProcessAsExempt();
  if (r != SUCCESS) {
    QxLogWrite(MF "SetupDLPFilter] Error, Failed to add process as exempt, internal error=%ws \n", NtfsResultName(r));
    return Add_PROCESS_AS_EXEMPT_FAILED;
  }
  r = m_pHost->SetInspectionStatus(kInspectionOn);
  if (r != SUCCESS) return SET_INSPECTION_STATUS_FAILED;
  // Sets the same rule again, now on the final letter; the host's code is returned unmapped.
  r = SetNtfsEncryptedDriveAccessRights(kDriveAccess);
  if (r != SUCCESS) {
    QxLogWrite(MF "SetupDLPFilter] Error, Failed to set encrypted drive access rights, internal error=%ws \n",
               NtfsResultName(r));
    return r;
  }
  return SUCCESS;
}

// Acts on m_cDiskLetter, which is zero until the mount callback or a successful mount sets it.
int CNtfsOpenSequence::SetNtfsEncryptedDriveAccessRights(uint32_t access) {
  return m_pHost->SetVolumeAccess(m_cDiskLetter, access);
}

int CNtfsOpenSequence::InitializeNtfsLogging() {
  // The disk's file system from CreateNtfsEncryptedFSInstance must exist before the audit log can
  // be bound.
  if (!m_pHost->HasDiskFileSystem()) {
    QxLogWrite(MF "InitializeNtfsLogging] Error, No FS \n");
    return INITILIZE_NTFS_LOGGING_FAILED;
  }
  if (!m_pHost->BindAuditLog()) {
    QxLogWrite(MF "InitializeNtfsLogging] Error, the audit log could not be opened or made \n");
    return INITILIZE_NTFS_LOGGING_FAILED;
  }
  return SUCCESS;
}

// Each part checks its own state, so Close can run after a failure at any step: the disk is
// unplugged only when the connector reports one plugged, and the engine is destroyed only when it
// exists.
void CNtfsOpenSequence::Close() {
  QxLogWrite(MF "CloseFilesystem] start ... \n");
  m_pHost->CloseFileSystems();
  // A disk plugged in by this run leaves the bus whatever else failed;
  // device number 0 is a valid serial, so the connector's flag decides.
  if (m_pBus && m_pBus->IsDevicePlugged()) {
    const uint32_t serial = m_pBus->PluggedSerial();
    if (!m_pBus->RemoveDeviceUsingSerialNumber(serial, 0))
      QxLogWrite(MF "CloseFilesystem] Error, the virtual disk %u did not leave the bus \n", unsigned(serial));
    // The service wait follows the removal whether or not the removal succeeded; both outcomes are
    // only logged.
    if (!m_pHost->WaitForDiskService())
      QxLogWrite(MF "CloseFilesystem] Error, the virtual disk service did not stop in time \n");
  }
  m_cDiskLetter = 0;
  m_bMounted = false;
  if (m_pHost->HasDlpEngine()) m_pHost->DestroyDlpEngine();
}

}  // namespace Obrisk::AccessToProtectedData
