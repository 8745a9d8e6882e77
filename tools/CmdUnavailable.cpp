#include "tools/Commands.h"
static int NA(const char* what) { return QvfFail(std::string(what) + ": not available in this build"); }
int CmdCreate(const SCreateOptions&) { return NA("create"); }
int CmdInfo(const SMediumOptions&) { return NA("info"); }
int CmdLs(const SListOptions&) { return NA("ls"); }
int CmdGet(const SCopyOptions&) { return NA("get"); }
int CmdPut(const SCopyOptions&) { return NA("put"); }
int CmdRm(const SPathOptions&) { return NA("rm"); }
int CmdMkdir(const SPathOptions&) { return NA("mkdir"); }
int CmdMv(const SPathOptions&) { return NA("mv"); }
int CmdAttrib(const SPathOptions&) { return NA("attrib"); }
int CmdPasswd(const SMediumOptions&) { return NA("passwd"); }
int CmdRecover(const SMediumOptions&) { return NA("recover"); }
int CmdRespond(const SRespondOptions&) { return NA("respond"); }
int CmdAudit(const SMediumOptions&) { return NA("audit"); }
int CmdCheck(const SMediumOptions&) { return NA("check"); }
