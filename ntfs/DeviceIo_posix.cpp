// Natively there is no host device I/O: the bus connector runs only over a
// seam that a test provides.
#include "ntfs/DeviceIo.h"

namespace Obrisk::AccessToProtectedData {

IDeviceIo* QxHostDeviceIo() { return nullptr; }

}  // namespace Obrisk::AccessToProtectedData
