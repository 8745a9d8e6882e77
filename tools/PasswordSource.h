// Where passwords and other secret answers come from: the no-echo prompt on
// the terminal (three tries, as sudo gives, then the command ends), or one
// line each from --password-file / --password-stdin (one attempt). The core's
// password callback is a plain function, so the active source is process-wide.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "media/IFilesystem.h"

enum class EPasswordMode { Prompt, File, Stdin };

class CPasswordSource {
 public:
  // File mode reads the whole file now; false with a reason when it cannot.
  static bool Configure(EPasswordMode mode, const std::string& file, std::string* reason);
  static void Reset();
  static EPasswordMode Mode();

  // Label of the next prompt for an existing password ("Password for X").
  static void SetPromptLabel(const std::string& label);
  // Label of the next prompt for a new password ("New password").
  static void SetNewLabel(const std::string& label);

  // The callback handed to the core (PFN_PASSWORD_CALLBACK).
  static int Callback(char16_t* buffer, bool wantNew, bool showIncorrect, const char16_t* policyNote);

  // Next secret line: prompt (no echo) or the next line of the file or stdin.
  static bool NextSecret(const std::string& label, std::string* out);

  // A one-attempt source was asked again after a wrong password.
  static bool WrongPasswordSeen();
  // The source had no more lines when asked.
  static bool Exhausted();
  // The answer did not fit the core's 255-character buffer.
  static bool TooLong();
  // How many times the core asked for an existing password.
  static int UnlockPrompts();
  // The prompt had no terminal to ask on.
  static bool NoTerminal();
  // The terminal prompt gave up after kPromptTries wrong passwords.
  static bool TriesUsedUp();
  // Standard input carries a command's data (put -): it is never read for a
  // password, and the hints name --password-file only.
  static void SetStdinCarriesData(bool on);
  // Why no password came, for a prompt without an answer: the hint for a
  // command run without a terminal, or "cancelled, no password entered".
  static std::string NoAnswerText();

  static constexpr int kPromptTries = 3;

  // Splits text into lines (LF or CRLF); a last line without LF counts.
  static std::vector<std::string> SplitLines(const std::string& text);
};
