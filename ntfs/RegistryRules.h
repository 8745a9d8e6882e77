// The registry values of the NTFS road: the full client's "InstalledMode",
// the "RestartIsRequired" marker of an upgrade with the boot during which it
// was set, and the fingerprint of the installed component set.
#pragma once

#include <cstdint>

#include "ntfs/InstallerSeams.h"

namespace Obrisk::AccessToProtectedData {

constexpr const char16_t* kQvfExplorerKey = u"SOFTWARE\\Tarnwell\\QVFExplorer";
constexpr const char16_t* kRestartIsRequiredValue = u"RestartIsRequired";
// The boot (start time, 100 ns units since 1601) during which the marker was
// set; the marker stands only for that boot.
constexpr const char16_t* kRestartBootTimeValue = u"RestartIsRequiredBootTime";
// Fingerprint of the driver set that the last install put in place.
constexpr const char16_t* kComponentsIdValue = u"ComponentsId";
constexpr const char16_t* kArdentisKey = u"SOFTWARE\\Tarnwell\\Ardentis";
constexpr const char16_t* kInstalledModeValue = u"InstalledMode";

// Two computations of one boot's start time differ by clock corrections;
// starts further apart than this are different boots.
constexpr uint64_t kSameBootTolerance = 120ull * 10000000ull;

// False when the registry cannot be read; *installed when "InstalledMode" is
// present.
bool IsArdentisClientInstalled(IInstallerRegistry& reg, bool* installed);

// False when the registry cannot be read. A marker set during an earlier
// boot than currentBoot is cleared and no restart is pending; a marker
// without its boot time (written by an older program) takes the current
// boot, so that the next restart clears it. currentBoot 0 (unknown) keeps
// every marker.
bool IsRestartRequired(IInstallerRegistry& reg, uint64_t currentBoot, bool* pending);

// Sets the marker for the current boot.
bool MarkRestartIsRequired(IInstallerRegistry& reg, uint64_t currentBoot);

}  // namespace Obrisk::AccessToProtectedData
