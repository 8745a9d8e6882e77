/*
 * Worker bodies and frame-side helpers of file operations. RunOperation picks the worker by kind:
 * delete, host wipe, or copy for every other kind. Workers report through the callback (progress,
 * cancel, extracted items) and the sink (errors, frame messages), and each ends by sending
 * UM_OPERATION_DONE. The frame-side helpers build status and error texts and map a finished item
 * to its audit action and follow-up. They also create, rename or set attributes of entries,
 * returning error text for the caller to show.
 */
#include "ui/ops/FileOperations.h"

#include "media/IUICallback.h"
#include "platform/LastError.h"
#include "ui/CommandRules.h"
#include "ui/FrameMessages.h"
#include "ui/UiServices.h"

namespace {

// Failure value of the size and copy calls: all bits set.
constexpr uint64_t kFail = ~0ull;

// Fills the first and then the second "%s" of a localised format.
std::u16string Format2(const std::u16string& format, const std::u16string& a, const std::u16string& b) {
  // The inner call fills the first placeholder, and the outer one fills the one left.
  return UiFormat(UiFormat(format, a), b);
}

bool IgnoredWipeError(DWORD err) {
  // These errors are not wipe failures: none, a cancel, or an item already gone.
  return err == 0 || err == ERROR_CANCELLED || err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::u16string OpsBaseName(const std::u16string& path) {
  size_t at = path.rfind(u'\\');
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

std::u16string ShortenPath(const std::u16string& path) {
  // A longer path keeps its last 30 characters behind "...": a 40-character path becomes 33
  // characters.
  if (path.size() <= 30) return path;
  return u"..." + path.substr(path.size() - 30);
}

std::u16string ShownPath(const std::u16string& path, bool onMedium, char16_t drive) {
  // A medium path gets the drive letter in front: drive E and \a\b give E:\a\b.
  if (onMedium && drive) return ShortenPath(std::u16string(1, drive) + u":" + path);
  return ShortenPath(path);
}

std::u16string CopyErrorText(const std::u16string& source, const std::u16string& destination, int kind,
                             char16_t drive) {
  const bool sourceOnMedium = OpSourceIsMedium(kind);
  // Exactly one side is on the medium: the source when the kind reads from it, else the
  // destination.
  return Format2(UiText(u"$IDS_ERR_COPY"), ShownPath(source, sourceOnMedium, drive),
                 ShownPath(destination, !sourceOnMedium, drive));
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
  if (!folder.empty() && folder.back() == u'\\') return folder + name;
  return folder + u"\\" + name;
}

// ---------------------------------------------------------------------------
// Copy worker

void RunCopyWorker(COperationContext* ctx, CUICallback* cb, IOpsSink* sink) {
  IFilesystem* src = ctx->m_pSrcFs;
  IFilesystem* dst = ctx->m_pDstFs;
  const int kind = ctx->m_nKind;
  TDirectory* destDir = ctx->m_pDestDir;

  // 1. Measure.
  uint64_t total = 0;
  for (const auto& folder : ctx->m_lstFolders) {
    if (cb->IsCancelled()) break;
    uint64_t bytes = 0;
    // With no destination and a byte counter, the call only sums the folder's size.
    src->CopyTreeTo(nullptr, folder.c_str(), nullptr, cb, false, true, &bytes);
    total += bytes;
  }
  for (const auto& file : ctx->m_lstFiles) {
    if (cb->IsCancelled()) break;
    uint64_t size = src->GetFileSizeByName(file.c_str());
    // A file whose size cannot be read adds nothing to the total.
    if (size != kFail) total += size;
  }
  ctx->m_qwTotal = total;
  cb->BeginProgress(total, ctx->m_strStatus);

  // 2. Copy, folders first.
  struct Item {
    const std::u16string* path;
    bool folder;
  };
  std::vector<Item> items;
  // The items point into the context's lists, which must stay unchanged while the loop runs.
  for (const auto& f : ctx->m_lstFolders) items.push_back({&f, true});
  for (const auto& f : ctx->m_lstFiles) items.push_back({&f, false});

  int outcome = COPY_COMPLETE;
  for (const Item& item : items) {
    if (cb->IsCancelled()) break;
    const std::u16string& source = *item.path;
    // The destination folder is prefixed as it stands, so it must end with a separator. A
    // destination name replaces the base name only for files.
    const std::u16string destination =
        ctx->m_strDestFolder + (!item.folder && !ctx->m_strDestName.empty() ? ctx->m_strDestName : OpsBaseName(source));
    uint64_t result;
    if (item.folder) {
      // A folder the extract creates goes on the wipe list before data lands
      // in it; one that was already there is not the extract's to remove
      // (its extracted files are listed one by one).
      if ((kind == OP_EXTRACT || kind == OP_COPY_OUT_DRAG) &&
          dst->GetFileAttributes(destination.c_str()) == INVALID_FILE_ATTRIBUTES)
        cb->RegisterExtractedFolder(destination.c_str());
      result = src->CopyTreeTo(dst, source.c_str(), destination.c_str(), cb, ctx->m_bConfirmOverwrite != 0, false,
                               nullptr);
    } else {
      result = src->CopyFileTo(dst, source.c_str(), destination.c_str(), cb, ctx->m_bConfirmOverwrite != 0);
    }

    if (result == kFail) {
      const DWORD err = GetLastError();
      // Stop, or Cancel in a confirmation: the item has been cleaned up and
      // the operation ends like any other, without a failure message.
      if (err == ERROR_CANCELLED && cb->IsCancelled()) break;
      outcome = COPY_FAILED;
      int answer = sink->ShowError(CopyErrorText(source, destination, kind, ctx->m_chDrive), true, err);
      // Answer 2 counts as the user's cancel; for a write-back it also asks the frame to cancel
      // closing.
      const bool userCancelled = answer == 2;
      if (kind == OP_WRITE_BACK && userCancelled) sink->Send(UM_CANCEL_CLOSE, 0, 0);
      if (kind == OP_OPEN || kind == OP_WRITE_BACK) {
        ctx->m_bItemFailed = 1;
        std::u16string shown = destination;
        // A "+" after the destination marks a write-back the user cancelled.
        if (kind == OP_WRITE_BACK && userCancelled) shown += u"+";
        cb->ItemDone(source.c_str(), shown.c_str());
      }
      break;  // a failed copy ends the operation
    }

    if (destDir) {
      // fd is a local, so its address passed in the message is valid only during this Send.
      QX_FIND_DATAW fd;
      QXHANDLE h = dst->FindFirstFile(destination.c_str(), &fd);
      if (h != QX_INVALID_HANDLE) {
        dst->FindClose(h);
        sink->Send(UM_ENTRY_ADDED, reinterpret_cast<uintptr_t>(&fd), reinterpret_cast<intptr_t>(destDir));
      }
    }
    if (cb->IsCancelled()) break;
  }

  // A cancel without a failure reports stopped; a failure stays failed.
  if (outcome == COPY_COMPLETE && cb->IsCancelled()) outcome = COPY_STOPPED;
  // The outcome pointer is optional.
  if (ctx->m_pnOutcome) *ctx->m_pnOutcome = outcome;
  cb->EndProgress();
  sink->Send(UM_OPERATION_DONE, 0, reinterpret_cast<intptr_t>(destDir));
}

// ---------------------------------------------------------------------------
// Delete worker

uint64_t DeleteTotal(IFilesystem* fs, const std::vector<std::u16string>& folders,
                     const std::vector<std::u16string>& files) {
  // Each listed item counts one, plus what CountTree reports for each folder: two files and a
  // folder reporting 5 give 8.
  uint64_t total = folders.size() + files.size();
  for (const auto& folder : folders) {
    uint32_t count = 0;
    fs->CountTree(folder.c_str(), &count);
    total += count;
  }
  return total;
}

std::u16string DeleteConfirmText(uint64_t total, const std::u16string& singleName) {
  // Fewer than two items name the single entry; otherwise the count fills the multiple-items text.
  const std::u16string what = total < 2 ? singleName : UiFormatInt(UiText(u"$IDS_MULTIPLE_ITEMS"), (long long)total);
  return UiFormat(UiText(u"$ID_CFD_ARE_YOU_SURE"), what);
}

void RunDeleteWorker(COperationContext* ctx, CUICallback* cb, IOpsSink* sink) {
  IFilesystem* fs = ctx->m_pSrcFs;
  // The total is not computed here; it must be in the context before the worker starts.
  cb->BeginProgress(ctx->m_qwTotal, ctx->m_strStatus);
  struct Item {
    const std::u16string* path;
    bool folder;
  };
  std::vector<Item> items;
  for (const auto& f : ctx->m_lstFolders) items.push_back({&f, true});
  for (const auto& f : ctx->m_lstFiles) items.push_back({&f, false});
  for (const Item& item : items) {
    if (cb->IsCancelled()) break;
    const char16_t* path = item.path->c_str();
    bool ok = item.folder ? fs->DeleteTree(path, cb) : fs->DeleteFileCb(path, cb);
    if (ok) {
      // The path in the message points into the context's list.
      sink->Send(UM_ENTRY_DELETED, reinterpret_cast<uintptr_t>(path), 0);
      continue;
    }
    const DWORD err = GetLastError();
    // A cancel during a delete shows no error.
    if (err != ERROR_CANCELLED)
      sink->ShowError(UiFormat(UiText(u"$IDS_ERR_DELETE"), OpsBaseName(*item.path)), false, err);
    // a failed delete goes on with the next item
  }
  cb->EndProgress();
  sink->Send(UM_OPERATION_DONE, 0, 0);
}

// ---------------------------------------------------------------------------
// Host wipe worker

void RunHostWipeWorker(COperationContext* ctx, CUICallback* cb, IOpsSink* sink) {
  IFilesystem* fs = ctx->m_pSrcFs;
  cb->BeginProgress(ctx->m_qwTotal, ctx->m_strStatus);
  DWORD firstError = 0;
  std::u16string failing;
  bool cancelled = false;
  auto note = [&](const std::u16string& path) {
    DWORD err = GetLastError();
    // Only the first failure that counts is kept, with the path where it happened, and it is the
    // one shown.
    if (!firstError && !IgnoredWipeError(err)) {
      firstError = err;
      failing = path;
    }
  };
  auto status = [&](const std::u16string& path) { cb->SetStatus(UiFormat(UiText(u"$IDS_WIPING"), path)); };

  // Wipe-file and wipe-folder count their own progress steps.
  for (const auto& file : ctx->m_lstFiles) {
    // The assignment records the cancel, so the later loops and the final error message are
    // skipped.
    if ((cancelled = cb->IsCancelled())) break;
    status(file);
    if (!fs->WipeFile(file.c_str(), cb, true)) note(file);
  }
  for (size_t i = 0; !cancelled && i < ctx->m_lstFolders.size(); ++i) {
    const auto& folder = ctx->m_lstFolders[i];
    if ((cancelled = cb->IsCancelled())) break;
    status(folder);
    std::u16string sub;
    // sub names the path inside the folder where the wipe stopped, when the call reports one.
    if (!fs->WipeFolder(folder.c_str(), cb, true, false, true, &sub)) note(sub.empty() ? folder : sub);
  }
  for (size_t i = 0; !cancelled && i < ctx->m_lstTempFolders.size(); ++i) {
    const auto& folder = ctx->m_lstTempFolders[i];
    if ((cancelled = cb->IsCancelled())) break;
    status(folder);
    std::u16string sub;
    if (!fs->WipeFolder(folder.c_str(), cb, true, false, false, &sub)) note(sub.empty() ? folder : sub);
  }
  cb->EndProgress();
  // A cancelled wipe shows no error, even if one was noted.
  if (firstError && !cancelled) {
    int answer = sink->ShowError(UiFormat(UiText(u"$IDS_ERR_WIPE"), failing), true, firstError);
    if (answer == 2) sink->Send(UM_CANCEL_CLOSE, 0, 0);
  }
  // WPARAM is 1 here, while the other workers send 0.
  sink->Send(UM_OPERATION_DONE, 1, 0);
}

void RunOperation(COperationContext* ctx, CUICallback* cb, IOpsSink* sink) {
  if (ctx->m_nKind == OP_DELETE)
    RunDeleteWorker(ctx, cb, sink);
  else if (ctx->m_nKind == OP_WIPE_HOST)
    RunHostWipeWorker(ctx, cb, sink);
  else
    RunCopyWorker(ctx, cb, sink);
}

// ---------------------------------------------------------------------------
// Frame side

std::u16string ItemStartedText(int kind, const std::u16string& source) {
  // A write-back shows no per-item status text.
  if (kind == OP_WRITE_BACK) return std::u16string();
  return UiFormat(UiText(kind == OP_OPEN ? u"$IDS_OPENING" : u"$IDS_COPYING"), OpsBaseName(source));
}

CItemDoneAction ItemDoneAction(int kind, const std::u16string& source, const std::u16string& destination) {
  CItemDoneAction a;
  // Audit numbers by kind: extract and drag-out 7, copy-in and write-back 8, open 9; any other
  // kind keeps the defaults.
  switch (kind) {
    case OP_EXTRACT:
      a.nAuditAction = 7;
      a.strFirst = source;
      a.strSecond = destination;
      a.bAddToExtractedFiles = true;
      break;
    case OP_OPEN:
      a.nAuditAction = 9;
      a.strFirst = source;
      a.bOpenAndWatch = true;
      break;
    case OP_COPY_IN:
      a.nAuditAction = 8;
      a.strFirst = source;
      a.strSecond = destination;
      break;
    case OP_COPY_OUT_DRAG:
      a.nAuditAction = 7;
      a.strFirst = source;
      a.strSecond = destination;
      break;
    case OP_WRITE_BACK:
      a.nAuditAction = 8;
      a.strFirst = source;
      a.strSecond = destination;
      a.bWriteBack = true;
      break;
    default:
      break;
  }
  return a;
}

std::u16string NewEntryName(IFilesystem* fs, const std::u16string& folder, const std::u16string& base) {
  return NextNewName(base, [&](const std::u16string& name) {
    return fs->GetFileAttributes(JoinPath(folder, name).c_str()) != INVALID_FILE_ATTRIBUTES;
  });
}

bool CreateNewEntry(IFilesystem* fs, const std::u16string& folder, bool isFolder, std::u16string* name,
                    std::u16string* errorText) {
  errorText->clear();
  *name = NewEntryName(fs, folder, UiText(isFolder ? u"$IDS_NEWFOLDER" : u"$IDS_NEWFILE"));
  // An empty name from the search means no free name was found; nothing is created.
  if (name->empty()) return false;
  const std::u16string path = JoinPath(folder, *name);
  bool ok;
  if (isFolder) {
    ok = fs->CreateDirectory(path.c_str(), nullptr);
  } else {
    // CREATE_NEW fails rather than overwrite when the name appeared after the search.
    QXHANDLE h = fs->CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    // A handle that fails to close also counts as a failure.
    ok = h != QX_INVALID_HANDLE && fs->CloseHandle(h);
  }
  if (!ok) *errorText = UiFormat(UiText(u"$IDS_ERR_CREATE"), ShortenPath(*name));
  return ok;
}

CRenameResult RenameEntry(IFilesystem* fs, const std::u16string& folder, const std::u16string& oldName,
                          const std::u16string& newName, bool* justCreated) {
  CRenameResult r;
  if (newName.empty()) return r;
  const std::u16string oldPath = JoinPath(folder, oldName);
  const std::u16string newPath = JoinPath(folder, newName);
  if (!fs->MoveFile(oldPath.c_str(), newPath.c_str())) {
    r.strError = UiFormat(UiText(u"$IDS_ERR_RENAME"), oldName);
    return r;
  }
  r.bRenamed = true;
  // The first rename of a just-created entry is audited as a creation (12) under its new name, and
  // the flag is cleared.
  if (justCreated && *justCreated) {
    *justCreated = false;
    r.nAuditAction = 12;
    r.strFirst = newPath;
  } else {
    r.nAuditAction = 10;
    r.strFirst = oldPath;
    r.strSecond = newPath;
  }
  return r;
}

CRenameResult EndLabelEdit(IFilesystem* fs, const std::u16string& folder, const std::u16string& oldName,
                           const char16_t* newName, std::u16string* justCreatedPath) {
  const std::u16string oldPath = JoinPath(folder, oldName);
  // The entry counts as just created only if the stored path equals its old path. The stored path
  // is cleared either way, so it applies to one edit only.
  bool created = justCreatedPath && !justCreatedPath->empty() && *justCreatedPath == oldPath;
  if (justCreatedPath) justCreatedPath->clear();
  CRenameResult r;
  const std::u16string text = newName ? std::u16string(newName) : std::u16string();
  // An empty or unchanged label is not a rename.
  if (!text.empty() && text != oldName) r = RenameEntry(fs, folder, oldName, text, &created);
  // A new entry whose rename was skipped or failed is still audited as created, under its old
  // path.
  if (!r.bRenamed && created) {
    // The new entry keeps its first name: that is the name it was made with.
    r.nAuditAction = 12;
    r.strFirst = oldPath;
    r.strSecond.clear();
  }
  return r;
}

bool SetEntryAttributes(IFilesystem* fs, const std::u16string& path, DWORD attributes, std::u16string* errorText) {
  // The error text is filled only on failure, and only when a string was passed.
  if (fs->SetFileAttributes(path.c_str(), attributes)) return true;
  if (errorText) *errorText = UiFormat(UiText(u"$IDS_ERR_SETATTRS"), OpsBaseName(path));
  return false;
}
