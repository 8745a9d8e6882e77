/*
 * The worker's callback, which passes the worker's calls on to the frame and to the dialogs.
 * Progress and status go through the sink: status and item reports are sent synchronously, and
 * progress positions are posted. Confirmations go through the prompter. Record turns each pressed
 * button into an answer of 0, 1 or 2, and keeps it as the answer for every later question of the
 * same kind when a "to all" button was pressed. Any cancel answer latches m_bCancelled. From then
 * on IsCancelled stays true and ItemDone stops reporting.
 */
#include "ui/ops/UICallback.h"

#include "media/AuditLogName.h"
#include "platform/LastError.h"
#include "ui/FrameMessages.h"
#include "ui/UiServices.h"

namespace {
constexpr DWORD kSpecial = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool IsSpecial(DWORD attrs) { return attrs != INVALID_FILE_ATTRIBUTES && (attrs & kSpecial); }
}  // namespace

bool ResetSpecialAttributes(IFilesystem* fs, const char16_t* path, DWORD attrs) {
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  // Example: READONLY|ARCHIVE (0x21) leaves ARCHIVE (0x20). READONLY alone leaves 0, which becomes
  // FILE_ATTRIBUTE_NORMAL. HIDDEN|DIRECTORY leaves DIRECTORY only.
  DWORD now = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? DWORD(FILE_ATTRIBUTE_DIRECTORY) : (attrs & ~kSpecial);
  if (now == 0) now = FILE_ATTRIBUTE_NORMAL;
  return fs->SetFileAttributes(path, now);
}

void CUICallback::AddProgress(uint64_t amount) {
  m_qwDone += amount;
  // The position is in scaled units. With divisor 16, 160,000 bytes done post position 10000.
  m_pSink->Post(UM_PROGRESS_POS, uintptr_t(m_qwDone / m_dwDivisor), 0);
}

void CUICallback::SetStatus(const std::u16string& text) {
  m_pSink->Send(UM_STATUS_TEXT, reinterpret_cast<uintptr_t>(text.c_str()), 0);
}

bool CUICallback::ItemStarting(const char16_t* source, const char16_t* destination) {
  // An item whose source or destination is an audit-log name is refused: false is returned, and
  // UM_ITEM_STARTED is never sent for it.
  if ((source && QxIsAuditLogName(source)) || (destination && QxIsAuditLogName(destination))) return false;
  m_pSink->Send(UM_ITEM_STARTED, reinterpret_cast<uintptr_t>(source), reinterpret_cast<intptr_t>(destination));
  return true;
}

void CUICallback::ItemDone(const char16_t* source, const char16_t* destination) {
  // After a cancel, finished items are no longer reported to the frame.
  if (m_bCancelled) return;
  m_pSink->Send(UM_ITEM_DONE, reinterpret_cast<uintptr_t>(source), reinterpret_cast<intptr_t>(destination));
}

void CUICallback::RegisterExtractedFolder(const char16_t* hostPath) {
  m_pSink->Send(UM_REGISTER_EXTRACTED_FOLDER, reinterpret_cast<uintptr_t>(hostPath), 0);
}

// Without a shared flag, the frame is asked synchronously; any nonzero reply means stop.
bool IOpsSink::QueryStop() { return Send(UM_QUERY_STOP, 0, 0) != 0; }

void CUICallback::ItemSkipped(const char16_t* source, const char16_t* destinationFolder, int) {
  // The name came from the medium: no control character reaches the dialog.
  std::u16string shown = source ? source : u"";
  for (auto& c : shown)
    if (c < 0x20 || c == 0x7F) c = u'?';
  std::u16string text = UiFormat(UiFormat(UiText(u"$IDS_ERR_COPY"), shown), destinationFolder ? destinationFolder : u"");
  // The error box has OK and Cancel; ShowError returns 2 for Cancel, which cancels the whole
  // operation.
  if (m_pSink->ShowError(text, true, ERROR_INVALID_NAME) == 2) m_bCancelled = 1;
}

// Once cancelled, the sink is no longer asked.
bool CUICallback::IsCancelled() { return m_bCancelled || m_pSink->QueryStop(); }

