// The commands of the qvf tool. Each returns the process exit status, one
// table for every command (docs/qvf-exit-codes.md); a failure prints one line
// on stderr that says why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/CopyRules.h"
#include "tools/PasswordSource.h"

enum : int {
  QVF_EXIT_OK = 0,
  QVF_EXIT_FAILED = 1,
  QVF_EXIT_USAGE = 2,
  QVF_EXIT_IN_USE = 3,        // another program holds the medium; nothing was touched
  QVF_EXIT_PASSWORD = 4,      // wrong, missing or cancelled password
  QVF_EXIT_LOCKED = 5,        // locked after wrong passwords (temporarily or for good)
  QVF_EXIT_PARTIAL = 6,       // done, but some entries were left out (each named on stderr)
  QVF_EXIT_INTERRUPTED = 130, // Ctrl+C; what was complete before the stop is kept
};

struct SPasswordOptions {
  std::string file;     // --password-file
  bool stdinMode = false;  // --password-stdin
};

struct SCreateOptions {
  std::string dir;
  std::string size;
  int fat = 0;             // 0: chosen from the size
  uint32_t cluster = 0;    // 0: the formatter's choice
  uint32_t files = 0;      // 0: single "DVRem.qvf"; N: series of N files
  uint32_t sectorSize = 512;
  uint32_t ivBase = 0;
  std::string label;
  bool open = false;
  bool readOnlyPassword = false;
  bool roUserPasswordChange = false;  // "ROUserPwdChange": the read-only password may change itself
  std::string policyFile;
  std::string recoveryFile;
  SPasswordOptions pwd;
};

struct SListOptions {
  std::string target;  // MEDIUM[:PATH]
  bool recursive = false;
  bool json = false;
  bool longForm = false;   // -l: the columns (the default form has them too)
  bool human = false;      // -h: sizes in K, M, G
  bool all = false;        // -a: hidden and system entries too
  std::string sort = "name";  // name | size | time
  bool reverse = false;
  SPasswordOptions pwd;
};

struct SCopyOptions {
  std::vector<std::string> sources;
  std::string dest;
  bool recursive = false;
  bool inPlace = false;  // --in-place: overwrite existing files in place
  EOverwriteRule overwrite = EOverwriteRule::Always;  // -n, -u, -i
  bool dryRun = false;
  bool verbose = false;
  bool quiet = false;
  bool toStdout = false;  // cat: every source to standard output
  SPasswordOptions pwd;
};

struct SPathOptions {
  std::string target;
  std::vector<std::string> targets;  // rm: every path
  std::string second;  // mv: new path
  std::vector<std::string> modes;  // attrib: "+r", "-h", ...
  bool recursive = false;
  bool parents = false;  // mkdir -p
  bool dryRun = false;
  bool verbose = false;
  SPasswordOptions pwd;
};

struct SMediumOptions {
  std::string medium;
  bool readOnly = false;  // passwd --read-only
  bool verify = false;    // audit --verify
  bool json = false;      // audit, info, check --json
  bool repair = false;    // check --repair
  SPasswordOptions pwd;
};

struct SMountOptions {
  std::string medium;
  std::string dir;
  bool readOnly = false;
  bool foreground = false;  // -f
  bool raw = false;         // --raw: the decrypted volume as DIR/volume.img
  SPasswordOptions pwd;
};

struct SRespondOptions {
  std::string recoveryFile;
};

// Prints "qvf: <text>" on stderr and returns QVF_EXIT_FAILED.
int QvfFail(const std::string& text);
// The same for a command line that cannot be carried out as written:
// returns QVF_EXIT_USAGE.
int QvfUsage(const std::string& text);

// Applies the password options to the process-wide source. False (after
// printing why) when the file cannot be read.
bool QvfSetupPasswords(const SPasswordOptions& o);

int CmdCreate(const SCreateOptions& o);
int CmdInfo(const SMediumOptions& o);
int CmdLs(const SListOptions& o);
int CmdGet(const SCopyOptions& o);
int CmdPut(const SCopyOptions& o);
int CmdRm(const SPathOptions& o);
int CmdMkdir(const SPathOptions& o);
int CmdMv(const SPathOptions& o);
int CmdAttrib(const SPathOptions& o);
int CmdPasswd(const SMediumOptions& o);
int CmdRecover(const SMediumOptions& o);
int CmdRespond(const SRespondOptions& o);
int CmdAudit(const SMediumOptions& o);
int CmdCheck(const SMediumOptions& o);
int CmdMount(const SMountOptions& o);  // Linux; the Windows program says it has no mount

// Entry with UTF-8 arguments.
int QvfMain(int argc, char** argv);
