// The explorer frame's open and close: finding the medium, opening it
// through the medium factory, the messages of a failed open, the password
// callback, device removal and the close sequence.
#include "ui/MainFrame.h"

#include <dbt.h>
#include <shellapi.h>
#include <commdlg.h>
#include <shlobj.h>

#include "app/ClientPipe.h"
#include "ui/AccessDeniedDialog.h"
#include "fat/FATFileSystem.h"
#include "ui/MediumFactory.h"
#include "volume/Volume.h"
#include "ui/NewPassword.h"
#include "ui/OpenStatus.h"
#include "ui/Password.h"
#include "ui/UiMessage.h"
#include "platform/Utf.h"
#include "ui/MainFrameShared.h"
#include "ui/UiServices.h"
#include "ui/res/ui_resource.h"

using namespace mainframe;

namespace {

// Set to 1 by OnClose with a compare-exchange and put back to 0 on each way out of it. A WM_CLOSE
// dispatched while OnClose pumps messages, such as one posted by OnDeviceChange, therefore returns
// at once instead of starting a second close sequence.
volatile LONG g_lClosing = 0;

// Registry reader for the write-protection policies.
struct CRegistryPolicyReader : IPolicyReader {
  // Any failure reads as 0: a key that does not open, a failed query, or a value whose size is not
  // exactly four bytes. An absent policy therefore counts as off. The value's registry type is
  // fetched but not checked.
  uint32_t ReadDword(bool hkcu, const std::u16string& key, const std::u16string& value) override {
    HKEY h;
    if (::RegOpenKeyExW(hkcu ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, AsWide(key.c_str()), 0, KEY_READ, &h) !=
        ERROR_SUCCESS)
      return 0;
    DWORD v = 0, type = 0, size = sizeof v;
    LONG r = ::RegQueryValueExW(h, AsWide(value.c_str()), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    ::RegCloseKey(h);
    return r == ERROR_SUCCESS && size == sizeof v ? v : 0;
  }
  // Returns names in index order and stops at the first index RegEnumKeyExW does not answer with
  // ERROR_SUCCESS. A key that does not open gives an empty list.
  std::vector<std::u16string> SubKeys(bool hkcu, const std::u16string& key) override {
    std::vector<std::u16string> out;
    HKEY h;
    if (::RegOpenKeyExW(hkcu ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, AsWide(key.c_str()), 0, KEY_READ, &h) !=
        ERROR_SUCCESS)
      return out;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      // RegEnumKeyExW overwrites n with the length it wrote, so the buffer size in characters is
      // set again before every call.
      DWORD n = 256;
      if (::RegEnumKeyExW(h, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      out.push_back(AsU16(name));
    }
    ::RegCloseKey(h);
    return out;
  }
};

// Asks an installed full client about the medium's drive: its one-byte
// reply, or -1 when the pipe did not answer with one (*replyLength -1).
int ClientQuery(uint32_t command, char16_t letter, int* replyLength) {
  *replyLength = -1;
  // The drive letter travels as one byte, its low eight bits, so u'E' (0x45) is sent as 0x45. A
  // failed transaction leaves *replyLength at -1, which callers read as no client answering.
  CPipeRequest req;
  req.SetCommand(command);
  uint8_t b = uint8_t(letter);
  req.SetPayload(&b, 1);
  if (!req.Transact()) return -1;
  *replyLength = req.ReplyLength();
  int value = -1;
  return req.ReplyChar(&value) ? value : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing the medium

void CMainFrame::CloseFilesystem() {
  UiLog("[CMainFrame::CloseFilesystem] CloseFilesystem start ... \n");
  m_medium.Close();  // flushes the audit log, unmounts, releases the lock
  // The file-system pointer is cleared only after the medium has closed. The host file system made
  // in FinishOpen goes back to the factory that made it. OpenFilesystem calls this first, so every
  // open starts from this cleared state.
  m_pFileSystem = nullptr;
  if (m_pWin32FileSystem) {
    CMediumFactory::Destroy(m_pWin32FileSystem);
    m_pWin32FileSystem = nullptr;
  }
  m_cDriveLetter = 0;
}

std::u16string CMainFrame::MediumDrive() const {
  // A set override wins over the program's location. Otherwise "E:\App\x.exe" gives "E:" and
  // "\\srv\share\App\x.exe" gives "\\srv\share". A UNC path with nothing after the share, or a
  // path of neither form, is returned whole.
  if (!s_strMediumOverride.empty()) return s_strMediumOverride;
  wchar_t module[MAX_PATH * 2] = L"";
  ::GetModuleFileNameW(nullptr, module, MAX_PATH * 2);
  std::u16string path(AsU16(module));
  if (path.size() >= 2 && path[1] == u':') return path.substr(0, 2);
  // A UNC start has no drive; the share root stands in for it.
  size_t p = path.find(u'\\', 2);
  if (path.rfind(u"\\\\", 0) == 0 && p != std::u16string::npos) {
    size_t q = path.find(u'\\', p + 1);
    return path.substr(0, q);
  }
  return path;
}

// Reports whether the container cannot be written. A missing file or path sets *notFound and
// counts as writable; any other attribute failure counts as read-only. A set read-only attribute
// is probed by clearing it: if that fails the file is read-only, and if it works the old
// attributes are written straight back and the file counts as writable.
bool CMainFrame::ContainerReadOnly(const std::u16string& path, bool* notFound) {
  *notFound = false;
  DWORD attrs = ::GetFileAttributesW(AsWide(path.c_str()));
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      *notFound = true;
      return false;
    }
    return true;
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    if (!::SetFileAttributesW(AsWide(path.c_str()), attrs & ~FILE_ATTRIBUTE_READONLY)) return true;
    ::SetFileAttributesW(AsWide(path.c_str()), attrs);
  }
  return false;
}

// The dialog opens at the drive's root with a default name and the container filter. A false
// return covers both Cancel and a dialog failure, and the chosen path must fit in MAX_PATH
// characters.
bool CMainFrame::BrowseForContainer(const std::u16string& drive, std::u16string* chosenPath) {
  wchar_t file[MAX_PATH] = L"DVRem.qvf";
  const std::u16string filter = UiFileFilter(u"$IDS_BROWSE_QVF_FILTER", u"*.qvf");
  const std::u16string title = T(u"$IDS_BROWSE_QVF_TITLE");
  const std::u16string initial = drive + u"\\";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = m_hWnd;
  ofn.lpstrFilter = AsWide(filter.c_str());
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = AsWide(initial.c_str());
  ofn.lpstrTitle = AsWide(title.c_str());
  ofn.lpstrDefExt = L"qvf";
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
  if (!::GetOpenFileNameW(&ofn)) return false;
  *chosenPath = AsU16(file);
  return true;
}

// Works through a fixed order: drive, host policies, the root container or a browsed one, an
// installed client's claim, then the open itself. Read-only reasons accumulate in m_bMediaReadOnly
// and are never cleared here. The return is the open status, except that a cancelled browse
// returns FS_STATUS_SUCCESS with *browseCancelled set and nothing opened.
uint32_t CMainFrame::RunDiscovery(std::u16string* driveOut, std::u16string* chosenPath, bool* browseCancelled,
                                  SVolumeFailure* why, std::vector<uint8_t>* keyOut) {
  *browseCancelled = false;
  chosenPath->clear();
  // The drive of the program's own path.
  std::u16string drive = MediumDrive();
  *driveOut = drive;
  // For a UNC path this is a backslash rather than a drive letter.
  m_cProgramDrive = drive.empty() ? 0 : drive[0];

  // Host write-protection policies.
  CRegistryPolicyReader registry;
  bool policyReadOnly = false;
  // A reader installed in s_pPolicyReader replaces the registry one.
  if (HostWriteProtected(s_pPolicyReader ? *s_pPolicyReader : registry)) {
    policyReadOnly = true;
    m_bMediaReadOnly = true;
    UpdateCommandStates(!m_bWorkerRunning);
  }

  // The candidate container file at the drive's root.
  std::u16string candidate = ContainerCandidate(drive, [](const std::u16string& name) -> uint32_t {
    // Share mode 0 asks for exclusive access, so a file another process holds open fails with a
    // sharing error. The probe returns 0 on success, or the error code for ContainerCandidate to
    // judge.
    HANDLE h = ::CreateFileW(AsWide(name.c_str()), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    ::CloseHandle(h);
    return 0;
  });

  // Sector size by drive type.
  std::u16string root = drive + u"\\";
  uint32_t sectorSize = SectorSizeForDriveType(::GetDriveTypeW(AsWide(root.c_str())));

  bool notFound = false;
  // Only this first probe's notFound decides between the root container and asking the user to
  // browse.
  if (ContainerReadOnly(candidate, &notFound)) m_bMediaReadOnly = true;

  // The container at the drive's root, or one the user finds.
  SVolumeRequest req;
  // driveForm says the container was found at the drive's root. location starts as the drive and
  // becomes the browsed file's path when the user picks one.
  req.driveForm = !notFound;
  req.location = drive;
  if (notFound) {
    if (!BrowseForContainer(drive, chosenPath)) {
      *browseCancelled = true;
      UiMessage(m_hWnd, u"$IDS_ERR_BAD_QVF", MB_OK | MB_ICONERROR);
      // This message is the only one shown for a cancelled browse, because OpenFilesystem returns
      // false without calling ShowOpenStatus.
      return FS_STATUS_SUCCESS;
    }
    req.location = *chosenPath;
    bool nf = false;
    if (ContainerReadOnly(*chosenPath, &nf)) m_bMediaReadOnly = true;
  }

  // An installed client that owns the medium answers for it.
  int len = -1;
  // The letter is the first character of the location, so "F:\data\c.qvf" sends 'F'.
  int reply = ClientQuery(kQxPipeCmdOwnsMedium, req.location.empty() ? 0 : req.location[0], &len);
  // Only a one-byte reply means a client owns the medium. A reply of 0 becomes
  // FS_STATUS_CONTAINER_OPEN_FAILED and anything else becomes FS_STATUS_DEVICE_ACCESS_DENIED. In
  // both cases nothing is opened and CompleteOpen shows the status. No answer, or a reply of
  // another length, falls through to opening the medium here.
  if (len == 1) return reply == 0 ? FS_STATUS_CONTAINER_OPEN_FAILED : FS_STATUS_DEVICE_ACCESS_DENIED;

  // Open the medium ourselves.
  req.sectorSize = sectorSize;
  // readOnly carries every reason gathered above, while openReadOnly carries only the host policy.
  // The static PasswordCallback is the prompt the factory calls.
  req.readOnly = m_bMediaReadOnly;
  req.openReadOnly = policyReadOnly;
  req.fallBackToReadOnly = true;
  req.prompt = &CMainFrame::PasswordCallback;
  uint32_t status = CMediumFactory::OpenMedium(req, &m_medium, why, keyOut);
  if (status != FS_STATUS_SUCCESS) {
    UiLog("[CMainFrame::RunDiscovery] Error, opening the medium returned 0x%X, reason %d \n", unsigned(status),
          int(why->reason));
    return status;
  }
  // On success the file system and the read-only-password flag come from the opened medium. A FAT
  // left dirty at its last mount is only logged.
  m_pFileSystem = m_medium.FileSystem();
  m_bReadOnlyPassword = m_medium.OpenedWithReadOnlyPassword();
  if (m_medium.Volume() && m_medium.Volume()->Fat() && m_medium.Volume()->Fat()->WasDirtyAtMount())
    UiLog("[CMainFrame::RunDiscovery] The medium was not closed cleanly last time \n");
  // Write protection reported by the medium forces read-only, on top of the reasons gathered
  // before the open.
  if (m_medium.WriteProtected()) m_bMediaReadOnly = true;
  // A medium missing a part is read and never written.
  if (m_medium.Incomplete()) {
    m_bMediaReadOnly = true;
    UiLog("[CMainFrame::RunDiscovery] Error, a part of the medium is missing; opened read-only \n");
  }
  return status;
}

void CMainFrame::ShowOpenStatus(uint32_t status, const SVolumeFailure& why, const std::u16string& chosenPath,
                                const std::u16string& drive) {
  // The action depends on the status and on whether the failure reason is InUse.
  COpenAction action = OpenStatusAction(status, why.reason == EVolumeFailure::InUse);
  switch (action.kind) {
    case COpenAction::kAccessDenied: {
      CAccessDeniedDialog dlg(&CMainFrame::PasswordCallback, chosenPath.empty() ? drive : chosenPath);
      // The active window is preferred as owner, so the dialog sits above whatever window is in
      // front; the frame is the fallback.
      HWND owner = ::GetActiveWindow();
      dlg.DoModal(owner ? owner : m_hWnd);
      break;
    }
    case COpenAction::kClientOpenDrive: {
      char16_t letter = chosenPath.empty() ? (drive.empty() ? 0 : drive[0]) : chosenPath[0];
      int len = -1;
      int reply = ClientQuery(kQxPipeCmdClientDrive, letter, &len);
      // A one-byte reply above 0 is taken as the client's drive letter, and its root is opened in
      // the shell; 'G' gives "G:\". A one-byte reply of 0 or less shows nothing. Any other length
      // shows the command error with its error text.
      if (len == 1 && reply > 0) {
        wchar_t root[4] = {wchar_t(reply), L':', L'\\', 0};
        ::ShellExecuteW(m_hWnd, L"open", root, nullptr, nullptr, SW_SHOWNORMAL);
      } else if (len != 1) {
        UiMessage(m_hWnd, u"$IDS_ERR_VANTRIX_COMMAND", MB_OK | MB_ICONERROR, true);
      }
      break;
    }
    default:
      UiMessage(m_hWnd, action.key, MB_OK | MB_ICONERROR, action.withErrorText);
      break;
  }
}

// Needs a medium already open; it adds the host file system that copies use as their other side.
// If the factory gives none, the user is told, the whole medium is closed and false is returned.
// Read-only media switch the access pane on.
bool CMainFrame::FinishOpen() {
  // The audit log was bound by the volume layer with the medium.
  UiLog(m_bReadOnlyPassword ? "[CMainFrame::FinishOpen] ReadOnlyPassword = TRUE \n"
                            : "[CMainFrame::FinishOpen] ReadOnlyPassword = FALSE \n");
  uint32_t status = FS_STATUS_SUCCESS;
  m_pWin32FileSystem = CMediumFactory::CreateHost(&status);
  if (!m_pWin32FileSystem) {
    UiMessage(m_hWnd, u"$IDS_ERR_WIN32FILESYSTEM", MB_OK | MB_ICONERROR);
    UiLog("[CMainFrame::FinishOpen] Error, the host file system FAILED, returned value=0x%X \n", unsigned(status));
    CloseFilesystem();
    return false;
  }
  if (IsReadOnly()) SetAccessPane(true);
  return true;
}

// The previous medium is closed before discovery. driveOut receives the drive even when the browse
// is cancelled or the open fails.
bool CMainFrame::OpenFilesystem(std::u16string* driveOut) {
  CloseFilesystem();
  std::u16string drive, chosen;
  bool cancelled = false;
  SVolumeFailure why;
  uint32_t status = RunDiscovery(&drive, &chosen, &cancelled, &why);
  if (driveOut) *driveOut = drive;
  if (cancelled) return false;
  return CompleteOpen(status, why, chosen, drive);
}

bool CMainFrame::CompleteOpen(uint32_t status, const SVolumeFailure& why, const std::u16string& chosen,
                              const std::u16string& drive) {
  // A failed status and a success that left no file system take the same path. The medium is
  // closed and the pointer cleared before ShowOpenStatus picks the message.
  if (!m_pFileSystem || status != FS_STATUS_SUCCESS) {
    UiLog("[CMainFrame::OpenFilesystem] Error, no medium, FileSystemError = 0x%X \n", unsigned(status));
    m_medium.Close();
    m_pFileSystem = nullptr;
    ShowOpenStatus(status, why, chosen, drive);
    return false;
  }
  if (!FinishOpen()) return false;
  // What is there can still be read; the user is told the medium is damaged.
  if (why.reason == EVolumeFailure::Incomplete) UiMessage(m_hWnd, u"$IDS_ERR_BAD_QVF", MB_OK | MB_ICONERROR);
  return true;
}

void CMainFrame::OnDeviceChange(UINT eventCode, LPARAM eventData) {
  // Only a completed removal of a volume can close the frame.
  if (eventCode != DBT_DEVICEREMOVECOMPLETE || !eventData) return;
  const DEV_BROADCAST_HDR* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(eventData);
  if (hdr->dbch_devicetype != DBT_DEVTYP_VOLUME) return;
  DWORD mask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(eventData)->dbcv_unitmask;
  if (!mask) return;
  // The lowest set bit of the unit mask gives the letter: mask 0x10 has bit 4 set, so i is 4 and
  // the letter is 'E'. Only that one letter is compared.
  int i = 0;
  while (!(mask & (1u << i))) ++i;
  char16_t letter = char16_t(u'A' + i);
  char16_t own = m_cProgramDrive;
  // The program's drive is upper-cased by subtracting 32 ('e' becomes 'E'), because the letter
  // built from the mask is always upper-case.
  if (own >= u'a' && own <= u'z') own = char16_t(own - 32);
  // The close is posted rather than run here, so OnClose runs from the message loop after this
  // notification returns.
  if (letter == own) {
    UiLog("[CMainFrame::OnDeviceChange] post WM_CLOSE  \n");
    ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
  }
}

void CMainFrame::OnClose() {
  // A second close during the sequence does nothing.
  if (::InterlockedCompareExchange(&g_lClosing, 1, 0) != 0) return;
  ::InterlockedExchange(&m_lCloseCancel, 0);
  // Commands stay disabled for the whole sequence and are enabled again only if the close is
  // abandoned.
  UpdateCommandStates(false);
  // A running worker is stopped and waited for.
  if (m_bWorkerRunning) {
    ::InterlockedExchange(&m_lStop, 1);
    // Pumping lets the worker's posted messages reach the frame. OnOperationDone clears
    // m_bWorkerRunning, which ends the pump, and the stop request is withdrawn afterwards.
    PumpUntilWorkerEnds();
    ::InterlockedExchange(&m_lStop, 0);
  }
  // The watcher ends after a final pass, and what it reported is written
  // back (or let go) before the medium closes.
  StopWatcherForClose();
  DrainWriteBacksForClose();
  // A compare-exchange of 0 with 0 reads the flag atomically without changing it. Since it was
  // cleared at the start, only the stop, watcher or write-back steps above can have set it.
  bool cancelled = ::InterlockedCompareExchange(&m_lCloseCancel, 0, 0) != 0;
  // A wipe failure's Cancel abandons the close.
  if (!cancelled && WipeHostFilesOnClose()) {
    // The watcher's thread object is released before the watcher itself. The user data is saved
    // before CloseFilesystem because Save writes through m_pFileSystem.
    m_pWatcherThread.reset();
    m_pWatcher.reset();
    if (m_userData.m_bDirty) m_userData.Save(m_pFileSystem, m_bMediaReadOnly);
    CloseFilesystem();
    ::InterlockedExchange(&g_lClosing, 0);
    ::DestroyWindow(m_hWnd);
    return;
  }
  // When the close is abandoned, the watcher starts again and commands are enabled. The window
  // stays open, with g_lClosing cleared for a later close.
  RestartWatcher();
  UpdateCommandStates(true);
  ::InterlockedExchange(&g_lClosing, 0);
}

// ---------------------------------------------------------------------------
// Password callback

int CMainFrame::PasswordCallback(char16_t* buffer, bool wantNew, bool showIncorrect, const char16_t* policyNote) {
  // Returns 1 with the password copied into buffer, or 0 when the dialog does not end with OK.
  // wantNew picks the new-password dialog, which gets policyNote or an empty text when it is null;
  // otherwise showIncorrect goes to the entry dialog. The owner is the active window.
  HWND owner = ::GetActiveWindow();
  if (!wantNew) {
    CPassword dlg(showIncorrect);
    if (dlg.DoModal(owner) != IDOK) return 0;
    CopyPasswordOut(dlg.Password(), buffer);
    return 1;
  }
  CNewPassword dlg(policyNote ? std::u16string(policyNote) : std::u16string());
  if (dlg.DoModal(owner) != IDOK) return 0;
  CopyPasswordOut(dlg.Password(), buffer);
  return 1;
}
