/*
 * Binds the DLP filter library at run time. Load has the installer manager pin the extracted
 * files, loads the library by full path with a search limited to its own folder and System32, and
 * resolves three entry points by ordinal. CreateEngine then runs Initialize and makes the engine
 * object, which the other methods drive by calling entries in its table of virtual functions. That
 * order is required: each engine method returns FAIL while no engine is held. The engine pointer
 * is the only state these operations share; DestroyEngine clears it and the destructor calls
 * DestroyEngine, while the module handle is never freed.
 */
#include "ntfs/DlpFilterLibrary.h"

#include "app/DiagLog.h"
#include "ntfs/NtfsResult.h"

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
// Defined here for headers that lack these LoadLibraryExW flags.
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace Obrisk::AccessToProtectedData {

namespace {

// The engine's and the list's operations are C++ member functions of the
// library: "this" in ECX, arguments on the stack, removed by the callee.
using SetInspectionStatusFn = int(__thiscall*)(void* self, int status);
using AddExemptProcessesFn = int(__thiscall*)(void* self, void* list);
using SetVolumesInspectionRulesFn = int(__thiscall*)(void* self, const DlpRuleList* rules);
using CreateExemptListFn = void*(__thiscall*)(void* self);
using ReleaseExemptListFn = void(__thiscall*)(void* self, void* list);
using ExemptListAddFn = int(__thiscall*)(void* self, uint32_t processId, uint32_t flag);

// Reads the object's first pointer as its table of functions and returns the entry at the given
// position, cast to the wanted function type.
template <typename Fn>
Fn Slot(void* object, int position) {
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Fn>(table[position]);
}

template <typename Fn>
Fn Ordinal(HMODULE m, int ordinal) {
  // MAKEINTRESOURCEA turns the ordinal into the name argument, so GetProcAddress looks the export
  // up by number; a missing export yields null.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, MAKEINTRESOURCEA(ordinal))));
}

}  // namespace

CDlpFilterLibrary::~CDlpFilterLibrary() { DestroyEngine(); }

int CDlpFilterLibrary::Load(InstallerManager& manager) {
  QxLogWrite("[CNtfsSupportMainFrame::ProcessObdlpfltDll] starting...\n");
  if (!manager.IsValid()) {
    QxLogWrite("[CNtfsSupportMainFrame::ProcessObdlpfltDll] Error - installer manager is not valid\n");
    return INSTALLER_MANAGER_IS_NOT_VALID;
  }
  QxLogWrite("[CNtfsSupportMainFrame::ProcessObdlpfltDll]  m_InstallerManager.IsValid()\n");
  // Held until the library and its imports are mapped: what loads is what
  // the program carries.
  PinList pins;
  // The pins stay in this local until Load returns, which is after LoadLibraryExW has mapped the
  // library and its imports.
  if (manager.PinDependencies(&pins) != SUCCESS) {
    QxLogWrite("[CNtfsSupportMainFrame::ProcessObdlpfltDll] Error - Failed to load ObDlpFlt, err=0x%x \n",
               unsigned(ERROR_FILE_INVALID));
    return FAIL;
  }
  const std::u16string path = JoinPath(manager.ExtractionFolder(), kDlpLibraryName);
  m_hModule = LoadLibraryExW(reinterpret_cast<const wchar_t*>(path.c_str()), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m_hModule) {
    QxLogWrite("[CNtfsSupportMainFrame::ProcessObdlpfltDll] Error - Failed to load ObDlpFlt, err=0x%x \n",
               unsigned(GetLastError()));
    return FAIL;
  }
  QxLogWrite("[CNtfsSupportMainFrame::ProcessObdlpfltDll]  LoadLibrary loaded %ws.\n", path.c_str());
  // The module handle stays set if an entry point is missing; CreateEngine's own pointer checks
  // then refuse to run.
  m_pfnCreateDriverEngine = Ordinal<CreateDriverEngineFn>(m_hModule, kDlpCreateDriverEngine);
  if (!m_pfnCreateDriverEngine) {
    QxLogWrite("[CNtfsSupportMainFrame::ProcessObdlpfltDll] Error - Failed to get CreateDriverEngine addr, err=0x%x \n",
               unsigned(GetLastError()));
    return FAIL;
  }
  m_pfnDestroyDriverEngine = Ordinal<DestroyDriverEngineFn>(m_hModule, kDlpDestroyDriverEngine);
  if (!m_pfnDestroyDriverEngine) {
    QxLogWrite("[CNtfsSupportMainFrame::ProcessObdlpfltDll] Error - Failed to get DestroyDriverEngine addr, "
               "err=0x%x \n", unsigned(GetLastError()));
    return FAIL;
  }
  m_pfnInitialize = Ordinal<InitializeFn>(m_hModule, kDlpInitialize);
  if (!m_pfnInitialize) {
    QxLogWrite("[CNtfsSupportMainFrame::ProcessObdlpfltDll] Error - Failed to get Initialize addr, err=0x%x \n",
               unsigned(GetLastError()));
    return FAIL;
  }
  return SUCCESS;
}

int CDlpFilterLibrary::CreateEngine() {
  if (!m_pfnInitialize || !m_pfnCreateDriverEngine) {
    QxLogWrite("[CNtfsSupportMainFrame::SetupDLPFilter] Error, DLP functions are not initialized \n");
    return FAIL;
  }
  // Initialize runs on every CreateEngine call, before the engine is made.
  m_pfnInitialize();
  m_pEngine = m_pfnCreateDriverEngine(kDriverEngineKind);
  if (!m_pEngine) {
    QxLogWrite("[CNtfsSupportMainFrame::SetupDLPFilter] Error, Failed to create dlp driver engine \n");
    return FAIL;
  }
  return SUCCESS;
}

int CDlpFilterLibrary::AddProcessAsExempt(uint32_t processId) {
  if (!m_pEngine) {
    QxLogWrite("[CNtfsSupportMainFrame::AddProcessAsExempt] Error, No Engine \n");
    return FAIL;
  }
  void* list = Slot<CreateExemptListFn>(m_pEngine, kSlotCreateExemptList)(m_pEngine);
  if (!list) {
    QxLogWrite("[CNtfsSupportMainFrame::AddProcessAsExempt] Error, Failed to create exempt process records \n");
    return CREATE_EXEMPT_PROCESS_RECORDS_FAILED;
  }
  // The result of the add itself is not checked; only the engine's answer in r decides.
  Slot<ExemptListAddFn>(list, kExemptListSlotAdd)(list, processId, 1);
  const int r = Slot<AddExemptProcessesFn>(m_pEngine, kSlotAddExemptProcesses)(m_pEngine, list);
  // The list is released whether or not the engine accepted it.
  Slot<ReleaseExemptListFn>(m_pEngine, kSlotReleaseExemptList)(m_pEngine, list);
  // The engine reports success as zero; any other value is a failure.
  if (r != 0) {
    QxLogWrite("[CNtfsSupportMainFrame::AddProcessAsExempt] Error, Failed to add unlock as exempt process, returned "
               "value=%d \n", r);
    return Add_PROCESS_AS_EXEMPT_FAILED;
  }
  return SUCCESS;
}

int CDlpFilterLibrary::SetInspectionStatus(int status) {
  if (!m_pEngine) return FAIL;
  if (Slot<SetInspectionStatusFn>(m_pEngine, kSlotSetInspectionStatus)(m_pEngine, status) != 0) {
    QxLogWrite("[CNtfsSupportMainFrame::SetupDLPFilter] Error, SetInspectionStatus FAILED \n");
    return SET_INSPECTION_STATUS_FAILED;
  }
  return SUCCESS;
}

int CDlpFilterLibrary::SetVolumeAccess(char16_t letter, uint32_t access) {
  if (!m_pEngine) return FAIL;
  // The rule holds one ASCII byte.
  if (!((letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z'))) return FAIL;
  // For u'e' the rule holds byte 0x65 unchanged; the letter's case is not folded.
  DlpVolumeRule rule = {uint8_t(letter), {0, 0, 0}, access};
  // A list of exactly one rule: first points at it, and last and end point one past it. The rule
  // lives on the stack only for this call.
  DlpRuleList rules = {&rule, &rule + 1, &rule + 1};
  const int r = Slot<SetVolumesInspectionRulesFn>(m_pEngine, kSlotSetVolumesInspectionRules)(m_pEngine, &rules);
  if (r != 0) {
    QxLogWrite("[CNtfsSupportMainFrame::SetNtfsEncryptedDriveAccessRights] Error, SetVolumesInspectionRules FAILED, "
               "returned value=%d \n", r);
    return FAIL;
  }
  return SUCCESS;
}

void CDlpFilterLibrary::DestroyEngine() {
  // Repeated calls do nothing after the first, because the pointer is cleared even when no destroy
  // function was resolved.
  if (m_pEngine && m_pfnDestroyDriverEngine) m_pfnDestroyDriverEngine(m_pEngine);
  m_pEngine = nullptr;
}

}  // namespace Obrisk::AccessToProtectedData
