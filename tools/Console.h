// The terminal seam of the command-line tool: terminal detection, the no-echo
// password prompt, Ctrl+C, UTF-8 output and small host file helpers. One POSIX
// and one Win32 implementation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class EStream { In = 0, Out = 1, Err = 2 };

bool QxIsTerminal(EStream s);
// Columns of the terminal behind stderr, 80 when unknown.
int QxTerminalWidth();

// A terminal to prompt on (the controlling terminal natively, the console on
// Windows), whatever standard input is.
bool QxHasPromptTerminal();
// Shows the prompt on the terminal and reads one line without echo. False when
// there is no terminal or the input ended (Ctrl+D / Ctrl+Z).
bool QxReadPasswordNoEcho(const std::string& prompt, std::string* out);

// At start: no core dump of this process (it holds passwords and keys) and,
// on Linux, no ptrace or /proc/PID/mem access by other processes of the user.
void QxKeepSecretsOutOfDumps();

// Ctrl+C (and SIGTERM / console close): sets a flag that long operations poll.
void QxInstallInterruptHandler();
bool QxInterrupted();
void QxSetInterrupted();

// UTF-8 text to stdout / stderr (on a Windows console as UTF-16).
void QxWriteOut(const std::string& text);
void QxWriteErr(const std::string& text);

// One line from stdin without its line end; false at end of input.
bool QxReadStdinLine(std::string* out);

// Whole host file (UTF-8 path). False with a reason when it cannot be read.
bool QxReadHostFile(const std::string& path, std::vector<uint8_t>* out, std::string* reason);
// Creates a new host file for its owner only (0600; the user's default
// rights on Windows). An existing name or a symbolic link is refused.
bool QxWriteHostFile(const std::string& path, const std::vector<uint8_t>& data, std::string* reason);

// Raw bytes to standard output (no conversion; false when the reader went
// away or the write failed) and all of standard input (false on a read
// error, or when more than 'limit' bytes arrive: *tooLarge is then set).
bool QxWriteStdoutBytes(const void* data, size_t size);
bool QxReadStdinAll(std::vector<uint8_t>* out, uint64_t limit, bool* tooLarge);
