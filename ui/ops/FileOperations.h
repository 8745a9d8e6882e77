// The worker procedures (copy, delete, host wipe), the texts they show, the
// frame's per-item completion table and the short commands that change the
// medium without a worker. Portable: they talk to the frame only through
// IOpsSink, so they run in tests without windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/ops/OperationContext.h"
#include "ui/ops/OpsSink.h"
#include "ui/ops/UICallback.h"

// Copy worker (kinds 0 to 4): measure, then copy folders and then files;
// the first failed item ends the operation after its message.
void RunCopyWorker(COperationContext* ctx, CUICallback* cb, IOpsSink* sink);
// Delete worker (kind 5): folders, then files; a failed item is reported and
// the next one tried.
void RunDeleteWorker(COperationContext* ctx, CUICallback* cb, IOpsSink* sink);
// Host wipe worker (kind 6): extracted files, extracted folders, temporary
// folders, on the context's source (host) file system.
void RunHostWipeWorker(COperationContext* ctx, CUICallback* cb, IOpsSink* sink);
// Runs the worker for ctx->m_nKind.
void RunOperation(COperationContext* ctx, CUICallback* cb, IOpsSink* sink);

// The part after the last "\" (the whole text when it has none).
std::u16string OpsBaseName(const std::u16string& path);
// "..." followed by the last 30 characters when longer than 30.
std::u16string ShortenPath(const std::u16string& path);
// A path as messages show it: on the medium "E:" + path, then shortened.
std::u16string ShownPath(const std::u16string& path, bool onMedium, char16_t drive);
// "$IDS_ERR_COPY" for one failed item of a copy of the given kind.
std::u16string CopyErrorText(const std::u16string& source, const std::u16string& destination, int kind,
                             char16_t drive);

// Entries a delete of these lists removes: each listed folder and file plus
// everything below every folder.
uint64_t DeleteTotal(IFilesystem* fs, const std::vector<std::u16string>& folders,
                     const std::vector<std::u16string>& files);
// The delete confirmation's text: the single item's name, or "%i items".
std::u16string DeleteConfirmText(uint64_t total, const std::u16string& singleName);

// Status text for UM_ITEM_STARTED; empty when nothing is shown (write back).
std::u16string ItemStartedText(int kind, const std::u16string& source);

// What the frame does for UM_ITEM_DONE.
struct CItemDoneAction {
  int nAuditAction = 0;        // 0: no audit record
  std::u16string strFirst;     // first name of the record
  std::u16string strSecond;    // second name of the record
  bool bAddToExtractedFiles = false;  // put the destination on the wipe list
  bool bOpenAndWatch = false;  // open the temporary copy and watch it
  bool bWriteBack = false;     // the watcher's write back finished (audit 8 unless it handles it)
};
CItemDoneAction ItemDoneAction(int kind, const std::u16string& source, const std::u16string& destination);

// Path of an entry inside a medium or host folder.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);

// New folder / new file in a folder of fs: base (the "$" key's text) or
// base followed by 1 .. 998, the first name no entry has. Returns false when
// none is free (nothing created, *errorText empty) or the create failed
// (*errorText is "$IDS_ERR_CREATE" with the shortened name).
std::u16string NewEntryName(IFilesystem* fs, const std::u16string& folder, const std::u16string& base);
bool CreateNewEntry(IFilesystem* fs, const std::u16string& folder, bool isFolder, std::u16string* name,
                    std::u16string* errorText);

// Rename by label edit. An empty new name does nothing (false, no text).
// On success the audit record to write: 12 with the new path when
// *justCreated was set (it is cleared), else 10 with the old and new path.
struct CRenameResult {
  bool bRenamed = false;
  int nAuditAction = 0;
  std::u16string strFirst, strSecond;
  std::u16string strError;  // "$IDS_ERR_RENAME" text on failure
};
CRenameResult RenameEntry(IFilesystem* fs, const std::u16string& folder, const std::u16string& oldName,
                          const std::u16string& newName, bool* justCreated);

// End of a label edit of oldName in folder: newName is the edited text, or
// null when the edit was cancelled. *justCreatedPath is the path of the entry
// that New folder / New file just made and whose edit gives its first name
// ("" when none); every end of an edit clears it. That entry's record is
// 12 with the name it keeps (the new one, or its first one when the edit
// was cancelled, unchanged or the rename failed); another entry's rename is
// 10 with the old and new path; an edit that changes nothing records
// nothing.
CRenameResult EndLabelEdit(IFilesystem* fs, const std::u16string& folder, const std::u16string& oldName,
                           const char16_t* newName, std::u16string* justCreatedPath);

// Set attributes; on failure *errorText is "$IDS_ERR_SETATTRS" with the name.
bool SetEntryAttributes(IFilesystem* fs, const std::u16string& path, DWORD attributes, std::u16string* errorText);
