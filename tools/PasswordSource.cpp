/*
 * Supplies passwords to the volume layer's prompt callback from the terminal, a file or standard
 * input, and records what happened so a failure can be explained afterwards. All state lives in
 * one static SState: Configure resets it and loads the file's lines, Callback runs during an open
 * and draws answers from NextSecret, and the flag accessors are read after the open by the failure
 * texts. Secrets are zeroed once used, and Reset wipes the remaining lines.
 */
#include "tools/PasswordSource.h"

#include <cstring>

#include "platform/SecureZero.h"
#include "platform/Utf.h"
#include "tools/Console.h"

namespace {
// next indexes the first unused file line; wrongOnPrompt counts rejected terminal answers,
// unlockPrompts every request for an existing password.
struct SState {
  EPasswordMode mode = EPasswordMode::Prompt;
  std::vector<std::string> lines;
  size_t next = 0;
  std::string promptLabel = "Password";
  std::string newLabel = "New password";
  bool wrongSeen = false;
  bool exhausted = false;
  bool tooLong = false;
  bool noTerminal = false;
  bool triesUsedUp = false;
  bool stdinData = false;
  bool pipeNoteShown = false;
  int unlockPrompts = 0;
  int wrongOnPrompt = 0;
};
SState& St() {
  static SState s;
  return s;
}
void Wipe(std::vector<std::string>& v) {
  for (auto& s : v) QxSecureZero(s);
  v.clear();
}
}  // namespace

std::vector<std::string> CPasswordSource::SplitLines(const std::string& text) {
  // Every line is built once at its final size and the list is sized
  // beforehand: no growth leaves a piece of a secret behind in freed storage.
  size_t count = 0;
  // Counting newlines gives the exact number of lines: "a\r\nb" yields "a" and "b", and "a\n" only
  // "a", since a trailing newline starts no line.
  for (char c : text) count += c == '\n';
  std::vector<std::string> out;
  out.reserve(count + 1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    size_t len = end - start;
    if (len && text[start + len - 1] == '\r') --len;
    out.emplace_back();
    out.back().reserve(len + 1);
    out.back().assign(text, start, len);
    start = next;
  }
  return out;
}

bool CPasswordSource::Configure(EPasswordMode mode, const std::string& file, std::string* reason) {
  Reset();
  St().mode = mode;
  if (mode == EPasswordMode::File) {
    std::vector<uint8_t> bytes;
    if (!QxReadHostFile(file, &bytes, reason)) return false;
    std::string text(bytes.begin(), bytes.end());
    // Both the byte copy and the joined text are zeroed once the lines are split out.
    QxSecureZero(bytes);
    St().lines = SplitLines(text);
    QxSecureZero(text);
  }
  return true;
}

void CPasswordSource::Reset() {
  SState& s = St();
  Wipe(s.lines);
  // The lines are wiped first because assigning a fresh state would free them unzeroed.
  s = SState();
}

EPasswordMode CPasswordSource::Mode() { return St().mode; }
void CPasswordSource::SetPromptLabel(const std::string& label) { St().promptLabel = label; }
void CPasswordSource::SetNewLabel(const std::string& label) { St().newLabel = label; }
bool CPasswordSource::WrongPasswordSeen() { return St().wrongSeen; }
bool CPasswordSource::Exhausted() { return St().exhausted; }
bool CPasswordSource::TooLong() { return St().tooLong; }
int CPasswordSource::UnlockPrompts() { return St().unlockPrompts; }
bool CPasswordSource::NoTerminal() { return St().noTerminal; }
bool CPasswordSource::TriesUsedUp() { return St().triesUsedUp; }
void CPasswordSource::SetStdinCarriesData(bool on) { St().stdinData = on; }

std::string CPasswordSource::NoAnswerText() {
  const SState& s = St();
  // With a terminal available, no answer means the user gave an empty or cancelled entry;
  // otherwise the hint depends on whether stdin carries data or is piped.
  if (!s.noTerminal) return "cancelled, no password entered";
  if (s.stdinData)
    return "no terminal to ask for the password, and standard input carries the data; give it with "
           "--password-file FILE";
  if (!QxIsTerminal(EStream::In))
    return "no terminal to ask for the password; to pipe it in on standard input, add --password-stdin "
           "(or use --password-file FILE)";
  return "no terminal to ask for the password; use --password-stdin or --password-file FILE";
}

