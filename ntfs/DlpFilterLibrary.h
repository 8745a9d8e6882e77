// The binding to the DLP filter library "obdlpflt.dll": loaded by full path
// from the installer's extraction folder after its bytes were checked, entry
// points taken by ordinal, and the engine object driven through its table of
// virtual operations. The layouts and calling conventions are written down
// in docs/formats.md ("DLP filter library").
#pragma once

#include <cstdint>
#include <string>

namespace Obrisk::AccessToProtectedData {

// One volume rule as the engine reads it.
struct DlpVolumeRule {
  uint8_t letter;       // ASCII drive letter
  uint8_t reserved[3];  // 0
  uint32_t access;      // the program passes 1
};
static_assert(sizeof(DlpVolumeRule) == 8, "volume rule is 8 bytes");

// The rule list handed to SetVolumesInspectionRules: three pointers
// (first rule, one past the last rule, end of storage).
struct DlpRuleList {
  DlpVolumeRule* first;
  DlpVolumeRule* last;
  DlpVolumeRule* end;
};

// Ordinals of the entry points.
enum DlpOrdinal : int { kDlpInitialize = 1, kDlpDestroyDriverEngine = 2, kDlpCreateDriverEngine = 3 };

// Positions in the engine's and the exempt list's tables.
enum DlpEngineSlot : int {
  kSlotSetInspectionStatus = 1,
  kSlotAddExemptProcesses = 9,
  kSlotSetVolumesInspectionRules = 10,
  kSlotCreateExemptList = 17,
  kSlotReleaseExemptList = 18,
};
constexpr int kExemptListSlotAdd = 0;
constexpr int kDriverEngineKind = 4;  // CreateDriverEngine's argument

}  // namespace Obrisk::AccessToProtectedData

#ifdef _WIN32

#include <windows.h>

#include "ntfs/InstallerManager.h"

namespace Obrisk::AccessToProtectedData {

class CDlpFilterLibrary {
 public:
  CDlpFilterLibrary() = default;
  ~CDlpFilterLibrary();  // destroys an engine still held; the library stays loaded
  CDlpFilterLibrary(const CDlpFilterLibrary&) = delete;
  CDlpFilterLibrary& operator=(const CDlpFilterLibrary&) = delete;

  // Checks the extracted libraries against their resources, loads
  // "<folder>\obdlpflt.dll" (its imports come from beside it or System32,
  // never from the search path) and takes the entry points. SUCCESS,
  // INSTALLER_MANAGER_IS_NOT_VALID or FAIL.
  int Load(InstallerManager& manager);
  HMODULE Module() const { return m_hModule; }

  // Initialize, then CreateDriverEngine(4). SUCCESS or FAIL.
  int CreateEngine();
  // Creates an exempt list, adds (pid, 1), hands it to the engine and
  // releases it. SUCCESS, CREATE_EXEMPT_PROCESS_RECORDS_FAILED or
  // Add_PROCESS_AS_EXEMPT_FAILED.
  int AddProcessAsExempt(uint32_t processId);
  // SUCCESS or SET_INSPECTION_STATUS_FAILED.
  int SetInspectionStatus(int status);
  // One rule for the letter. SUCCESS or FAIL.
  int SetVolumeAccess(char16_t letter, uint32_t access);
  // DestroyDriverEngine(engine), once.
  void DestroyEngine();
  bool HasEngine() const { return m_pEngine != nullptr; }

 private:
  using InitializeFn = void(__cdecl*)();
  using CreateDriverEngineFn = void*(__cdecl*)(int);
  using DestroyDriverEngineFn = void(__cdecl*)(void*);

  HMODULE m_hModule = nullptr;
  InitializeFn m_pfnInitialize = nullptr;
  CreateDriverEngineFn m_pfnCreateDriverEngine = nullptr;
  DestroyDriverEngineFn m_pfnDestroyDriverEngine = nullptr;
  void* m_pEngine = nullptr;
};

}  // namespace Obrisk::AccessToProtectedData

#endif  // _WIN32
