// An independent container writer and reader for the tests, written from the
// format in docs/formats.md with libgcrypt, so that the sector layer is
// checked against a second implementation and not against itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestContainerParams {
  bool series = false;                 // numbered series instead of one file
  std::vector<uint64_t> seriesSizes;   // sizes of the series' files (last takes the rest)
  uint32_t ivBase = 0;
  bool ivRebase = true;                // IV offset restarts at each series file
  uint32_t sectorSize = 512;           // prefix of the series' first file
  uint32_t version = 3;
  bool badMagic = false;
  std::vector<uint8_t> blob;           // key blob stored at kTestBlobOffset
};

constexpr uint32_t kTestBlobOffset = 0x400;

// Key used by every test container.
const std::vector<uint8_t>& TestKey();

// Writes the container for volume into folder (ending in a separator) and
// returns the file names written, in order. Empty on failure.
std::vector<std::string> WriteTestContainer(const std::string& folder, const std::vector<uint8_t>& volume,
                                            const TestContainerParams& params);
// Decrypts the volume back out of the container files.
std::vector<uint8_t> ReadTestContainer(const std::string& folder, const TestContainerParams& params);
// The 65536-byte header as the files hold it now.
std::vector<uint8_t> ReadTestHeader(const std::string& folder, const TestContainerParams& params);

std::vector<uint8_t> ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Host form of a path from the build tree (drive Z: under Wine).
std::string HostPath(const std::string& unixPath);
// A fresh empty folder under the test binary's folder, ending in a separator.
std::string FreshFolder(const std::string& name);
// The FAT image made by the fixture (mkfs.fat + mcopy).
std::vector<uint8_t> LoadFixtureImage();
