// How a worker reaches the frame: the frame's private messages (sent and
// posted), its modal error messages and its confirmation dialogs. The window
// side implements these with SendMessage/PostMessage and real dialogs; tests
// with recorders and scripted answers.
#pragma once

#include <cstdint>
#include <string>

#include "media/IFilesystem.h"

class IOpsSink {
 public:
  virtual ~IOpsSink() = default;
  // Synchronous message to the frame (the frame's result).
  virtual intptr_t Send(unsigned msg, uintptr_t wParam, intptr_t lParam) = 0;
  // Posted message (progress position only).
  virtual void Post(unsigned msg, uintptr_t wParam, intptr_t lParam) = 0;
  // Error message owned by the frame, with OK (and Cancel when okCancel);
  // error is the last-error value whose system text is appended. Returns
  // 1 for OK, 2 for Cancel.
  virtual int ShowError(const std::u16string& text, bool okCancel, uint32_t error) = 0;
  // Whether the frame's Stop was pressed. By default the frame is asked
  // with UM_QUERY_STOP; a sink that can read the frame's flag directly
  // answers without a round trip (asked once per copied block).
  virtual bool QueryStop();
};

// Buttons of the confirmation dialogs.
enum : int {
  kConfirmCancel = 2,
  kConfirmYes = 1108,
  kConfirmYesToAll = 1109,
  kConfirmNo = 1110,
  kConfirmNoToAll = 1111,
};

// Forms of the special-entry confirmation (read-only, hidden or system).
enum EConfirmForm : int { CONFIRM_OVERWRITE = 0, CONFIRM_WIPE = 1, CONFIRM_DELETE = 2 };

class IConfirmPrompter {
 public:
  virtual ~IConfirmPrompter() = default;
  // The overwrite dialog; returns the pressed button (kConfirm*).
  virtual int AskOverwrite(IFilesystem* dstFs, const char16_t* destination, IFilesystem* srcFs,
                           const char16_t* source) = 0;
  // The special-entry dialog in one of its forms; returns the pressed button.
  virtual int AskSpecial(int form, IFilesystem* fs, const char16_t* path) = 0;
};
