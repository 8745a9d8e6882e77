// Commands whose core pieces are not part of this build answer with a clear
// message instead of being missing from the command line.
#include "tools/Commands.h"

namespace {
// [[maybe_unused]] keeps the build free of warnings when every feature macro is defined and no
// stub below calls it. It returns QvfFail's result as the exit code.
[[maybe_unused]] int NotAvailable(const char* what, const char* missing) {
  return QvfFail(std::string(what) + ": not available in this build (" + missing + " missing)");
}
}  // namespace

#ifndef QVF_HAVE_KEYS
// Without QVF_HAVE_KEYS, each command that needs the key manager still parses and fails with a
// message naming the command and the missing part.
int CmdInfo(const SMediumOptions&) { return NotAvailable("info", "key manager"); }
int CmdPasswd(const SMediumOptions&) { return NotAvailable("passwd", "key manager"); }
int CmdRecover(const SMediumOptions&) { return NotAvailable("recover", "key manager"); }
int CmdRespond(const SRespondOptions&) { return NotAvailable("respond", "key manager"); }
int CmdCheck(const SMediumOptions&) { return NotAvailable("check", "key manager"); }
#endif
#ifndef QVF_HAVE_CREATE
// create alone depends on the FAT formatter.
int CmdCreate(const SCreateOptions&) { return NotAvailable("create", "FAT formatter"); }
#endif
#ifndef QVF_HAVE_FILES
// The file commands share one text because each needs both the FAT engine and the audit log.
int CmdLs(const SListOptions&) { return NotAvailable("ls", "FAT engine or audit log"); }
int CmdGet(const SCopyOptions&) { return NotAvailable("get", "FAT engine or audit log"); }
int CmdPut(const SCopyOptions&) { return NotAvailable("put", "FAT engine or audit log"); }
int CmdRm(const SPathOptions&) { return NotAvailable("rm", "FAT engine or audit log"); }
int CmdMkdir(const SPathOptions&) { return NotAvailable("mkdir", "FAT engine or audit log"); }
int CmdMv(const SPathOptions&) { return NotAvailable("mv", "FAT engine or audit log"); }
int CmdAttrib(const SPathOptions&) { return NotAvailable("attrib", "FAT engine or audit log"); }
int CmdAudit(const SMediumOptions&) { return NotAvailable("audit", "FAT engine or audit log"); }
#endif
