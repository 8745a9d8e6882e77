// Private window messages between the explorer frame and its worker
// threads, change watcher, drop targets and Stop control.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/Win32Compat.h"
#ifndef WM_USER
#define WM_USER 0x0400
#endif
#endif

enum : unsigned {
  UM_PROGRESS_BEGIN = WM_USER + 1,
  UM_PROGRESS_END = WM_USER + 2,
  UM_PROGRESS_POS = WM_USER + 3,
  UM_STATUS_TEXT = WM_USER + 4,
  UM_OPERATION_DONE = WM_USER + 5,
  UM_QUERY_STOP = WM_USER + 6,
  UM_ITEM_STARTED = WM_USER + 7,
  UM_ITEM_DONE = WM_USER + 8,
  UM_REGISTER_EXTRACTED_FOLDER = WM_USER + 11,
  UM_REQUEST_STOP = WM_USER + 12,
  UM_ENTRY_DELETED = WM_USER + 21,  // wParam: const char16_t* medium path
  UM_ENTRY_ADDED = WM_USER + 22,    // wParam: const QX_FIND_DATAW*, lParam: TDirectory*
  UM_CANCEL_CLOSE = WM_USER + 23,
  UM_DROP_ON_TREE = WM_USER + 31,
  UM_DROP_ON_LIST = WM_USER + 32,
  UM_FILE_CHANGED = WM_USER + 33,
};