int CUICallback::Record(int button, Answer* stored) {
  int answer = 0;
  switch (button) {
    case kConfirmYes: answer = 2; break;
    case kConfirmYesToAll: answer = 2; stored->toAll = 1; break;
    case kConfirmNo: answer = 1; break;
    case kConfirmNoToAll: answer = 1; stored->toAll = 1; break;
    default: answer = 0; break;  // Cancel, closed, or the dialog failed
  }
  stored->value = answer;
  // On cancel the stored value becomes 0 but toAll stays unset, so a later call would show the
  // dialog again.
  if (answer == 0) m_bCancelled = 1;
  return answer;
}

int CUICallback::AskSpecial(int form, Answer* stored, IFilesystem* fs, const char16_t* path, DWORD attrs) {
  // A stored "to all" answer is reused without a dialog. For example, after "No to All" every
  // later entry of this form gets 1.
  int answer = stored->toAll ? stored->value : Record(m_pPrompter->AskSpecial(form, fs, path), stored);
  // Attributes are cleared on yes, whether the yes came from the dialog or from a stored answer. A
  // failed reset is not reported.
  if (answer == 2) ResetSpecialAttributes(fs, path, attrs);
  return answer;
}

int CUICallback::ConfirmOverwrite(IFilesystem* destFs, const char16_t* destination, IFilesystem* srcFs,
                                  const char16_t* source) {
  const DWORD attrs = destFs->GetFileAttributes(destination);
  const bool special = IsSpecial(attrs);
  int answer;
  if (m_overwrite.toAll) {
    answer = m_overwrite.value;
  } else {
    answer = Record(m_pPrompter->AskOverwrite(destFs, destination, srcFs, source), &m_overwrite);
    if (answer == 0) return 0;
  }
  // Example: after "Yes to All" a hidden destination still goes to the special dialog, which keeps
  // its own stored answer in m_overwriteSpecial. A "No" or a plain entry returns at once.
  if (answer != 2 || !special) return answer;
  // A read-only, hidden or system destination is asked about separately,
  // even after "Yes to All".
  return AskSpecial(CONFIRM_OVERWRITE, &m_overwriteSpecial, destFs, destination, attrs);
}

int CUICallback::ConfirmSpecialWipe(IFilesystem* fs, const char16_t* path) {
  DWORD attrs = fs->GetFileAttributes(path);
  // An entry without special bits, or one whose attributes cannot be read, is a yes (2) without a
  // dialog.
  if (!IsSpecial(attrs)) return 2;
  return AskSpecial(CONFIRM_WIPE, &m_wipeSpecial, fs, path, attrs);
}

int CUICallback::ConfirmSpecialDelete(IFilesystem* fs, const char16_t* path) {
  DWORD attrs = fs->GetFileAttributes(path);
  if (!IsSpecial(attrs)) return 2;
  return AskSpecial(CONFIRM_DELETE, &m_deleteSpecial, fs, path, attrs);
}

std::u16string CUICallback::OperationText(int kind) {
  switch (kind) {
    case 0: return UiText(u"$IDS_DELETING");
    case 1:
    case 2: return UiText(u"$IDS_MOVING");
    case 3: return UiText(u"$IDS_WIPING");
    default: return u"%s";
  }
}

void CUICallback::BeginProgress(uint64_t total, const std::u16string& status) {
  m_strStatus = status;
  if (!m_strStatus.empty()) SetStatus(m_strStatus);
  m_qwDone = 0;
  // The +1 keeps the divisor at least 1 and the range below 65536. Example: total 1,000,000 gives
  // divisor 16 and range 62500; total 0 gives divisor 1 and range 0.
  m_dwDivisor = uint32_t(total / 65536 + 1);
  m_pSink->Send(UM_PROGRESS_BEGIN, 0, intptr_t(total / m_dwDivisor));
}

void CUICallback::EndProgress() {
  if (!m_strStatus.empty()) SetStatus(m_strStatus);
  m_pSink->Send(UM_PROGRESS_END, 0, 0);
  m_qwDone = 0;
  // The divisor goes back to 1, so an AddProgress after the end uses no old scaling.
  m_dwDivisor = 1;
}
