// The Windows program has no `qvf mount` and no `qvf check --repair`: both
// stand on FUSE and the Linux tools (fsck.fat, ntfs-3g).
#include "tools/Commands.h"
#include "tools/RawRepair.h"

int CmdMount(const SMountOptions&) {
  return QvfFail("mount is not available in this program (it needs FUSE on Linux); use qvf get and qvf put");
}

bool QvfRepairAvailable(std::string* why) {
  *why = "check --repair is not available in this program (it needs fsck.fat and FUSE on Linux); nothing was changed";
  return false;
}

int QvfRepairVolume(DVRemIO*, std::string* error) {
  QvfRepairAvailable(error);
  return -1;
}
