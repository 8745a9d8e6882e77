// Fuzz target: mount an arbitrary FAT image, walk every directory, read every
// file, then create, grow, truncate and delete one file.
//
// Input format (keeps seeds of large volumes small): a sequence of records
// { u32 first sector (LE), u16 sector count (LE), count x 512 bytes }. The
// volume is 64 MiB; sectors no record gives read as zeros.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fat/FATFileSystem.h"
#include "media/SectorDevice.h"
#include "platform/Endian.h"

namespace {
// 64 MiB, or 131072 sectors of 512 bytes.
constexpr uint64_t kVolumeBytes = 64ull << 20;

// Keeps only the sectors that have been written, keyed by sector index; absent sectors read as
// zeros and writing a sector creates it.
class CSparseDevice : public ISectorDevice {
 public:
  std::map<uint64_t, std::vector<uint8_t>> sectors;
  bool ReadSectors(const uint64_t* offset, uint32_t length, void* out) override {
    // Rejects empty, unaligned or past-the-end requests, as the write path does too.
    if (*offset % 512 || length % 512 || !length || *offset + length > kVolumeBytes) return false;
    uint8_t* p = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < length / 512; ++i) {
      auto it = sectors.find(*offset / 512 + i);
      if (it == sectors.end()) std::memset(p + i * 512, 0, 512);
      else std::memcpy(p + i * 512, it->second.data(), 512);
    }
    return true;
  }
  bool WriteSectors(const uint64_t* offset, uint32_t length, const void* in) override {
    if (*offset % 512 || length % 512 || !length || *offset + length > kVolumeBytes) return false;
    const uint8_t* p = static_cast<const uint8_t*>(in);
    for (uint32_t i = 0; i < length / 512; ++i) sectors[*offset / 512 + i].assign(p + i * 512, p + i * 512 + 512);
    return true;
  }
  uint64_t GetDataSize() override { return kVolumeBytes; }
};

// Limits the total number of find steps across the whole recursive walk; it is reset for each
// input.
int g_nBudget;

void Walk(CFATFileSystem& fs, const std::u16string& dir, int depth) {
  // The depth cap stops recursion on directory loops in a damaged image.
  if (depth > 12) return;
  QX_FIND_DATAW fd;
  QXHANDLE h = fs.FindFirstFile((dir + u"\\*").c_str(), &fd);
  if (h == QX_INVALID_HANDLE) return;
  // Names are collected and the find handle is closed before recursing, so only one find handle is
  // open at a time.
  std::vector<std::pair<std::u16string, bool>> items;
  do {
    std::u16string name(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    items.emplace_back(name, (fd.dwFileAttributes & 0x10) != 0);
  } while (--g_nBudget > 0 && fs.FindNextFile(h, &fd));
  fs.FindClose(h);
  for (auto& item : items) {
    const std::u16string path = dir + u"\\" + item.first;
    if (item.second) {
      Walk(fs, path, depth + 1);
      continue;
    }
    QXHANDLE f = fs.CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0);
    if (f == QX_INVALID_HANDLE) continue;
    static uint8_t buf[65536];
    DWORD got = 0;
    int rounds = 0;
    // Reads at most 64 blocks of 64 KiB (4 MiB) per file and stops early on failure or end of
    // file.
    while (fs.ReadFile(f, buf, sizeof buf, &got) && got > 0 && ++rounds < 64) {
    }
    fs.GetFileSize(f);
    fs.CloseHandle(f);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* dev = new CSparseDevice;
  size_t i = 0;
  // Each record has a 6-byte header. A partial last sector is dropped, and sectors beyond 64 MiB
  // are skipped but their bytes are still consumed.
  while (i + 6 <= size) {
    const uint64_t first = LoadLE32(data + i);
    const uint32_t count = LoadLE16(data + i + 4);
    i += 6;
    for (uint32_t k = 0; k < count && i + 512 <= size; ++k, i += 512)
      if ((first + k) * 512 < kVolumeBytes) dev->sectors[first + k].assign(data + i, data + i + 512);
  }
  CFATFileSystem fs(dev);
  // Images that fail to mount end the run.
  if (!fs.Mount()) return 0;
  g_nBudget = 4000;
  Walk(fs, u"", 0);
  fs.GetFreeSpace();
  // Writes 9000 bytes, cuts the file to 700 with SetFilePointer and SetEndOfFile, then deletes it,
  // exercising the grow, truncate and free paths.
  QXHANDLE f = fs.CreateFile(u"\\fuzz probe.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0);
  if (f != QX_INVALID_HANDLE) {
    static uint8_t block[9000];
    std::memset(block, 0x5A, sizeof block);
    DWORD n;
    fs.WriteFile(f, block, sizeof block, &n);
    LONG high = 0;
    fs.SetFilePointer(f, 700, &high, FILE_BEGIN);
    fs.SetEndOfFile(f);
    fs.CloseHandle(f);
    fs.DeleteFile(u"\\fuzz probe.txt");
  }
  fs.CreateDirectory(u"\\probe dir", nullptr);
  fs.RemoveDirectory(u"\\probe dir");
  return 0;
}
