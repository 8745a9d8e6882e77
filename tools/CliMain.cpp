// Command-line structure of qvf: every command, its options and its help.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/ManPage.h"
#include "tools/MediumPath.h"

namespace {

// Binds both password options to one SPasswordOptions. Each option excludes the other, so a
// command line that gives both fails in the parser and exits with the usage status.
void AddPasswordOptions(CLI::App* cmd, SPasswordOptions* p) {
  auto* f = cmd->add_option("--password-file", p->file,
                            "Read passwords from FILE, one per line, instead of prompting (one attempt)");
  auto* s = cmd->add_flag("--password-stdin", p->stdinMode,
                          "Read passwords from standard input, one per line (one attempt)");
  f->excludes(s);
  s->excludes(f);
}

// Every command's help footer ends with this text, except respond's, which reads no password. The
// exit-status line is added after it later.
const char* kPasswordFooter =
    "Passwords are asked for without echo on the terminal, or taken one per line, in the order the\n"
    "command asks for them, from --password-file or --password-stdin; they are never accepted as\n"
    "command-line arguments.";

const char* kInPlaceHelp =
    "Overwrite existing files in place instead of through a temporary copy: needs room only for the growth, "
    "but a stop, a full disk or a write error then loses the old file";
const char* kCopyFooter =
    "An existing file is replaced without asking, as cp does; -n keeps it, -u replaces it only when the\n"
    "source is newer (by more than 2 seconds: FAT keeps times in 2-second steps, in this computer's local\n"
    "time zone) or differs in size, -i asks on the terminal. FAT names ignore case: README.TXT replaces\n"
    "readme.txt, whose stored name stays (a note says so). The new data goes to a temporary file beside the\n"
    "old one that replaces it only once complete, so a failure or Ctrl+C leaves the old file as it was (this\n"
    "needs room for both; --in-place does not, at the risk named above). After Ctrl+C the files completed\n"
    "before the stop are kept, and no partial file is left. Folder times are kept as file times are.\n";

// -n, -u, -i and the reporting options of get and put.
struct SCopyFlags {
  // These are bound to the flags only while parsing. ApplyCopyFlags turns them into a single
  // EOverwriteRule afterwards, because three independent flags cannot hold one rule directly.
  bool noClobber = false, update = false, interactive = false;
};
void AddCopyFlags(CLI::App* cmd, SCopyOptions* o, SCopyFlags* f) {
  auto* n = cmd->add_flag("-n,--no-clobber", f->noClobber, "Keep existing files; copy only what is not there");
  auto* u = cmd->add_flag("-u,--update",
                          f->update, "Replace an existing file only when the source is newer or differs in size");
  auto* i = cmd->add_flag("-i,--interactive", f->interactive, "Ask before replacing each existing file (terminal only)");
  // The pairwise exclusions let at most one of -n, -u and -i through the parser. That is why the
  // order of the assignments in ApplyCopyFlags never matters.
  n->excludes(u)->excludes(i);
  u->excludes(i);
  // dryRun, verbose and quiet are bound straight into SCopyOptions, unlike the overwrite flags.
  cmd->add_flag("--dry-run", o->dryRun, "Print what would be copied, replaced or kept; write nothing");
  auto* v = cmd->add_flag("-v,--verbose", o->verbose, "One line per file copied or kept");
  auto* q = cmd->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary; errors only");
  v->excludes(q);
}
// Called only after a successful parse. When no flag is set, o->overwrite keeps whatever
// SCopyOptions starts with, which per the copy footer is to replace without asking.
void ApplyCopyFlags(const SCopyFlags& f, SCopyOptions* o) {
  if (f.noClobber) o->overwrite = EOverwriteRule::Never;
  if (f.update) o->overwrite = EOverwriteRule::Update;
  if (f.interactive) o->overwrite = EOverwriteRule::Ask;
}

// The exit statuses (docs/qvf-exit-codes.md), for the manual and for each
// command's help.
const std::vector<QxExitRow>& ExitRows() {
  // A function-local static, so the table is built once on first use. The manual gets the rows in
  // this order.
  static const std::vector<QxExitRow> rows = {
      {QVF_EXIT_OK, "done"},
      {QVF_EXIT_FAILED, "failed: nothing found where named, not a medium, a damaged, incomplete or write-protected "
                        "medium, no room, a read or write error, a volume that check finds damaged"},
      {QVF_EXIT_USAGE, "usage: the command line cannot be carried out as written"},
      {QVF_EXIT_IN_USE, "medium in use by another program (a second qvf, the explorer window); nothing was read or "
                        "changed: wait and run it again"},
      {QVF_EXIT_PASSWORD, "wrong password, or none given (an empty password file or input, a cancelled prompt, "
                          "three wrong tries at the prompt, no terminal to ask on)"},
      {QVF_EXIT_LOCKED, "medium locked after too many wrong passwords, for a while or for good; the message says "
                        "until when, and whether qvf recover opens it"},
      {QVF_EXIT_PARTIAL, "done, but some entries were left out, each named in a warning"},
      {QVF_EXIT_INTERRUPTED, "interrupted by Ctrl+C; what was complete before the stop is kept"},
  };
  return rows;
}

// The statuses each command gives; commands not named give 0 to 5.
std::string ExitStatusLine(const std::string& command) {
  // Only codes 0 to 6 may appear without QVF_EXIT_INTERRUPTED, because they index the words table.
  // 130 takes its word from the comparison below.
  std::vector<int> codes = {0, 1, 2, 3, 4, 5};
  if (command == "create") codes = {0, 1, 2, 130};
  else if (command == "respond") codes = {0, 1, 2};
  else if (command == "recover") codes = {0, 1, 2, 3};
  else if (command == "get" || command == "put" || command == "rm") codes = {0, 1, 2, 3, 4, 5, 6, 130};
  else if (command == "cat") codes = {0, 1, 2, 3, 4, 5, 130};
  const char* words[] = {"done", "failed", "usage", "medium in use", "wrong or no password", "medium locked",
                         "some entries left out"};
  std::string line = "Exit status:";
  for (size_t n = 0; n < codes.size(); ++n) {
    int c = codes[n];
    // words has seven entries, for codes 0 through 6. Any other code listed here would index past
    // its end unless it is QVF_EXIT_INTERRUPTED.
    std::string item = std::to_string(c) + " " + (c == QVF_EXIT_INTERRUPTED ? "interrupted" : words[c]);
    // Measures the text after the last newline plus the next item. For example, "Exit status:" is
    // 12 characters, so items are appended to that line until it would pass 90, and the next item
    // then starts a new line.
    const bool wrap = line.size() - (line.rfind('\n') + 1) + item.size() > 90;
    // A comma follows every item but the last. The separator goes before the new item and is a
    // newline or a space.
    line += std::string(n ? "," : "") + (wrap ? "\n" : " ") + item;
  }
  return line + " (qvf(1), EXIT STATUS).";
}

// Edit distance, for the nearest command to a mistyped one.
size_t Distance(const std::string& a, const std::string& b) {
  // Levenshtein distance kept in one row of length b.size()+1. diag holds the previous row's value
  // at j-1 before row[j] is overwritten. For example, Distance("lss", "ls") is 1 and
  // Distance("mkdri", "mkdir") is 2.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// Writes "qvf: TEXT" to standard error. The return value lets callers write "return QvfFail(...)".
int QvfFail(const std::string& text) {
  QxWriteErr("qvf: " + text + "\n");
  return QVF_EXIT_FAILED;
}

// Same as QvfFail but gives the usage status, for command lines that cannot be carried out as
// written.
int QvfUsage(const std::string& text) {
  QxWriteErr("qvf: " + text + "\n");
  return QVF_EXIT_USAGE;
}

// A password file takes precedence over standard input, and with neither the mode is the terminal
// prompt. The parser already keeps the two from being given together.
bool QvfSetupPasswords(const SPasswordOptions& o) {
  std::string reason;
  EPasswordMode mode = EPasswordMode::Prompt;
  if (!o.file.empty()) mode = EPasswordMode::File;
  else if (o.stdinMode) mode = EPasswordMode::Stdin;
  // On failure the reason is reported here. The caller only has to return QVF_EXIT_FAILED.
  if (!CPasswordSource::Configure(mode, o.file, &reason)) {
    QvfFail(o.file + ": cannot read the password file: " + reason);
    return false;
  }
  return true;
}

int QvfMain(int argc, char** argv) {
  CLI::App app{"qvf - create, inspect and edit encrypted QVF media"};
  // Runs before any command could read a password.
  QxKeepSecretsOutOfDumps();
  app.name("qvf");
  // Exactly one command per run. Zero or two commands are parse errors.
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", std::string("qvf 1.0"));
  // This top-level footer lists all exit statuses. Each command's footer gets its own shorter list
  // from ExitStatusLine.
  app.footer(
      "MEDIUM is a container file (DVRem.qvf or dvrem000.qvf) or a folder or drive that holds one.\n"
      "PATH is a path on the medium; \"/\" and \"\\\" both separate folders.\n"
      "Run 'qvf help COMMAND' or 'qvf COMMAND --help' for the options of a command.\n"
      "Exit status: 0 done, 1 failed, 2 usage, 3 medium in use, 4 wrong or no password, 5 medium locked,\n"
      "6 some entries left out, 130 interrupted (qvf(1), EXIT STATUS).");

  // create
  SCreateOptions create;
  auto* c = app.add_subcommand("create", "Make a new encrypted medium in DIR");
  c->add_option("DIR", create.dir, "Folder that receives the container file(s)")->required();
  c->add_option("--size", create.size, "Volume size, e.g. 64M or 2G (binary units)")->required();
  // 0, the unset value, lets the formatter choose. The member check applies only when --fat is
  // given.
  c->add_option("--fat", create.fat, "FAT type (default: chosen from the size)")->check(CLI::IsMember({12, 16, 32}));
  // No check is attached here. CmdCreate enforces the range and the power of two itself.
  c->add_option("--cluster", create.cluster, "Cluster size in bytes (512 ... 65536, a power of two)");
  c->add_option("--files", create.files, "Split the container over N files dvrem000.qvf, DVREM001.QVF, ...")
      ->check(CLI::Range(1, 4094));
  c->add_option("--sector-size", create.sectorSize, "Sector size of the medium's drive")
      ->check(CLI::IsMember({512, 2048}));
  c->add_option("--iv-base", create.ivBase, "IV base stored in the container header");
  c->add_option("--label", create.label, "Volume label (up to 11 characters)");
  c->add_flag("--open", create.open, "Open record: the medium opens without a password");
  c->add_flag("--read-only-password", create.readOnlyPassword, "Also set a read-only password");
  c->add_flag("--ro-user-password-change", create.roUserPasswordChange,
              "With --read-only-password: a session opened with the read-only password may change it");
  c->add_option("--policy", create.policyFile, "Password policy text file (KEY=VALUE lines)");
  c->add_option("--recovery-file", create.recoveryFile,
                "Enable help-desk recovery and write its data (challenge, response key) to FILE");
  AddPasswordOptions(c, &create.pwd);
  c->footer(std::string("The new password is asked twice on a terminal. With --password-file or --password-stdin\n"
                        "the first line is the password and, with --read-only-password, the second line the\n"
                        "read-only password.\n") +
            kPasswordFooter);

  // info
  SMediumOptions info;
  auto* i = app.add_subcommand("info", "Show the medium's layout, volume, key records and lock state");
  i->add_option("MEDIUM", info.medium, "Container file, or folder or drive holding one")->required();
  i->add_flag("--json", info.json, "Print JSON");
  AddPasswordOptions(i, &info.pwd);
  i->footer(std::string("The counts of files and folders are those a user sees; the audit log is named on a line of\n"
                        "its own. The volume is shown once the password is given.\n") +
            kPasswordFooter);

  // ls
  SListOptions ls;
  auto* l = app.add_subcommand("ls", "List a folder of the medium");
  // Only "--help" is made the help flag, which leaves "-h" free for --human-readable below.
  l->set_help_flag("--help", "Print this help message and exit");
  l->add_option("MEDIUM[:PATH]", ls.target, "Medium and folder, file or pattern (default: the root)")->required();
  l->add_flag("-R,--recursive", ls.recursive, "List sub-folders too");
  l->add_flag("-l,--long", ls.longForm, "Long form: attributes, size, time, name (also the default form)");
  l->add_flag("-h,--human-readable", ls.human, "Sizes in K, M and G (powers of 1024)");
  l->add_flag("-a,--all", ls.all, "Show hidden and system entries too");
  l->add_option("--sort", ls.sort, "Order by name (default), size or time")
      ->check(CLI::IsMember({"name", "size", "time"}));
  l->add_flag("-r,--reverse", ls.reverse, "Reverse the order");
  l->add_flag("--json", ls.json, "Print JSON");
  AddPasswordOptions(l, &ls.pwd);
  l->footer(std::string("Names sort without regard to case, numbers by value (file2 before file10). The listing ends\n"
                        "with the number of files and folders, their bytes and the medium's free space. Paths are\n"
                        "written with '/'; names as they are stored on the medium.\n") +
            kPasswordFooter);

  // get
  SCopyOptions get;
  SCopyFlags getFlags;
  auto* g = app.add_subcommand("get", "Copy files or folders from the medium to the host");
  // Collects every positional word. After parsing, the last one is split off as DEST when it is
  // not a medium path (see the get branch at the end).
  std::vector<std::string> getArgs;
  g->add_option("MEDIUM:PATH... [DEST]", getArgs, "What to copy (\"*\" and \"?\" match names), then the host file or "
                "folder (default: the current folder; - for standard output)")
      ->required()
      ->expected(1, -1);
  g->add_flag("-R,--recursive", get.recursive, "Copy folders with their contents (merging into existing folders)");
  g->add_flag("--in-place", get.inPlace, kInPlaceHelp);
  AddCopyFlags(g, &get, &getFlags);
  AddPasswordOptions(g, &get.pwd);
  g->footer(std::string("Like cp -r: with -R, MEDIUM:/A into an existing folder DEST makes DEST/A;\n"
                        "MEDIUM:/ copies the root's contents into DEST. Several sources (or a pattern) need a\n"
                        "folder as DEST; a DEST ending in / must be a folder that is there. Patterns match the\n"
                        "names of one folder without regard to case, as mcopy does; quote them for the shell.\n"
                        "Every file is created new, readable and writable by you only (mode 0600; your default\n"
                        "rights on Windows), and renamed over DEST: an existing file or symbolic link there is\n"
                        "replaced, never written through (except with --in-place).\n") +
            kCopyFooter + kPasswordFooter);

  // put
  SCopyOptions put;
  SCopyFlags putFlags;
  auto* p = app.add_subcommand("put", "Copy host files or folders onto the medium");
  // All words, including the final MEDIUM:DEST, go into put.sources. The parser never separates
  // them, which is why at least two are required.
  p->add_option("SRC... MEDIUM:DEST", put.sources, "Host files or folders (- for standard input), then the medium's "
                "folder or, for one SRC, the new name")
      ->required()
      ->expected(2, -1);
  p->add_flag("-R,--recursive", put.recursive, "Copy folders with their contents (merging into existing folders)");
  p->add_flag("--in-place", put.inPlace, kInPlaceHelp);
  AddCopyFlags(p, &put, &putFlags);
  AddPasswordOptions(p, &put.pwd);
  p->footer(std::string("Each SRC goes into DEST under its own name when DEST is a folder; one SRC takes DEST's name\n"
                        "otherwise (a DEST ending in / must be a folder). - reads the data from standard input\n"
                        "(put - MEDIUM:/folder/NAME); the password then comes from the terminal or --password-file.\n"
                        "Symbolic links to folders are not followed and broken links, pipes and devices are left\n"
                        "out, each named with a warning (exit 6).\n") +
            kCopyFooter + kPasswordFooter);

  // cat
  SCopyOptions cat;
  // Shares SCopyOptions and CmdGet with get. The only difference is toStdout, which is set after
  // parsing.
  auto* ct = app.add_subcommand("cat", "Write files of the medium to standard output (get ... -)");
  ct->add_option("MEDIUM:PATH...", cat.sources, "Files to write, in order")->required()->expected(1, -1);
  AddPasswordOptions(ct, &cat.pwd);
  ct->footer(kPasswordFooter);

  // rm
  SPathOptions rm;
  auto* r = app.add_subcommand("rm", "Delete files or folders on the medium");
  r->add_option("MEDIUM:PATH...", rm.targets, "What to delete (\"*\" and \"?\" match names)")->required()->expected(1, -1);
  // rm accepts -r as well. In ls, -r means reverse instead.
  r->add_flag("-R,-r,--recursive", rm.recursive, "Delete folders with their contents");
  r->add_flag("--dry-run", rm.dryRun, "Print what would be deleted; delete nothing");
  r->add_flag("-v,--verbose", rm.verbose, "One line per path deleted");
  AddPasswordOptions(r, &rm.pwd);
  r->footer(kPasswordFooter);

  // mkdir
  SPathOptions mk;
  auto* m = app.add_subcommand("mkdir", "Create a folder on the medium");
  m->add_option("MEDIUM:PATH", mk.target, "Folder to create")->required();
  m->add_flag("-p,--parents", mk.parents, "Make missing parent folders too; no error if the folder is there");
  m->add_flag("-v,--verbose", mk.verbose, "One line per folder made");
  AddPasswordOptions(m, &mk.pwd);
  m->footer(kPasswordFooter);

  // mv
  SPathOptions mv;
  auto* v = app.add_subcommand("mv", "Rename or move a file or folder within the medium");
  v->add_option("MEDIUM:OLD", mv.target, "Existing path")->required();
  v->add_option("MEDIUM:NEW", mv.second, "New path (an existing folder receives the entry)")->required();
  v->add_flag("--dry-run", mv.dryRun, "Print the rename; change nothing");
  AddPasswordOptions(v, &mv.pwd);
  v->footer(kPasswordFooter);

  // attrib
  SPathOptions at;
  auto* a = app.add_subcommand("attrib", "Show or change the attributes of a file or folder");
  a->add_option("MEDIUM:PATH", at.target, "File or folder")->required();
  // Filled only through the "--" that the attrib rewrite below inserts. A word such as "-r" would
  // otherwise be parsed as an option.
  a->add_option("[+-]rhsa", at.modes, "Attributes to set (+) or clear (-): r read-only, h hidden, s system, a archive");
  AddPasswordOptions(a, &at.pwd);
  a->footer(kPasswordFooter);

  // passwd
  SMediumOptions pw;
  auto* w = app.add_subcommand("passwd", "Change the medium's password");
  w->add_option("MEDIUM", pw.medium, "Container file, or folder or drive holding one")->required();
  w->add_flag("--read-only", pw.readOnly, "Change the read-only password instead of the full-access one");
  AddPasswordOptions(w, &pw.pwd);
  w->footer(std::string("Asks for the current password, then the new one (lines 1 and 2 of a password file).\n") +
            kPasswordFooter);

  // recover
  SMediumOptions rc;
  auto* rv = app.add_subcommand("recover", "Regain access with the help desk's response and set a new password");
  rv->add_option("MEDIUM", rc.medium, "Container file, or folder or drive holding one")->required();
  AddPasswordOptions(rv, &rc.pwd);
  rv->footer(std::string("Shows the challenge, reads the help desk's response (hex digits, over one or more lines,\n"
                         "ended by an empty line), then asks for the new password. With --password-file or\n"
                         "--password-stdin the response lines come first, then an empty line, then the new password.\n"
                         "A used response cannot be used again.\n") +
             kPasswordFooter);

  // respond
  SRespondOptions rs;
  auto* rp = app.add_subcommand("respond", "Help desk: read a challenge and print the response");
  rp->add_option("--recovery-file", rs.recoveryFile, "Recovery file written by 'qvf create'")->required();
  // Takes no password options, so its footer lacks kPasswordFooter.
  rp->footer("The challenge is read from standard input (the hex text the user reads out; lines up to an empty line\n"
             "or the end of input).");

  // audit
  SMediumOptions au;
  auto* ad = app.add_subcommand("audit", "Show the medium's audit log");
  ad->add_option("MEDIUM", au.medium, "Container file, or folder or drive holding one")->required();
  ad->add_flag("--verify", au.verify, "Check the log's integrity trailer; exit 1 when it fails");
  ad->add_flag("--json", au.json, "Print JSON");
  AddPasswordOptions(ad, &au.pwd);
  ad->footer(kPasswordFooter);

  // check
  SMediumOptions ck;
  auto* k = app.add_subcommand("check",
                               "Check the volume's consistency and list leftovers of cut-off copies (read only); "
                               "exit 1 when damaged");
  k->add_option("MEDIUM", ck.medium, "Container file, or folder or drive holding one")->required();
  k->add_flag("--json", ck.json, "Print JSON (the problems found, leftovers of cut-off copies)");
  // Only sets a flag. Whether fsck.fat exists and which password is needed are left to CmdCheck.
  k->add_flag("--repair", ck.repair,
              "Repair the volume with fsck.fat -a over its decrypted view, then check it (Linux, needs fsck.fat; "
              "needs the full-access password)");
  AddPasswordOptions(k, &ck.pwd);
  k->footer(kPasswordFooter);

  // mount
  SMountOptions mt;
  auto* mo = app.add_subcommand("mount", "Show the medium's files in a folder (FUSE; Linux only)");
  mo->add_option("MEDIUM", mt.medium, "Container file, or folder or drive holding one")->required();
  mo->add_option("DIR", mt.dir, "Empty folder to mount on")->required();
  mo->add_flag("--read-only", mt.readOnly, "Mount read-only: every change is refused (EROFS)");
  mo->add_flag("-f,--foreground", mt.foreground, "Stay in the foreground until unmounted or Ctrl+C");
  mo->add_flag("--raw", mt.raw,
               "Show the decrypted volume as one file, DIR/volume.img, for fsck.fat, mtools or ntfs-3g");
  AddPasswordOptions(mo, &mt.pwd);
  mo->footer(std::string(
                 "Runs in the background once mounted, unless -f is given. 'fusermount3 -u DIR' (or Ctrl+C with -f)\n"
                 "unmounts: open files are closed, the audit log and the volume written, the medium released.\n"
                 "Names are matched without regard to case; names FAT cannot hold are refused (EINVAL), files stop\n"
                 "at 4 GiB (EFBIG). Times are the medium's local time read in this process's time zone (TZ).\n"
                 "Every file written is logged as a copy-in when closed, every open for reading as a copy-out;\n"
                 "mkdir, rm and mv as the commands of those names log them. A medium opened read-only (read-only\n"
                 "password, write-protected or incomplete medium, --read-only) mounts read-only.\n"
                 "--raw bypasses the audit log: it needs the full-access password to write, and a read-only\n"
                 "session (read-only password, --read-only) gets a read-only volume.img.\n"
                 "An NTFS medium is mounted through ntfs-3g over the raw view by itself; the same in two steps:\n"
                 "  qvf mount --raw MEDIUM RAW && ntfs-3g RAW/volume.img DIR\n") +
             kPasswordFooter);

  // Every command's help ends with the exit statuses it gives.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    sub->footer(sub->get_footer() + "\n" + ExitStatusLine(sub->get_name()));

  // "attrib M:/x -r +h": attribute changes look like options to the parser;
  // they go behind "--" so they reach the positional list.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Applies only when "attrib" is the first word. Words are re-sorted so that options and paths
  // keep their order and all mode words follow "--".
  if (!args.empty() && args[0] == "attrib") {
    std::vector<std::string> modes, rest;
    for (size_t n = 1; n < args.size(); ++n) {
      const std::string& s = args[n];
      // A mode word is '+' or '-' followed only by r, h, s or a in either case, such as "-r", "+h"
      // or "-rh". "--", "--help" and "--password-stdin" do not match. "-h" does match, so it
      // clears the hidden attribute rather than asking for help.
      bool mode = s.size() >= 2 && (s[0] == '+' || s[0] == '-') &&
                  s.find_first_not_of("rhsaRHSA", 1) == std::string::npos;
      (mode ? modes : rest).push_back(s);
    }
    // Example: "attrib M:/x -r +h" becomes "attrib M:/x -- -r +h".
    args.assign(1, "attrib");
    args.insert(args.end(), rest.begin(), rest.end());
    if (!modes.empty()) {
      args.push_back("--");
      args.insert(args.end(), modes.begin(), modes.end());
    }
  }
  // The manual, in roff, for the build (not shown in the help).
  if (args.size() == 1 && args[0] == "--man") {
    QxWriteOut(QxManPage(app, ExitRows()));
    return QVF_EXIT_OK;
  }
  // "qvf help [COMMAND]", and a word that names no command.
  if (!args.empty() && args[0] == "help") {
    // Bare "help" prints the top-level help.
    if (args.size() == 1) {
      QxWriteOut(app.help());
      return QVF_EXIT_OK;
    }
    // The empty filter returns every registered command, not only parsed ones.
    for (auto* sub : app.get_subcommands({}))
      if (sub->get_name() == args[1]) {
        QxWriteOut(sub->help());
        return QVF_EXIT_OK;
      }
    // "help" is dropped when its word names no command. The check below then reports that word as
    // unknown, with a suggestion, so "help lss" suggests 'ls'.
    args.erase(args.begin());
  }
  // A first word that does not start with '-' must name a command. The nearest command by edit
  // distance is remembered for the message.
  if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
    bool known = false;
    std::string nearest;
    size_t best = ~size_t(0);
    for (auto* sub : app.get_subcommands({})) {
      if (sub->get_name() == args[0]) known = true;
      size_t d = Distance(args[0], sub->get_name());
      // A strict comparison, so on a tie the command registered first is suggested.
      if (d < best) {
        best = d;
        nearest = sub->get_name();
      }
    }
    if (!known) {
      // A suggestion is shown only within two edits. For example, "mkdri" gives "did you mean
      // 'mkdir'?", while a word three edits from every command gets no hint.
      std::string hint = best <= 2 ? "; did you mean '" + nearest + "'?" : "";
      return QvfUsage("unknown command '" + args[0] + "'" + hint + " (see 'qvf --help')");
    }
  }
  // Only the help and version flags may come before a command. Any other leading option is refused
  // here with a hint, rather than with CLI11's own message.
  if (!args.empty() && args[0].size() > 1 && args[0][0] == '-' && args[0] != "--help" && args[0] != "-h" &&
      args[0] != "--help-all" && args[0] != "--version")
    return QvfUsage("unknown option '" + args[0] + "' (a command comes first; see 'qvf --help')");
  if (args.empty()) return QvfUsage("a command is required (see 'qvf --help')");
  std::reverse(args.begin(), args.end());  // CLI11 takes them last-first
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    QxWriteOut(app.help());
    return QVF_EXIT_OK;
  } catch (const CLI::CallForAllHelp&) {
    QxWriteOut(app.help("", CLI::AppFormatMode::All));
    return QVF_EXIT_OK;
  } catch (const CLI::CallForVersion& e) {
    QxWriteOut(std::string(e.what()) + "\n");
    return QVF_EXIT_OK;
  } catch (const CLI::ParseError& e) {
    // get_subcommands() with no filter lists the parsed commands. The hint therefore names the
    // command the error came from, or falls back to "qvf --help" when none was parsed.
    std::string help = "qvf --help";
    for (auto* sub : app.get_subcommands()) help = "qvf " + sub->get_name() + " --help";
    QxWriteErr(std::string("qvf: ") + e.what() + " (see '" + help + "')\n");
    return QVF_EXIT_USAGE;
  }

