// The NTFS medium of the road's tests and what the simulated bus's driver
// does with it. ntfs_road_test.sh makes the medium (qvf create, mkntfs,
// the test helper that wraps a plain image in the container) and names it
// in QVF_NTFS_MEDIUM, with its password in QVF_NTFS_PASSWORD and its
// read-only password in QVF_NTFS_RO_PASSWORD.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crypto/vlt/MediumStatus.h"
#include "media/ContainerHeader.h"
#include "media/DVRemIO.h"
#include "ntfs/CryptoDataRecord.h"
#include "platform/Endian.h"
#include "platform/Utf.h"
#include "volume/Volume.h"

namespace ntfstest {

using namespace Obrisk::AccessToProtectedData;

// The medium's folder as an absolute path; empty when the runner made none.
inline std::u16string MediumFolder() {
  const char* m = getenv("QVF_NTFS_MEDIUM");
  if (!m || !*m) return std::u16string();
  std::string p = std::filesystem::absolute(m).string();
#ifdef _WIN32
  // Wine hands the Unix path through: the Unix root is drive Z:.
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
#endif
  return Utf8ToUtf16(p);
}

inline std::string MediumPassword() {
  const char* p = getenv("QVF_NTFS_PASSWORD");
  return p ? p : "";
}

inline int PasswordPrompt(char16_t* buffer, bool, bool, const char16_t*) {
  const std::u16string pw = Utf8ToUtf16(MediumPassword());
  if (pw.empty() || pw.size() > 255) return 0;
  memcpy(buffer, pw.data(), pw.size() * 2);
  buffer[pw.size()] = 0;
  return 1;
}

// What the bus driver does with a record: opens the first container file it
// names, takes the key, and reads the volume's first sector through our own
// sector layer. Returns the OEM name of that sector (bytes 3 to 10), and
// the container header the disk then answers the header control with.
inline std::string DecryptFirstSector(const uint8_t* record, uint32_t size, std::vector<uint8_t>* header) {
  if (size < CryptoDataRecordSize(1)) return "short record";
  const uint32_t keyLength = LoadLE32(record + kCdrOffKeyLength);
  if (keyLength == 0 || keyLength > kCdrKeyFieldSize) return "bad key length";
  std::u16string path;
  for (uint32_t i = 0; i < kCdrPathUnits; ++i) {
    const char16_t c = char16_t(LoadLE16(record + kCdrOffEntries + kCdrEntOffPath + 2 * i));
    if (!c) break;
    path.push_back(c);
  }
  if (path.compare(0, 4, u"\\??\\") != 0) return "path without \\??\\";
  path.erase(0, 4);
  DVRemIO io;
  if (io.Open(false, path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING) != DVREM_OPEN_OK)
    return "container does not open";
  if (!io.SetKey(record + kCdrOffKey, keyLength)) return "key refused";
  uint8_t sector[512];
  const uint64_t at = 0;
  if (!io.ReadSectors(&at, sizeof sector, sector)) return "sector 0 unreadable";
  if (header) header->assign(io.GetHeader(), io.GetHeader() + kDvremHeaderSize);
  io.Close();
  return std::string(reinterpret_cast<const char*>(sector + 3), 8);
}

// Unlocks the medium as the window does: the volume is not FAT, and the key
// comes out with that status.
inline uint32_t UnlockNotFat(const std::u16string& folder, std::vector<uint8_t>* key) {
  SVolumeRequest req;
  req.location = folder;
  req.prompt = &PasswordPrompt;
  std::unique_ptr<CVolume> volume;
  SVolumeFailure why;
  return CVolume::Open(req, &volume, &why, key);
}

}  // namespace ntfstest
