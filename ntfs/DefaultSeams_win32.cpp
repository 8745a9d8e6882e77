// The seams of the product: the host's own system, registry, files and
// message service.
#include "ntfs/InstallerHost.h"

namespace Obrisk::AccessToProtectedData {

InstallerSeams QxDefaultInstallerSeams() {
  static CWin32InstallerSystem system;
  static CWin32InstallerRegistry registry;
  static CWin32InstallerFiles files;
  static CWin32InstallerUi ui;
  return InstallerSeams{&system, &registry, &files, &ui};
}

}  // namespace Obrisk::AccessToProtectedData
