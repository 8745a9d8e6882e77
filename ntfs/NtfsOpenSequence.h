// The NTFS road of the main window as a portable job: install the
// components, load the DLP library, learn the medium's device number, mount
// the decrypted volume as a virtual disk, serve it through a file system
// over the disk's letter, set the DLP rules and bind the audit log; and the
// close that takes all of it down again.
//
// What needs the host (the installer, the DLP library, the file systems, the
// messages) is behind INtfsRoadHost; device access goes through IDeviceIo.
// The frame (NtfsSupportMainFrame.h) is the product's host; tests put fakes
// and the simulated bus in place.
//
// Rules the sequence keeps whatever fails:
// - the key is zeroed on every path, also when the installation fails;
// - the access rule for the disk's letter is set before the disk is plugged
//   in, so the drive is never open to every process;
// - a disk that was plugged in is unplugged by Close (device number 0 is a
//   valid serial: the connector's own flag says whether one is plugged);
// - every wait (the disk, its removal, the disk service) is bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ntfs/BusConnector.h"
#include "ntfs/DeviceIo.h"

namespace Obrisk::AccessToProtectedData {

class INtfsRoadHost {
 public:
  virtual ~INtfsRoadHost() = default;
  // The component installer: Init, then the installation of set 5.
  virtual int InitInstaller() = 0;
  virtual int InstallComponents() = 0;
  // ProcessObdlpfltDll: SUCCESS, INSTALLER_MANAGER_IS_NOT_VALID or FAIL.
  virtual int LoadDlpLibrary() = 0;
  // Initialize, then CreateDriverEngine(4): SUCCESS or FAIL (logged).
  virtual int CreateDlpEngine() = 0;
  virtual bool HasDlpEngine() = 0;
  // SUCCESS, CREATE_EXEMPT_PROCESS_RECORDS_FAILED or Add_PROCESS_AS_EXEMPT_FAILED.
  virtual int AddProcessAsExempt() = 0;
  // SUCCESS or SET_INSPECTION_STATUS_FAILED.
  virtual int SetInspectionStatus(int status) = 0;
  // One volume rule: SUCCESS or FAIL.
  virtual int SetVolumeAccess(char16_t letter, uint32_t access) = 0;
  virtual void DestroyDlpEngine() = 0;
  // The file system over the virtual disk's letter (type 2, sector size
  // 2048); *status gets the factory's status when it fails.
  virtual bool CreateDiskFileSystem(char16_t letter, uint32_t* status) = 0;
  virtual bool HasDiskFileSystem() = 0;
  // Binds the audit log to the disk's file system.
  virtual bool BindAuditLog() = 0;
  // The host file system of the window.
  virtual bool CreateHostFileSystem() = 0;
  // Closes the window's file systems (the disk's with them).
  virtual void CloseFileSystems() = 0;
  // A message box by language key, error icon.
  virtual void ShowError(const char16_t* key) = 0;
  // Waits, bounded, until the virtual-disk service has stopped; false when
  // it did not within the bound.
  virtual bool WaitForDiskService() = 0;
};

// The medium as the container open found it.
struct NtfsMedium {
  std::u16string place;  // drive or folder (DVRemIO::Open's forms)
  bool driveForm = true;
  char16_t letter = 0;   // its drive letter, for the device queries
  uint32_t sectorSize = 512;
};

class CNtfsOpenSequence {
 public:
  // connector: the bus connector to use (null: the process's, made over io
  // on first use).
  CNtfsOpenSequence(INtfsRoadHost* host, IDeviceIo* io, std::shared_ptr<BusConnector> connector = nullptr);
  ~CNtfsOpenSequence();

  // The road after the container open reported a volume that is not FAT:
  // Install, OpenNtfsEncryptedFileSystem, the host file system,
  // InitializeNtfsLogging. The key is zeroed whatever happens. On failure
  // Close has run and the message is shown; true once the disk is served.
  bool Open(const NtfsMedium& medium, std::vector<uint8_t>* key);

  // Steps (result codes).
  int Install();
  int OpenNtfsEncryptedFileSystem(const NtfsMedium& medium, uint8_t* key, uint32_t keyLength);
  int ProcessObdlpfltDll();
  int AssignDeviceNumber(char16_t letter);
  int MountEncryptedDrive(const NtfsMedium& medium, uint8_t* key, uint32_t keyLength);
  int CreateNtfsEncryptedFSInstance();
  int SetupDLPFilter();
  int SetNtfsEncryptedDriveAccessRights(uint32_t access);
  int InitializeNtfsLogging();

  // The frame's close: closes the file systems, unplugs the disk (waiting,
  // bounded, until it has left the bus and the disk service has stopped)
  // and destroys the DLP engine.
  void Close();

  bool Mounted() const { return m_bMounted; }
  uint32_t DeviceNumber() const { return m_dwDeviceNumber; }
  char16_t DiskLetter() const { return m_cDiskLetter; }
  // The code of the step that failed last (SUCCESS when none did).
  int LastResult() const { return m_nLastResult; }
  BusConnector* Connector() const { return m_pBus.get(); }

 private:
  std::shared_ptr<BusConnector> Bus();

  INtfsRoadHost* m_pHost;
  IDeviceIo* m_pIo;
  std::shared_ptr<BusConnector> m_pBus;
  uint32_t m_dwDeviceNumber = 0;
  bool m_bDeviceNumberKnown = false;
  char16_t m_cDiskLetter = 0;
  bool m_bMounted = false;
  int m_nLastResult = 0;
};

}  // namespace Obrisk::AccessToProtectedData
