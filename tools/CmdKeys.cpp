// passwd, recover and respond: the medium's passwords and the help-desk
// recovery by challenge and response.
#include <cctype>

#include "crypto/vlt/BlobAuthoring.h"
#include "crypto/vlt/KeyRecovery.h"
#include "platform/SecureZero.h"
#include "platform/Utf.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/MediumAccess.h"
#include "tools/RecoveryFile.h"
#include "volume/Volume.h"

// The passwords are set up first, then the container is opened for writing. ChangePassword's
// callback draws the current password and then the new one from that source. --read-only changes
// the read-only password instead of the full-access one.
int CmdPasswd(const SMediumOptions& o) {
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CMediumContainer> c;
  if (int rc = QvfOpenContainer(o.medium, true, &c)) return rc;
  CPasswordSource::SetPromptLabel(o.readOnly ? "Current password" : "Current full-access password");
  CPasswordSource::SetNewLabel(o.readOnly ? "New read-only password" : "New password");
  uint32_t status = c->ChangePassword(&CPasswordSource::Callback, o.readOnly);
  if (status != FS_STATUS_SUCCESS) {
    std::string why = QxDescribeStatus(status, c->Facts());
    int rc = QvfExitForStatus(status);
    // Access denied counts as "no new password given" only when no wrong password was seen, an
    // unlock prompt was answered, and the source ran out. The current password passed, and the
    // exit becomes QVF_EXIT_FAILED instead of the access-denied code.
    if (status == FS_STATUS_ACCESS_DENIED && !CPasswordSource::WrongPasswordSeen() &&
        CPasswordSource::UnlockPrompts() > 0 && CPasswordSource::Exhausted()) {
      why = "no new password given";
      rc = QVF_EXIT_FAILED;
    }
    QvfFail(o.medium + ": password not changed: " + why);
    return rc;
  }
  QxWriteOut(o.readOnly ? "Read-only password changed.\n" : "Password changed.\n");
  return QVF_EXIT_OK;
}

int CmdRecover(const SMediumOptions& o) {
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CMediumContainer> c;
  if (int rc = QvfOpenContainer(o.medium, true, &c)) return rc;
  // Recovery gets the password callback so the new password can be fetched once the response is
  // accepted. A null result and a medium without the offer both end here.
  std::unique_ptr<CKeyAccess> recovery = c->Recovery(&CPasswordSource::Callback);
  if (!recovery || !recovery->IsRecoveryOffered()) return QvfFail(o.medium + ": help-desk recovery is not enabled on this medium");
  std::u16string challenge;
  uint32_t status = recovery->GetChallengeText(&challenge);
  if (status != FS_STATUS_SUCCESS) return QvfFail(o.medium + ": no challenge: " + QxDescribeStatus(status, c->Facts()));
  QxWriteOut("Challenge (read it to the help desk):\n" + Utf16ToUtf8(challenge) + "\n");
  // The response: hex text over one or more lines, ended by an empty line or
  // the end of input (the new password follows in a password file or stdin).
  std::string response, line;
  bool prompt = CPasswordSource::Mode() == EPasswordMode::Prompt;
  if (prompt) QxWriteErr("Response (end with an empty line):\n");
  for (;;) {
    // In prompt mode the lines come straight from stdin. Otherwise each line is the next secret of
    // the password stream, so the new password after the response stays there for the recovery
    // callback.
    bool got = prompt ? QxReadStdinLine(&line) : CPasswordSource::NextSecret("Response", &line);
    // A blank or whitespace-only line, or the end of input, ends the response. For example, lines
    // "AB12" then "" give the response "AB12\n".
    if (!got || line.find_first_not_of(" \t\r") == std::string::npos) break;
    response += line + "\n";
    // Each line is wiped once copied. The wipe after the loop covers the line that ended it.
    QxSecureZero(line);
  }
  QxSecureZero(line);
  if (response.empty()) return QvfFail(o.medium + ": no response given");
  CPasswordSource::SetNewLabel("New password");
  status = recovery->SetPasswordWithResponse(response.c_str());
  QxSecureZero(response);
  if (status != FS_STATUS_SUCCESS) {
    // FS_STATUS_INTERNAL_B is read as a response that does not match the challenge. Access denied
    // means the new password never came.
    std::string why = status == FS_STATUS_INTERNAL_B ? "the response does not fit the challenge"
                                                     : QxDescribeStatus(status, c->Facts());
    if (status == FS_STATUS_ACCESS_DENIED) why = "no new password given";
    return QvfFail(o.medium + ": access not recovered: " + why);
  }
  QxWriteOut("New password set; the medium opens with it.\n");
  return QVF_EXIT_OK;
}

// Needs no medium. It reads the recovery file, then challenge text from stdin, and prints the
// response key only for the challenge stored in that file.
int CmdRespond(const SRespondOptions& o) {
  SRecoveryData data;
  std::string reason;
  if (!QxReadRecoveryFile(o.recoveryFile, &data, &reason)) return QvfFail(o.recoveryFile + ": " + reason);
  if (QxIsTerminal(EStream::In)) QxWriteErr("Challenge (end with an empty line):\n");
  std::string text, line;
  while (QxReadStdinLine(&line)) {
    // Blank lines before the challenge are skipped; the first blank line after text ends it.
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      if (!text.empty()) break;
      continue;
    }
    text += line + "\n";
  }
  std::vector<uint8_t> challenge;
  if (!QxResponseTextToBytes(text.c_str(), &challenge) || challenge.empty())
    return QvfFail("no challenge given on standard input");
  // The decoded bytes must equal the stored challenge exactly. A challenge from another medium
  // gets no response key.
  if (challenge != data.challenge)
    return QvfFail(o.recoveryFile + ": the challenge does not belong to this recovery file");
  QxWriteOut(QxKeyFormResponseText(data.responseKey.data(), data.responseKey.size()) + "\n");
  return QVF_EXIT_OK;
}
