/*
 * Opens a medium for one command and turns a failed open into a single stderr line plus an exit
 * code. QvfOpenVolume and QvfOpenContainer both start from RequestFor, set the access flags and
 * call the volume layer's Open. On failure they clear *out and end in Report, so the message and
 * the exit code come from the same status and failure record. QxDescribeFailure answers from the
 * failure reason and otherwise falls back to QxDescribeStatus, which reads the password source's
 * flags set by the prompts inside that open.
 */
#include "tools/MediumAccess.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/Utf.h"
#include "tools/Commands.h"
#include "tools/PasswordSource.h"
#include "tools/SizeParser.h"

namespace {

// Every request carries the password callback, so any unlock inside Open asks through
// CPasswordSource.
SVolumeRequest RequestFor(const std::string& medium) {
  SVolumeRequest req;
  req.location = Utf8ToUtf16(medium);
#ifdef _WIN32
  // "E:" names the drive's root, like "E:\".
  if (req.location.size() == 2 && req.location[1] == u':') req.location += u"\\";
#endif
  req.prompt = &CPasswordSource::Callback;
  return req;
}

// Both open functions fail only through here, printing "MEDIUM: reason" and returning the code
// derived from the same status and reason.
int Report(const std::string& medium, uint32_t status, const SVolumeFailure& why) {
  QvfFail(medium + ": " + QxDescribeFailure(status, why));
  return QvfExitForFailure(status, why);
}

// Empty when the medium's facts were not loaded, so callers decide from the status alone;
// otherwise a clause starting with "; " to append to a sentence.
std::string RecoveryNote(const SBlobFacts& f) {
  if (!f.loaded) return "";
  return f.RecoveryAvailable() ? "; 'qvf recover' opens it with the help desk's response"
                               : "; 'qvf recover' cannot open it (no help-desk recovery on this medium)";
}

}  // namespace

// Read clears audit binding and the sweep of leftovers so a read leaves the medium as it is;
// ReadAudit keeps the request's defaults; Write forbids the fallback to read-only, so a medium
// that only opens read-only fails here instead of reaching a command that changes it.
int QvfOpenVolume(const std::string& medium, EAccess access, std::unique_ptr<CVolume>* out) {
  SVolumeRequest req = RequestFor(medium);
  switch (access) {
    case EAccess::Read:
      req.readOnly = true;
      req.bindAudit = false;
      req.sweepLeftovers = false;
      break;
    case EAccess::ReadAudit:
      break;
    case EAccess::Write:
      req.wantWrite = true;
      req.fallBackToReadOnly = false;
      break;
  }
  // Set before Open because the prompts run inside it through the callback.
  CPasswordSource::SetPromptLabel("Password for " + medium);
  SVolumeFailure why;
  uint32_t status = CVolume::Open(req, out, &why);
  // A success status without an object still counts as failure, and the reset means no caller
  // holds an object when the return is not QVF_EXIT_OK.
  if (status != FS_STATUS_SUCCESS || !*out) {
    out->reset();
    return Report(medium, status, why);
  }
  return QVF_EXIT_OK;
}

// No prompt label is set because no password is asked; a read open may settle for read-only, a
// write open may not.
int QvfOpenContainer(const std::string& medium, bool forWrite, std::unique_ptr<CMediumContainer>* out) {
  SVolumeRequest req = RequestFor(medium);
  req.wantWrite = forWrite;
  req.fallBackToReadOnly = !forWrite;
  SVolumeFailure why;
  uint32_t status = CMediumContainer::Open(req, out, &why);
  if (status != FS_STATUS_SUCCESS || !*out) {
    out->reset();
    return Report(medium, status, why);
  }
  return QVF_EXIT_OK;
}

