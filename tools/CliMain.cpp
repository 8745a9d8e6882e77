// Command-line structure of qvf: every command, its options and its help.
#include <CLI/CLI.hpp>

#include <algorithm>

#include "tools/Commands.h"
#include "tools/Console.h"

namespace {

void AddPasswordOptions(CLI::App* cmd, SPasswordOptions* p) {
  auto* f = cmd->add_option("--password-file", p->file,
                            "Read passwords from FILE, one per line, instead of prompting (one attempt)");
  auto* s = cmd->add_flag("--password-stdin", p->stdinMode,
                          "Read passwords from standard input, one per line (one attempt)");
  f->excludes(s);
  s->excludes(f);
}

const char* kPasswordFooter =
    "Passwords are asked for without echo on the terminal, or taken one per line, in the order the\n"
    "command asks for them, from --password-file or --password-stdin; they are never accepted as\n"
    "command-line arguments.";

const char* kInPlaceHelp =
    "Overwrite existing files in place instead of through a temporary copy: needs room only for the growth, "
    "but a stop, a full disk or a write error then loses the old file";
const char* kCopyFooter =
    "An existing file is overwritten without asking. Its new data goes to a temporary file beside it that\n"
    "replaces it only once complete, so a failure or Ctrl+C leaves the old file as it was (this needs room\n"
    "for both; --in-place does not, at the risk named above). After Ctrl+C the files completed before the\n"
    "stop are kept, and no partial file is left.\n";

}  // namespace

int QvfFail(const std::string& text) {
  QxWriteErr("qvf: " + text + "\n");
  return QVF_EXIT_FAILED;
}

int QvfUsage(const std::string& text) {
  QxWriteErr("qvf: " + text + "\n");
  return QVF_EXIT_USAGE;
}

bool QvfSetupPasswords(const SPasswordOptions& o) {
  std::string reason;
  EPasswordMode mode = EPasswordMode::Prompt;
  if (!o.file.empty()) mode = EPasswordMode::File;
  else if (o.stdinMode) mode = EPasswordMode::Stdin;
  if (!CPasswordSource::Configure(mode, o.file, &reason)) {
    QvfFail(o.file + ": cannot read the password file: " + reason);
    return false;
  }
  return true;
}

