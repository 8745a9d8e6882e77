// `qvf check --repair`: fsck.fat -a over the medium's decrypted volume, served
// as a file by the raw view of `qvf mount` (tools/CmdMount_posix.cpp). The
// Windows program has neither.
#pragma once

#include <string>

class DVRemIO;

// False, with the reason, when this program cannot repair here.
bool QvfRepairAvailable(std::string* why);
// Runs fsck.fat -a on the unlocked container's volume; its output goes to
// stdout. fsck.fat's exit status, or -1 with *error.
int QvfRepairVolume(DVRemIO* device, std::string* error);
