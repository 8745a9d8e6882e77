// The container-header controls of a mounted virtual disk (the type-2 file
// system's transport) sent through the device-I/O seam, so that the disk the
// bus made and the file system over its letter go through one door.
#pragma once

#include <memory>

#include "media/VolumeDeviceControl.h"
#include "ntfs/DeviceIo.h"

namespace Obrisk::AccessToProtectedData {

std::unique_ptr<IQxVolumeDeviceControl> MakeDeviceIoVolumeControl(IDeviceIo* io);

}  // namespace Obrisk::AccessToProtectedData
