// Stand-in for tvload.dll: one export that obdlpflt.dll imports, so that a
// test sees where the loader found it.
#include <windows.h>

extern "C" __declspec(dllexport) int __cdecl TvLoadStandIn() { return 0x7410; }