int QvfMain(int argc, char** argv) {
  CLI::App app{"qvf - create, inspect and edit encrypted QVF media"};
  QxKeepSecretsOutOfDumps();
  app.name("qvf");
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", std::string("qvf 1.0"));
  app.footer(
      "MEDIUM is a container file (DVRem.qvf or dvrem000.qvf) or a folder or drive that holds one.\n"
      "PATH is a path on the medium; \"/\" and \"\\\" both separate folders.\n"
      "Run 'qvf COMMAND --help' for the options of a command.\n"
      "Exit status: 0 done, 1 failed, 2 usage, 3 medium in use, 4 wrong or no password, 5 medium locked,\n"
      "6 some entries left out, 130 interrupted (docs/qvf-exit-codes.md).");

  // create
  SCreateOptions create;
  auto* c = app.add_subcommand("create", "Make a new encrypted medium in DIR");
  c->add_option("DIR", create.dir, "Folder that receives the container file(s)")->required();
  c->add_option("--size", create.size, "Volume size, e.g. 64M or 2G (binary units)")->required();
  c->add_option("--fat", create.fat, "FAT type (default: chosen from the size)")->check(CLI::IsMember({12, 16, 32}));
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
  AddPasswordOptions(i, &info.pwd);
  i->footer(kPasswordFooter);

  // ls
  SListOptions ls;
  auto* l = app.add_subcommand("ls", "List a folder of the medium");
  l->add_option("MEDIUM[:PATH]", ls.target, "Medium and folder or file (default: the root)")->required();
  l->add_flag("-R,--recursive", ls.recursive, "List sub-folders too");
  l->add_flag("--json", ls.json, "Print JSON");
  AddPasswordOptions(l, &ls.pwd);
  l->footer(kPasswordFooter);

  // get
  SCopyOptions get;
  auto* g = app.add_subcommand("get", "Copy a file or folder from the medium to the host");
  std::string getSource;
  g->add_option("MEDIUM:PATH", getSource, "What to copy")->required();
  g->add_option("DEST", get.dest, "Host file or folder")->required();
  g->add_flag("-R,--recursive", get.recursive, "Copy folders with their contents (merging into existing folders)");
  g->add_flag("--in-place", get.inPlace, kInPlaceHelp);
  AddPasswordOptions(g, &get.pwd);
  g->footer(std::string("Like cp -r: with -R, MEDIUM:/A into an existing folder DEST makes DEST/A;\n"
                        "MEDIUM:/ copies the root's contents into DEST.\n"
                        "Every file is created new, readable and writable by you only (mode 0600; your default\n"
                        "rights on Windows), and renamed over DEST: an existing file or symbolic link there is\n"
                        "replaced, never written through (except with --in-place).\n") +
            kCopyFooter + kPasswordFooter);

  // put
  SCopyOptions put;
  auto* p = app.add_subcommand("put", "Copy host files or folders into a folder of the medium");
  p->add_option("SRC... MEDIUM:DIR", put.sources, "Host files or folders, then the medium's folder")
      ->required()
      ->expected(2, -1);
  p->add_flag("-R,--recursive", put.recursive, "Copy folders with their contents (merging into existing folders)");
  p->add_flag("--in-place", put.inPlace, kInPlaceHelp);
  AddPasswordOptions(p, &put.pwd);
  p->footer(std::string("Each SRC goes into DIR under its own name.\n") + kCopyFooter + kPasswordFooter);

  // rm
  SPathOptions rm;
  auto* r = app.add_subcommand("rm", "Delete a file or folder on the medium");
  r->add_option("MEDIUM:PATH", rm.target, "What to delete")->required();
  r->add_flag("-R,--recursive", rm.recursive, "Delete a folder with its contents");
  AddPasswordOptions(r, &rm.pwd);
  r->footer(kPasswordFooter);

  // mkdir
  SPathOptions mk;
  auto* m = app.add_subcommand("mkdir", "Create a folder on the medium");
  m->add_option("MEDIUM:PATH", mk.target, "Folder to create")->required();
  AddPasswordOptions(m, &mk.pwd);
  m->footer(kPasswordFooter);

  // mv
  SPathOptions mv;
  auto* v = app.add_subcommand("mv", "Rename or move a file or folder within the medium");
  v->add_option("MEDIUM:OLD", mv.target, "Existing path")->required();
  v->add_option("MEDIUM:NEW", mv.second, "New path (an existing folder receives the entry)")->required();
  AddPasswordOptions(v, &mv.pwd);
  v->footer(kPasswordFooter);

  // attrib
  SPathOptions at;
  auto* a = app.add_subcommand("attrib", "Show or change the attributes of a file or folder");
  a->add_option("MEDIUM:PATH", at.target, "File or folder")->required();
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
  AddPasswordOptions(k, &ck.pwd);
  k->footer(kPasswordFooter);

  // "attrib M:/x -r +h": attribute changes look like options to the parser;
  // they go behind "--" so they reach the positional list.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "attrib") {
    std::vector<std::string> modes, rest;
    for (size_t n = 1; n < args.size(); ++n) {
      const std::string& s = args[n];
      bool mode = s.size() >= 2 && (s[0] == '+' || s[0] == '-') &&
                  s.find_first_not_of("rhsaRHSA", 1) == std::string::npos;
      (mode ? modes : rest).push_back(s);
    }
    args.assign(1, "attrib");
    args.insert(args.end(), rest.begin(), rest.end());
    if (!modes.empty()) {
      args.push_back("--");
      args.insert(args.end(), modes.begin(), modes.end());
    }
  }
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
    std::string help = "qvf --help";
    for (auto* sub : app.get_subcommands()) help = "qvf " + sub->get_name() + " --help";
    QxWriteErr(std::string("qvf: ") + e.what() + " (see '" + help + "')\n");
    return QVF_EXIT_USAGE;
  }

  QxInstallInterruptHandler();
  if (app.got_subcommand(c)) return CmdCreate(create);
  if (app.got_subcommand(i)) return CmdInfo(info);
  if (app.got_subcommand(l)) return CmdLs(ls);
  if (app.got_subcommand(g)) {
    get.sources.assign(1, getSource);
    return CmdGet(get);
  }
  if (app.got_subcommand(p)) return CmdPut(put);
  if (app.got_subcommand(r)) return CmdRm(rm);
  if (app.got_subcommand(m)) return CmdMkdir(mk);
  if (app.got_subcommand(v)) return CmdMv(mv);
  if (app.got_subcommand(a)) return CmdAttrib(at);
  if (app.got_subcommand(w)) return CmdPasswd(pw);
  if (app.got_subcommand(rv)) return CmdRecover(rc);
  if (app.got_subcommand(rp)) return CmdRespond(rs);
  if (app.got_subcommand(ad)) return CmdAudit(au);
  if (app.got_subcommand(k)) return CmdCheck(ck);
  return QVF_EXIT_USAGE;
}