bool CPasswordSource::NextSecret(const std::string& label, std::string* out) {
  SState& s = St();
  out->clear();
  switch (s.mode) {
    case EPasswordMode::Prompt:
      // The flag lets NoAnswerText explain the refusal; returning false makes Callback answer 0.
      if (!QxHasPromptTerminal()) {
        s.noTerminal = true;
        return false;
      }
      // Text piped in is not a password unless --password-stdin says so: a
      // word on the way, once, so the user is not left wondering.
      if (!s.stdinData && !s.pipeNoteShown && !QxIsTerminal(EStream::In)) {
        s.pipeNoteShown = true;
        QxWriteErr("qvf: standard input is not read for passwords (add --password-stdin to pipe one in); "
                   "asking on the terminal\n");
      }
      return QxReadPasswordNoEcho(label + ": ", out);
    case EPasswordMode::File:
      if (s.next >= s.lines.size()) {
        s.exhausted = true;
        return false;
      }
      *out = s.lines[s.next];
      // The served line is zeroed and skipped, so each line is used once, in order; running out
      // sets exhausted.
      QxSecureZero(s.lines[s.next]);
      ++s.next;
      return true;
    case EPasswordMode::Stdin:
      if (!QxReadStdinLine(out)) {
        s.exhausted = true;
        return false;
      }
      return true;
  }
  return false;
}

int CPasswordSource::Callback(char16_t* buffer, bool wantNew, bool showIncorrect, const char16_t* policyNote) {
  SState& s = St();
  std::string answer;
  if (!wantNew) {
    ++s.unlockPrompts;
    // showIncorrect means the previous answer was rejected; file and stdin answers end the command
    // at the first rejection instead of serving another line.
    if (showIncorrect) {
      if (s.mode != EPasswordMode::Prompt) {
        // One attempt only: the wrong answer has been counted on the medium.
        s.wrongSeen = true;
        return 0;
      }
      // Three tries on the terminal, then the command ends, as sudo does;
      // the medium's own lock-out rules may end it sooner.
      if (++s.wrongOnPrompt >= kPromptTries) {
        s.wrongSeen = true;
        s.triesUsedUp = true;
        return 0;
      }
      QxWriteErr("Wrong password.\n");
    }
    if (!NextSecret(s.promptLabel, &answer)) return 0;
  } else if (s.mode == EPasswordMode::Prompt) {
    if (policyNote && *policyNote) QxWriteErr(Utf16ToUtf8(policyNote) + "\n");
    bool ok = false;
    // Up to three entry-and-repeat pairs; the repeat label lower-cases the first letter, so "New
    // password" asks "Repeat new password".
    for (int tries = 0; tries < 3 && !ok; ++tries) {
      std::string again;
      if (!NextSecret(s.newLabel, &answer)) return 0;
      std::string repeat = s.newLabel;
      if (!repeat.empty() && repeat[0] >= 'A' && repeat[0] <= 'Z') repeat[0] = char(repeat[0] - 'A' + 'a');
      if (!NextSecret("Repeat " + repeat, &again)) {
        QxSecureZero(answer);
        return 0;
      }
      ok = answer == again;
      QxSecureZero(again);
      if (!ok) {
        QxSecureZero(answer);
        QxWriteErr("The two entries differ; try again.\n");
      }
    }
    if (!ok) return 0;
  } else {
    if (!NextSecret(s.newLabel, &answer)) return 0;
  }
  std::u16string wide = Utf8ToUtf16(answer);
  QxSecureZero(answer);
  int result = 0;
  // An answer over 255 UTF-16 units sets tooLong and an empty one sets nothing, both returning 0;
  // otherwise the units and a terminating zero are copied, so the buffer must hold 256 units.
  if (wide.size() > 255) {
    s.tooLong = true;
  } else if (!wide.empty()) {
    std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
    buffer[wide.size()] = 0;
    result = 1;
  }
  QxSecureZero(wide);
  return result;
}
