// Progress, status and confirmations of a long file operation. The window's
// worker implements it with dialogs; the command-line tool and tests with
// their own answers. Answers: 0 cancel, 1 no, 2 yes.
#pragma once

#include <cstdint>
#include <string>

#include "media/IFilesystem.h"

class IUICallback {
 public:
  virtual ~IUICallback() = default;
  virtual void AddProgress(uint64_t amount) = 0;
  virtual void SetStatus(const std::u16string& text) = 0;
  virtual bool ItemStarting(const char16_t* source, const char16_t* destination) = 0;
  virtual void ItemDone(const char16_t* source, const char16_t* destination) = 0;
  virtual void RegisterExtractedFolder(const char16_t* hostPath) = 0;
  virtual bool IsCancelled() = 0;
  virtual int ConfirmOverwrite(IFilesystem* destFs, const char16_t* destination, IFilesystem* srcFs,
                               const char16_t* source) = 0;
  virtual int ConfirmSpecialWipe(IFilesystem* fs, const char16_t* path) = 0;
  virtual int ConfirmSpecialDelete(IFilesystem* fs, const char16_t* path) = 0;
  virtual std::u16string OperationText(int kind) = 0;
  // An entry of the source left out because its name cannot be joined into
  // a host path safely (reason: EUnsafeHostName), or because it is no file
  // or folder to copy (ESkippedEntry); destinationFolder is where
  // it would have gone. The copy goes on unless IsCancelled says otherwise.
  virtual void ItemSkipped(const char16_t* source, const char16_t* destinationFolder, int reason) {}
};

// Why a name from a medium cannot become part of a host path as it stands.
enum EUnsafeHostName : int {
  HOST_NAME_SAFE = 0,
  HOST_NAME_SEPARATOR = 1,  // empty, ".", "..", or holds "/", "\", ":" or a control character
  HOST_NAME_DEVICE = 2,     // a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any extension)
  HOST_NAME_INVALID = 3,    // a character Windows refuses in names (< > " | ? *)
};
// Further reasons for ItemSkipped: entries of the host that are no file or
// folder to copy.
enum ESkippedEntry : int {
  SKIP_LINK_TO_FOLDER = 16,  // a symbolic link (or junction) to a folder: not followed, as mcopy does
  SKIP_BROKEN_LINK = 17,     // a symbolic link whose target is missing
  SKIP_NOT_REGULAR = 18,     // a pipe, socket or device
};
// windowsHost: the host applies Windows' name rules as well.
EUnsafeHostName QxUnsafeHostName(const char16_t* name, bool windowsHost);
