/*
 * These functions read and write the installer's registry values through IInstallerRegistry:
 * whether the full client is installed, and whether a restart marker still applies to the current
 * boot. Each returns false only when a registry access fails and gives its answer through the out
 * parameter. IsRestartRequired also clears a marker left from an earlier boot, and adopts a marker
 * that has no boot time into the current boot.
 */
#include "ntfs/RegistryRules.h"

namespace Obrisk::AccessToProtectedData {

bool IsArdentisClientInstalled(IInstallerRegistry& reg, bool* installed) {
  const auto r = reg.ValueExists(kArdentisKey, kInstalledModeValue);
  if (r == IInstallerRegistry::kError) return false;
  *installed = r == IInstallerRegistry::kOk;
  return true;
}

bool IsRestartRequired(IInstallerRegistry& reg, uint64_t currentBoot, bool* pending) {
  *pending = false;
  uint32_t marker = 0;
  const auto r = reg.ReadDword(kQvfExplorerKey, kRestartIsRequiredValue, &marker);
  if (r == IInstallerRegistry::kError) return false;
  // A marker that is absent or zero means no restart is pending.
  if (r == IInstallerRegistry::kMissing || marker == 0) return true;
  *pending = true;
  if (currentBoot == 0) return true;
  uint64_t markedBoot = 0;
  const auto b = reg.ReadQword(kQvfExplorerKey, kRestartBootTimeValue, &markedBoot);
  if (b == IInstallerRegistry::kError) return false;
  if (b == IInstallerRegistry::kMissing) {
    // Adopted by this boot: a failed write only keeps the marker longer.
    reg.WriteQword(kQvfExplorerKey, kRestartBootTimeValue, currentBoot);
    return true;
  }
  // The distance is taken in both directions, since clock corrections can move either start time.
  // The tolerance is 120 s, which is 1.2e9 units of 100 ns; a marker 1000 s off (1e10 units)
  // counts as set during an earlier boot.
  const uint64_t apart = currentBoot > markedBoot ? currentBoot - markedBoot : markedBoot - currentBoot;
  if (apart <= kSameBootTolerance) return true;
  // The machine has restarted since the marker was set.
  if (!reg.DeleteValue(kQvfExplorerKey, kRestartIsRequiredValue)) return false;
  reg.DeleteValue(kQvfExplorerKey, kRestartBootTimeValue);
  *pending = false;
  return true;
}

bool MarkRestartIsRequired(IInstallerRegistry& reg, uint64_t currentBoot) {
  if (!reg.WriteDword(kQvfExplorerKey, kRestartIsRequiredValue, 1)) return false;
  // With an unknown boot, a stale boot time is removed, so IsRestartRequired later adopts the
  // marker into whichever boot reads it.
  if (currentBoot != 0) return reg.WriteQword(kQvfExplorerKey, kRestartBootTimeValue, currentBoot);
  return reg.DeleteValue(kQvfExplorerKey, kRestartBootTimeValue);
}

}  // namespace Obrisk::AccessToProtectedData
