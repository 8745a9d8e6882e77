// The portable half of the message dialogs: the text with the system's
// error text appended, the icon of a flag word, and the buttons of a type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Win32Compat.h"

// The Win32 message-box flags and results the dialogs understand.
enum : uint32_t {
  kQxMbButtonMask = 0x0F,
  kQxMbIconMask = 0xF0,
  kQxMbIconError = 0x10,
  kQxMbIconQuestion = 0x20,
  kQxMbIconWarning = 0x30,
  kQxMbIconInformation = 0x40,
};
enum QxDialogResult : int {
  kQxIdOk = 1,
  kQxIdCancel = 2,
  kQxIdAbort = 3,
  kQxIdRetry = 4,
  kQxIdIgnore = 5,
  kQxIdYes = 6,
  kQxIdNo = 7,
  kQxIdTryAgain = 10,
  kQxIdContinue = 11,
};

enum class QxMessageIcon { Error, Question, Warning, Information };
QxMessageIcon QxIconForFlags(uint32_t flags);

// One push button of the modal dialog: its caption key and its result.
struct QxMessageButton {
  const char16_t* key;
  int result;
};
// The buttons of a type, right to left (the order in which the dialog's
// buttons 1021, 1020, 1019 receive them). Types without captions of their
// own (7, 8, and unknown ones) get no entries.
std::vector<QxMessageButton> QxButtonsForFlags(uint32_t flags);
// The result of Escape or the close box: Cancel when the type has it, else
// the only button's result (OK), else 0 (Escape is ignored).
int QxEscapeResultForFlags(uint32_t flags);

// text, and with appendError and an error other than 0 and
// ERROR_CANCELLED, a line feed and the system text of the error (trailing
// line ends removed; "Unknown error (0x%X)" when systemText is empty).
std::u16string QxComposeMessage(const std::u16string& text, bool appendError, DWORD error,
                                const std::u16string& systemText);
