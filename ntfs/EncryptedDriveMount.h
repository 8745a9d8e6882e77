// The mount of the decrypted volume as a virtual disk: the container files,
// the medium's geometry and hot-plug info, the crypto data record, and the
// plug-in through the bus connector (the frame's MountEncryptedDrive).
// Portable over the device-I/O seam.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ntfs/BusConnector.h"
#include "ntfs/DeviceIo.h"

namespace Obrisk::AccessToProtectedData {

struct EncryptedDriveRequest {
  IDeviceIo* io = nullptr;
  // Where the container files are (DVRemIO::Open's forms) and the medium's
  // drive letter for the geometry queries.
  std::u16string containerPlace;
  bool driveForm = true;
  char16_t mediumLetter = 0;
  // The sector size the container was opened with (2048 for a series made
  // on a CD drive, else 512).
  uint32_t mediumSectorSize = 512;
  // The medium's device number: the virtual disk's serial.
  uint32_t deviceNumber = 0;
  // Called with the letter chosen for the new disk before it is plugged in
  // (the DLP rule for that letter goes in place here); a non-zero result
  // code stops the mount and is returned.
  std::function<int(char16_t)> beforePlugIn;
};

// Result code (NtfsResult): SUCCESS, BUILD_CRYPTO_DATA_FAILED,
// GET_BUS_CONNECTOR_INSTANCE_FAILED, ADD_DEVICE_FAILED, or the hook's code.
// *letter gets the mounted disk's letter. The key buffer is zeroed on every
// path, and the record's copy with it.
int MountEncryptedDrive(const EncryptedDriveRequest& req, const std::shared_ptr<BusConnector>& connector,
                        uint8_t* key, uint32_t keyLength, char16_t* letter);

}  // namespace Obrisk::AccessToProtectedData
