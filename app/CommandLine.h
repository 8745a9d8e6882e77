// The command line of the program: "-U" or "-u" as its first two
// characters runs the uninstall of the NTFS components.
#pragma once

inline bool QxIsUninstallSwitch(const char16_t* cmdLine) {
  return cmdLine && cmdLine[0] == u'-' && (cmdLine[1] == u'U' || cmdLine[1] == u'u');
}