std::string QxDescribeFailure(uint32_t status, const SVolumeFailure& why) {
  // Reasons with their own wording return at once; Unlock and None fall through to the status
  // text, so a wrong password is described by its key status, and NotFat borrows the status
  // wording of FS_STATUS_NOT_FAT.
  switch (why.reason) {
    case EVolumeFailure::InUse: return "medium in use by another program";
    case EVolumeFailure::NoSuchPath: return "no such file or folder";
    case EVolumeFailure::NotFound: return "no medium found (neither dvrem000.qvf nor DVRem.qvf)";
    case EVolumeFailure::CannotOpen: return "container file cannot be opened (access denied or in use by the system)";
    case EVolumeFailure::NotAContainer: return "not a medium (container header missing or damaged)";
    case EVolumeFailure::OldVersion: return "not a medium (no container header of version 3 or later)";
    case EVolumeFailure::CryptoUnavailable: return "the crypto library cannot be started";
    case EVolumeFailure::NotFat: return QxDescribeStatus(FS_STATUS_NOT_FAT, why.facts);
    case EVolumeFailure::ReadOnly:
      switch (why.readOnly) {
        case EReadOnlyReason::ReadOnlyPassword: return "opened with the read-only password; changes are not allowed";
        default: return "the medium is write-protected";
      }
    case EVolumeFailure::Incomplete:
      return "medium incomplete (" + QxDescribeGap(why.gap) + "); it opens read-only at most, nothing is changed";
    case EVolumeFailure::Unlock:
    case EVolumeFailure::None:
      break;
  }
  return QxDescribeStatus(status, why.facts);
}

// The reason decides first: InUse has its own code, an unlock failure or no reason goes by the key
// status, and any other reason, e.g. NotFound, gives QVF_EXIT_FAILED whatever the status.
int QvfExitForFailure(uint32_t status, const SVolumeFailure& why) {
  if (why.reason == EVolumeFailure::InUse) return QVF_EXIT_IN_USE;
  if (why.reason == EVolumeFailure::Unlock || why.reason == EVolumeFailure::None) return QvfExitForStatus(status);
  return QVF_EXIT_FAILED;
}

int QvfExitForStatus(uint32_t status) {
  switch (status) {
    case FS_STATUS_SUCCESS: return QVF_EXIT_OK;
    case FS_STATUS_ACCESS_DENIED:
    case FS_STATUS_ACCESS_DENIED2:
    case FS_STATUS_DECRYPT_FAILED: return QVF_EXIT_PASSWORD;
    case FS_STATUS_TOO_MANY_ATTEMPTS:
    case FS_STATUS_LOCKED_REMOTE_HELP:
    case FS_STATUS_LOCKED_AUTO_ONLY:
    case FS_STATUS_LOCKED_NO_HELP: return QVF_EXIT_LOCKED;
    default: return QVF_EXIT_FAILED;
  }
}

std::string QxDescribeGap(const SMediumGap& gap) {
  if (!gap.missingFile.empty()) {
    std::u16string name = gap.missingFile;
    // Only the last step of the missing file's path is shown, split at either separator:
    // "E:\m\DVREM001.QVF" gives "part DVREM001.QVF of its series is missing".
    size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos) name = name.substr(slash + 1);
    return "part " + Utf16ToUtf8(name) + " of its series is missing";
  }
  if (gap.claimedBytes > gap.heldBytes)
    return "its volume needs " + FormatSize(gap.claimedBytes) + " but the container files hold " +
           FormatSize(gap.heldBytes) + "; a part is missing";
  return "nothing missing";
}

std::string QxFormatLocalTime(uint64_t fileTime) {
  FILETIME local;
  SYSTEMTIME st;
  // Either conversion failing yields "(invalid time)" instead of wrong digits.
  if (!QxFileTimeToLocal(U64ToFileTime(fileTime), &local) || !QxFileTimeToSystemTime(local, &st))
    return "(invalid time)";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return buf;
}

