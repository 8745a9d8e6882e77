/*
 * Mounts a decrypted volume as a virtual disk. The container files and the medium's drive answers
 * are gathered into a CryptoDataInput, and the record is built from it and the key. The caller's
 * hook then runs for the letter the record chose, and the bus connector plugs the record in under
 * the medium's device number. CKeyWipe zeroes the key buffer on every return, and a disk that
 * comes up under a different letter is removed again.
 */
#include "ntfs/EncryptedDriveMount.h"

#include "app/DiagLog.h"
#include "ntfs/CryptoDataRecord.h"
#include "ntfs/DriveQueries.h"
#include "ntfs/NtfsResult.h"
#include "platform/SecureZero.h"

namespace Obrisk::AccessToProtectedData {

namespace {

#define MF "[CNtfsSupportMainFrame::"

// Zeroes the key in its destructor; a null pointer or a zero length is left alone.
struct CKeyWipe {
  uint8_t* p;
  uint32_t n;
  ~CKeyWipe() {
    if (p && n) QxSecureZero(p, n);
  }
};

// The record's inputs from the medium (BuildCryptoData's steps before the
// fill); false after logging the failure.
bool GatherInputs(const EncryptedDriveRequest& req, ContainerFiles* files, CryptoDataInput* in) {
  if (!ListContainerFiles(req.containerPlace, req.driveForm, files)) {
    QxLogWrite(MF "BuildCryptoData] Error, no container files at '%ws' \n", req.containerPlace.c_str());
    return false;
  }
  uint32_t err = 0;
  switch (QueryDiskProperties(req.io, req.mediumLetter, &in->mediumGeometry, &in->hotplug, &err)) {
    case DriveQueryError::None:
      break;
    case DriveQueryError::Open:
      QxLogWrite("[%s] CreateFile, error = 0x%x\n", "CNtfsSupportMainFrame::InitializeDiskProperties", err);
      return false;
    case DriveQueryError::Geometry:
      QxLogWrite("[%s] DeviceIoControl: IOCTL_DISK_GET_DRIVE_GEOMETRY, error = 0x%x\n",
                 "CNtfsSupportMainFrame::InitializeDiskProperties", err);
      return false;
    // Also reached for any other DriveQueryError value; the message names the hot-plug query.
    default:
      QxLogWrite("[%s] DeviceIoControl: IOCTL_STORAGE_GET_HOTPLUG_INFO, error = 0x%x\n",
                 "CNtfsSupportMainFrame::InitializeDiskProperties", err);
      return false;
  }
  in->files = files;
  in->mediumSectorSize = req.mediumSectorSize;
  // The mask of drive letters in use is read after the queries and goes into the record input.
  in->logicalDrives = req.io->LogicalDrives();
  return true;
}

}  // namespace

int MountEncryptedDrive(const EncryptedDriveRequest& req, const std::shared_ptr<BusConnector>& connector,
                        uint8_t* key, uint32_t keyLength, char16_t* letter) {
  CKeyWipe wipe{key, keyLength};
  *letter = 0;
  QxLogWrite(MF "MountEncryptedDrive] start ... \n");
  ContainerFiles files;
  CryptoDataInput in;
  CCryptoDataRecord record;
  // Starting from NoFiles makes a null seam or a failed gather count as a build failure, without
  // calling Build.
  CryptoDataError built = CryptoDataError::NoFiles;
  if (req.io && GatherInputs(req, &files, &in)) built = record.Build(in, key, keyLength);
  if (built != CryptoDataError::None) {
    QxLogWrite(MF "MountEncryptedDrive] Error, BuildCryptoData FAILED, internal error=%ws\n",
               NtfsResultName(FAIL));
    QxLogWrite(MF "BuildCryptoData] Error, %s \n", CryptoDataErrorName(built));
    return BUILD_CRYPTO_DATA_FAILED;
  }
  if (!connector) {
    QxLogWrite(MF "MountEncryptedDrive] Error, bus connector is NULL \n");
    return GET_BUS_CONNECTOR_INSTANCE_FAILED;
  }
  const char16_t chosen = record.DriveLetter();
  // The hook sees the letter before AddDevice, so a non-SUCCESS code returns here with nothing
  // plugged in.
  if (req.beforePlugIn) {
    const int code = req.beforePlugIn(chosen);
    if (code != SUCCESS) return code;
  }
  char16_t mounted = 0;
  uint32_t status = 0;
  if (!connector->AddDevice(record.Bytes().data(), uint32_t(record.Bytes().size()), req.deviceNumber, 0, &mounted,
                            &status)) {
    QxLogWrite(MF "MountEncryptedDrive] Error, AddDevice FAILED, internal error=%ws \n", NtfsResultName(FAIL));
    return ADD_DEVICE_FAILED;
  }
  // The access rule was set for the chosen letter: a disk that came up under
  // another one would be open to every process.
  if (mounted != chosen) {
    QxLogWrite(MF "MountEncryptedDrive] Error, disk mounted as %c: instead of %c: \n", char(mounted), char(chosen));
    // The disk is removed by the same serial it was added under.
    connector->RemoveDeviceUsingSerialNumber(req.deviceNumber, 0);
    return ADD_DEVICE_FAILED;
  }
  *letter = mounted;
  return SUCCESS;
}

}  // namespace Obrisk::AccessToProtectedData
