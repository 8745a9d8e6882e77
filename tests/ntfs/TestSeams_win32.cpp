// The seams of the program's test build: the host's own, except that
// elevation comes from QVF_TEST_ELEVATED ("0" = not elevated; elevated
// otherwise), so that the whole program can be driven under Wine whatever
// Wine's token says.
#include <cstdlib>
#include <cstring>

#include "ntfs/InstallerHost.h"

namespace Obrisk::AccessToProtectedData {

namespace {
class CTestSystem : public CWin32InstallerSystem {
 public:
  bool IsElevated() override {
    const char* v = getenv("QVF_TEST_ELEVATED");
    return !(v && strcmp(v, "0") == 0);
  }
};
}  // namespace

InstallerSeams QxDefaultInstallerSeams() {
  static CTestSystem system;
  static CWin32InstallerRegistry registry;
  static CWin32InstallerFiles files;
  static CWin32InstallerUi ui;
  return InstallerSeams{&system, &registry, &files, &ui};
}

}  // namespace Obrisk::AccessToProtectedData
