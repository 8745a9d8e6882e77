// The main window the process always creates: the explorer frame, which on
// a medium whose volume is not FAT (status 0x8009) takes the NTFS road of
// NtfsOpenSequence.h instead of showing the file-system error. It replaces
// the frame's open, close and device-change operations; the views, commands
// and workers are the explorer's, over the file system of the virtual disk.
#pragma once

#ifdef _WIN32

#include <memory>
#include <string>
#include <vector>

#include "audit/AuditLog.h"
#include "media/Win32EncryptedFileSystem.h"
#include "ntfs/DlpFilterLibrary.h"
#include "ntfs/InstallerManager.h"
#include "ntfs/NtfsOpenSequence.h"
#include "ui/MainFrame.h"

class CNtfsSupportMainFrame : public CMainFrame, private Obrisk::AccessToProtectedData::INtfsRoadHost {
 public:
  // io: the device I/O of the bus and the drives (null: the host's); seams:
  // the installer's (null: the program's); connector: the bus connector
  // (null: the process's, made over io).
  explicit CNtfsSupportMainFrame(Obrisk::AccessToProtectedData::IDeviceIo* io = nullptr,
                                 const Obrisk::AccessToProtectedData::InstallerSeams* seams = nullptr,
                                 std::shared_ptr<Obrisk::AccessToProtectedData::BusConnector> connector = nullptr);
  ~CNtfsSupportMainFrame() override;

  void CloseFilesystem() override;
  bool OpenFilesystem(std::u16string* driveOut) override;
  void OnDeviceChange(UINT eventCode, LPARAM eventData) override;
  // On the virtual disk the operations record to the log this frame binds.
  CAuditLog* OpsAuditLog() const override;
  void FlushOpsAudit() override;

  Obrisk::AccessToProtectedData::CNtfsOpenSequence& Road() { return m_road; }
  char16_t MediumLetter() const { return m_cMediumLetter; }

 protected:
  // The user's messages of the road (a message box; tests record them).
  virtual void ShowNtfsMessage(const char16_t* key);
  // Bounded wait until the virtual-disk service has stopped.
  bool WaitForDiskService() override;

 private:
  int InitInstaller() override;
  int InstallComponents() override;
  int LoadDlpLibrary() override;
  int CreateDlpEngine() override;
  bool HasDlpEngine() override;
  int AddProcessAsExempt() override;
  int SetInspectionStatus(int status) override;
  int SetVolumeAccess(char16_t letter, uint32_t access) override;
  void DestroyDlpEngine() override;
  bool CreateDiskFileSystem(char16_t letter, uint32_t* status) override;
  bool HasDiskFileSystem() override;
  bool BindAuditLog() override;
  bool CreateHostFileSystem() override;
  void CloseFileSystems() override;
  void ShowError(const char16_t* key) override;

  Obrisk::AccessToProtectedData::IDeviceIo* m_pIo;
  Obrisk::AccessToProtectedData::InstallerManager m_InstallerManager;
  Obrisk::AccessToProtectedData::CDlpFilterLibrary m_dlp;
  std::unique_ptr<CWin32EncryptedFileSystem> m_pDiskFs;
  std::unique_ptr<CAuditLog> m_pAudit;
  Obrisk::AccessToProtectedData::CNtfsOpenSequence m_road;
  char16_t m_cMediumLetter = 0;
};

#endif  // _WIN32
