// Stand-in for the DLP filter library: the three entry points by ordinal
// (obdlpflt.def) and an engine object with the table layout the program
// uses. Every call is logged. QVF_STANDIN_DLP_FAIL=<slot> makes that engine
// slot answer 5.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "StandInLog.h"

// Importing this makes the loader resolve tvload.dll when this library loads; the value it returns
// is logged by StandInInitialize.
extern "C" __declspec(dllimport) int __cdecl TvLoadStandIn();

namespace {

// One byte of letter, three reserved bytes and a 32-bit access, so the reserved bytes can be
// logged to check that the caller zeroed them.
struct Rule {
  uint8_t letter;
  uint8_t reserved[3];
  uint32_t access;
};
// Three pointers, of which only first and last are read: the rule count is last minus first.
struct RuleList {
  Rule* first;
  Rule* last;
  Rule* end;
};

// Only the slot named in QVF_STANDIN_DLP_FAIL answers 5; with QVF_STANDIN_DLP_FAIL=10,
// SetVolumesInspectionRules returns 5 and every other slot still returns 0.
int Failing(int slot) {
  const char* v = getenv("QVF_STANDIN_DLP_FAIL");
  return v && atoi(v) == slot ? 5 : 0;
}

// The exempt list: slot 0 adds (pid, flag).
struct ExemptList;
using AddFn = int(__thiscall*)(ExemptList*, uint32_t, uint32_t);
// The table pointer comes first, so a caller that calls slot 0 of the list reaches ListAdd; count
// is what AddExemptProcesses logs.
struct ExemptList {
  void* const* vtbl;
  uint32_t count;
};
int __thiscall ListAdd(ExemptList* self, uint32_t pid, uint32_t flag) {
  StandInLog("list.add pid=%u flag=%u", pid, flag);
  // Counts each add, so the log shows count=1 after one exempt process.
  self->count++;
  return 0;
}
void* const kListTable[] = {reinterpret_cast<void*>(&ListAdd)};

// The table pointer comes first so callers reach kEngineTable by slot; kind keeps the number given
// to CreateDriverEngine.
struct Engine {
  void* const* vtbl;
  int kind;
};

int __thiscall Unused(Engine*) {
  StandInLog("engine.unused");
  return 1;
}
int __thiscall SetInspectionStatus(Engine*, int status) {
  StandInLog("engine.SetInspectionStatus %d", status);
  return Failing(1);
}
int __thiscall AddExemptProcesses(Engine*, ExemptList* list) {
  StandInLog("engine.AddExemptProcesses count=%u", list ? list->count : 0u);
  return Failing(9);
}
int __thiscall SetVolumesInspectionRules(Engine*, const RuleList* rules) {
  // Pointer difference in Rule units; when it is 0, '?' and 9s are logged in place of the first
  // rule's fields.
  const int n = int(rules->last - rules->first);
  StandInLog("engine.SetVolumesInspectionRules count=%d letter=%c access=%u reserved=%d%d%d", n,
             n ? rules->first->letter : '?', n ? rules->first->access : 0u, n ? rules->first->reserved[0] : 9,
             n ? rules->first->reserved[1] : 9, n ? rules->first->reserved[2] : 9);
  return Failing(10);
}
ExemptList* __thiscall CreateExemptList(Engine*) {
  StandInLog("engine.CreateExemptList");
  // Slot 17 fails by returning no list, not by returning 5.
  if (Failing(17)) return nullptr;
  return new ExemptList{kListTable, 0};
}
void __thiscall ReleaseExemptList(Engine*, ExemptList* list) {
  StandInLog("engine.ReleaseExemptList");
  delete list;
}

// Each function sits at the index that its Failing call names, so a slot number in
// QVF_STANDIN_DLP_FAIL picks that function.
void* const kEngineTable[19] = {
    reinterpret_cast<void*>(&Unused),                    // 0
    reinterpret_cast<void*>(&SetInspectionStatus),       // 1
    reinterpret_cast<void*>(&Unused),                    // 2
    reinterpret_cast<void*>(&Unused),                    // 3
    reinterpret_cast<void*>(&Unused),                    // 4
    reinterpret_cast<void*>(&Unused),                    // 5
    reinterpret_cast<void*>(&Unused),                    // 6
    reinterpret_cast<void*>(&Unused),                    // 7
    reinterpret_cast<void*>(&Unused),                    // 8
    reinterpret_cast<void*>(&AddExemptProcesses),        // 9
    reinterpret_cast<void*>(&SetVolumesInspectionRules), // 10
    reinterpret_cast<void*>(&Unused),                    // 11
    reinterpret_cast<void*>(&Unused),                    // 12
    reinterpret_cast<void*>(&Unused),                    // 13
    reinterpret_cast<void*>(&Unused),                    // 14
    reinterpret_cast<void*>(&Unused),                    // 15
    reinterpret_cast<void*>(&Unused),                    // 16
    reinterpret_cast<void*>(&CreateExemptList),          // 17
    reinterpret_cast<void*>(&ReleaseExemptList),         // 18
};

}  // namespace

// Logs the path of the tvload.dll actually loaded, so a test can see which copy the loader picked.
extern "C" void __cdecl StandInInitialize() {
  wchar_t tv[MAX_PATH] = {};
  GetModuleFileNameW(GetModuleHandleW(L"tvload.dll"), tv, MAX_PATH);
  StandInLog("Initialize tvload=0x%x from %ls", TvLoadStandIn(), tv);
}

extern "C" void* __cdecl StandInCreateDriverEngine(int kind) {
  StandInLog("CreateDriverEngine %d", kind);
  return new Engine{kEngineTable, kind};
}

extern "C" void __cdecl StandInDestroyDriverEngine(void* engine) {
  StandInLog("DestroyDriverEngine");
  delete static_cast<Engine*>(engine);
}