  // Installed only after a successful parse, so help, version and usage exits never install it.
  QxInstallInterruptHandler();
  if (app.got_subcommand(c)) return CmdCreate(create);
  if (app.got_subcommand(i)) return CmdInfo(info);
  if (app.got_subcommand(l)) return CmdLs(ls);
  if (app.got_subcommand(g)) {
    // The last word is DEST unless it names a path of a medium.
    CMediumPath last;
    // With two or more words, the last is DEST if it is "-", does not parse as a medium path, or
    // parses with no path part. With a single word there is no DEST, and CmdGet gets the default.
    if (getArgs.size() >= 2 && (getArgs.back() == "-" || !ParseMediumPath(getArgs.back(), kWindowsPaths, &last) ||
                                !last.hasPath)) {
      get.dest = getArgs.back();
      getArgs.pop_back();
    }
    get.sources = getArgs;
    // The overwrite rule is set only after DEST has been split off.
    ApplyCopyFlags(getFlags, &get);
    return CmdGet(get);
  }
  if (app.got_subcommand(p)) {
    // The split of put.sources into sources and destination is left to CmdPut.
    ApplyCopyFlags(putFlags, &put);
    return CmdPut(put);
  }
  if (app.got_subcommand(ct)) {
    cat.toStdout = true;
    return CmdGet(cat);
  }
  if (app.got_subcommand(r)) return CmdRm(rm);
  if (app.got_subcommand(m)) return CmdMkdir(mk);
  if (app.got_subcommand(v)) return CmdMv(mv);
  if (app.got_subcommand(a)) return CmdAttrib(at);
  if (app.got_subcommand(w)) return CmdPasswd(pw);
  if (app.got_subcommand(rv)) return CmdRecover(rc);
  if (app.got_subcommand(rp)) return CmdRespond(rs);
  if (app.got_subcommand(ad)) return CmdAudit(au);
  if (app.got_subcommand(k)) return CmdCheck(ck);
  if (app.got_subcommand(mo)) return CmdMount(mt);
  // Reached only when none of the commands above was parsed.
  return QVF_EXIT_USAGE;
}
