/*
 * Maps Win32 message-box flag words to what the dialogs show: the icon from the icon bits, and the
 * buttons and their results from the button bits. It also gives the result of Escape and builds
 * the message text with an error description appended.
 */
#include "app/MessageText.h"

#include <cstdio>

#include "platform/Utf.h"

QxMessageIcon QxIconForFlags(uint32_t flags) {
  // Error icon bits (0x10), no icon bits and any unknown value all give Error.
  switch (flags & kQxMbIconMask) {
    case 0x20:
      return QxMessageIcon::Question;
    case 0x30:
      return QxMessageIcon::Warning;
    case 0x40:
      return QxMessageIcon::Information;
    default:
      return QxMessageIcon::Error;
  }
}

std::vector<QxMessageButton> QxButtonsForFlags(uint32_t flags) {
  // The buttons are listed right to left. In case 6, Continue comes first, so Cancel ends up
  // leftmost.
  switch (flags & kQxMbButtonMask) {
    case 0:
      return {{u"$IDS_OK", kQxIdOk}};
    case 1:
      return {{u"$IDS_CANCEL", kQxIdCancel}, {u"$IDS_OK", kQxIdOk}};
    case 2:
      return {{u"$IDS_IGNORE", kQxIdIgnore}, {u"$IDS_RETRY", kQxIdRetry}, {u"$IDS_ABORT", kQxIdAbort}};
    case 3:
      return {{u"$IDS_CANCEL", kQxIdCancel}, {u"$IDS_NO", kQxIdNo}, {u"$IDS_YES", kQxIdYes}};
    case 4:
      return {{u"$IDS_NO", kQxIdNo}, {u"$IDS_YES", kQxIdYes}};
    case 5:
      return {{u"$IDS_CANCEL", kQxIdCancel}, {u"$IDS_RETRY", kQxIdRetry}};
    case 6:
      return {{u"$IDS_CONTINUE", kQxIdContinue}, {u"$IDS_RETRY", kQxIdTryAgain}, {u"$IDS_CANCEL", kQxIdCancel}};
    case 9:
      return {{u"$IDS_IGNORE", kQxIdIgnore}, {u"$IDS_CANCEL", kQxIdCancel}};
    default:
      return {};
  }
}

int QxEscapeResultForFlags(uint32_t flags) {
  std::vector<QxMessageButton> buttons = QxButtonsForFlags(flags);
  // Example: Yes/No (4) has no Cancel and two buttons, so 0 is returned and Escape is ignored. OK
  // alone (0) gives OK.
  if (buttons.empty()) return kQxIdOk;
  for (const auto& b : buttons)
    if (b.result == kQxIdCancel) return kQxIdCancel;
  return buttons.size() == 1 ? buttons[0].result : 0;
}

std::u16string QxComposeMessage(const std::u16string& text, bool appendError, DWORD error,
                                const std::u16string& systemText) {
  // A zero error or a cancellation adds nothing, even when appendError is set.
  if (!appendError || error == 0 || error == ERROR_CANCELLED) return text;
  std::u16string sys = systemText;
  if (sys.empty()) {
    char buf[64];
    snprintf(buf, sizeof buf, "Unknown error (0x%X)", unsigned(error));
    sys = Utf8ToUtf16(buf);
  }
  while (!sys.empty() && (sys.back() == u'\n' || sys.back() == u'\r')) sys.pop_back();
  return text + u"\n" + sys;
}
