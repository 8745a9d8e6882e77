// One long file operation as the frame hands it to a worker: what to copy,
// delete or wipe, between which file systems, and where to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/IFilesystem.h"

struct TDirectory;

// Operation kinds; the worker's current kind is visible to the frame.
enum EOperationKind : int {
  OP_EXTRACT = 0,        // medium -> host folder
  OP_OPEN = 1,           // medium -> host temporary folder, then opened
  OP_COPY_IN = 2,        // host -> medium folder
  OP_COPY_OUT_DRAG = 3,  // medium -> host extraction folder (drag, clipboard)
  OP_WRITE_BACK = 4,     // host temporary copy -> medium
  OP_DELETE = 5,         // on the medium
  OP_WIPE_HOST = 6,      // on the host
};

// Created by the frame, owned and freed by the frame when the operation ends
// (on UM_OPERATION_DONE; the worker touches nothing after sending it).
struct COperationContext {
  void* m_hFrame = nullptr;          // frame window (HWND on Windows)
  IFilesystem* m_pSrcFs = nullptr;   // source; the medium for delete, the host for wipe
  IFilesystem* m_pDstFs = nullptr;   // destination of copies
  std::u16string m_strStatus;        // status pane text while the operation runs
  std::vector<std::u16string> m_lstFiles;    // full source paths
  std::vector<std::u16string> m_lstFolders;  // full source paths
  std::vector<std::u16string> m_lstTempFolders;  // host wipe only
  std::u16string m_strDestFolder;    // always ending in "\"
  // The name a single file is copied to (a write-back lands under the
  // medium file's current name); empty: the source's own name.
  std::u16string m_strDestName;
  TDirectory* m_pDestDir = nullptr;  // destination folder model, or none
  uint8_t m_bConfirmOverwrite = 0;
  char16_t m_chDrive = 0;            // the medium's drive letter, for messages
  uint64_t m_qwTotal = 0;            // entries (delete, wipe) or bytes (copies)
  int m_nKind = OP_EXTRACT;
  // The frame's Stop flag, read by the worker without a round trip to the
  // window; none means the worker asks the frame with UM_QUERY_STOP.
  volatile long* m_plStop = nullptr;
  // Set by the copy worker before it reports the completion of an item that
  // failed (open and write-back report failed items too).
  uint8_t m_bItemFailed = 0;
  // Where the copy worker writes how it ended (ECopyOutcome), just before
  // UM_OPERATION_DONE; owned by whoever started the copy and waits for its
  // end (the drag and the clipboard copy), or none.
  int* m_pnOutcome = nullptr;
};

// How a copy ended.
enum ECopyOutcome : int {
  COPY_COMPLETE = 1,  // every item was copied (or skipped at the user's answer)
  COPY_STOPPED = 2,   // Stop, or Cancel in a confirmation
  COPY_FAILED = 3,    // an item could not be copied
};

// True for the kinds whose source side is the medium.
inline bool OpSourceIsMedium(int kind) {
  return kind == OP_EXTRACT || kind == OP_OPEN || kind == OP_COPY_OUT_DRAG || kind == OP_DELETE;
}
