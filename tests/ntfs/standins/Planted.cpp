// A program a user might leave in the extraction folder before the
// install: it only logs that it ran.
#include <windows.h>

#include "StandInLog.h"

int wmain() {
  StandInLog("PLANTED program ran");
  return 0;
}