std::string QxDescribeStatus(uint32_t status, const SBlobFacts& f) {
  // A negative count means the attempts are unknown and adds nothing; left 1 with permanent set
  // gives " (1 attempt left before the medium locks)", left 3 without it " (3 attempts left before
  // a temporary lock)".
  auto attemptsLeft = [&]() -> std::string {
    bool permanent = false;
    int left = f.AttemptsLeft(&permanent);
    if (left < 0) return "";
    return " (" + std::to_string(left) + " attempt" + (left == 1 ? "" : "s") +
           (permanent ? " left before the medium locks)" : " left before a temporary lock)");
  };
  const bool wrong = CPasswordSource::WrongPasswordSeen();
  switch (status) {
    case FS_STATUS_SUCCESS:
      return "done";
    case FS_STATUS_ACCESS_DENIED:
    case FS_STATUS_ACCESS_DENIED2:
      // Checked from most to least specific: all terminal tries used, one wrong answer, an answer
      // over 255 units that Callback refused, a file or stdin run dry, and last the text for no
      // answer.
      if (CPasswordSource::TriesUsedUp())
        return std::to_string(CPasswordSource::kPromptTries) + " wrong passwords; giving up" + attemptsLeft();
      if (wrong) return "wrong password" + attemptsLeft();
      if (CPasswordSource::TooLong()) return "password longer than 255 characters";
      if (CPasswordSource::Exhausted()) return "no password given";
      return CPasswordSource::NoAnswerText();
    case FS_STATUS_STANDALONE_FORBIDDEN:
      return "the medium cannot be opened with a password (no usable password record, or the new password breaks "
             "the medium's password policy)";
    case FS_STATUS_HEADER_DAMAGED:
      return "medium damaged (key blob missing or unreadable)";
    case FS_STATUS_DECRYPT_FAILED:
      if (CPasswordSource::TriesUsedUp())
        return std::to_string(CPasswordSource::kPromptTries) + " wrong passwords; giving up" + attemptsLeft();
      if (wrong) return "wrong password" + attemptsLeft();
      return "the key could not be decrypted with this password";
    case FS_STATUS_TOO_MANY_ATTEMPTS: {
      uint64_t until = f.TemporaryLockEnd();
      // A lock end of zero means the end is not known, so the time is left out.
      std::string when = until ? "temporarily locked until " + QxFormatLocalTime(until)
                               : std::string("temporarily locked for a while");
      return "too many wrong passwords; " + when + "; try again then" + RecoveryNote(f);
    }
    case FS_STATUS_LOCKED_REMOTE_HELP:
    case FS_STATUS_LOCKED_NO_HELP:
      // Whether the help desk can open it is the medium's own setting.
      if (f.loaded) return "medium locked after too many wrong passwords" + RecoveryNote(f);
      if (status == FS_STATUS_LOCKED_REMOTE_HELP)
        return "medium locked after too many wrong passwords; 'qvf recover' opens it with the help desk's response";
      return "medium locked after too many wrong passwords; no recovery is configured, 'qvf recover' cannot open it";
    case FS_STATUS_LOCKED_AUTO_ONLY:
      return "medium locked; only automatic access inside the corporate network is possible; 'qvf recover' cannot "
             "open it";
    case FS_STATUS_CONTAINER_OPEN_FAILED:
      return "container file cannot be opened";
    case FS_STATUS_NOT_FAT:
      return "the volume is not a FAT volume (medium damaged or NTFS)";
    case FS_STATUS_INTERNAL_A:
      return "the new key blob could not be made or written";
    case FS_STATUS_INTERNAL_B:
      return "the response was not accepted";
    case FS_STATUS_NOT_SUPPORTED:
      return "not supported for this medium";
    case FS_STATUS_INTERNAL_D:
      return "the new password is the same as an existing one";
    case FS_STATUS_DEVICE_ACCESS_DENIED:
      return "access to this device is denied";
    default: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "failed with status 0x%X", status);
      return buf;
    }
  }
}
