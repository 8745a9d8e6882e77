// The container open over hostile bytes: a header (its first bytes from the
// input, the rest zero), a volume of any length, cut into one to three files
// at any byte; then every read the layer offers, and a key blob rewrite.
//
// Input: flags (bit 0 series, bit 1 CD-ROM sector size, bit 2 IV running on),
// u16 volume length, u16 first cut, u16 second cut, u8 header prefix length
// (times 2), the header prefix, then the volume bytes (repeated to length).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/DVRemIO.h"
#include "platform/Utf.h"

namespace {

// The scratch folder of this process; removed with its files at exit.
struct CScratch {
  std::string dir;
  CScratch() {
    char buf[64];
    snprintf(buf, sizeof buf, "/tmp/qvf_container_fuzz_%d/", int(getpid()));
    dir = buf;
    mkdir(dir.c_str(), 0700);
  }
  ~CScratch() {
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') unlink((dir + e->d_name).c_str());
      closedir(d);
    }
    rmdir(dir.c_str());
  }
};

std::string Folder() {
  static CScratch scratch;
  return scratch.dir;
}

void WriteFile(const std::string& path, const uint8_t* p, size_t n) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  if (n) fwrite(p, 1, n, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t flags = data[0];
  const size_t volLen = (size_t(data[1]) | (size_t(data[2]) << 8)) % 40000;
  const size_t cut1 = size_t(data[3]) | (size_t(data[4]) << 8);
  const size_t cut2 = size_t(data[5]) | (size_t(data[6]) << 8);
  size_t prefixLen = size_t(data[7]) * 2;
  data += 8;
  size -= 8;
  if (prefixLen > size) prefixLen = size;
  std::vector<uint8_t> header(kDvremHeaderSize, 0);
  memcpy(header.data(), data, prefixLen);
  data += prefixLen;
  size -= prefixLen;
  std::vector<uint8_t> volume(volLen, 0);
  for (size_t i = 0; i < volLen && size; ++i) volume[i] = data[i % size];

  const bool series = flags & 1;
  const uint32_t sectorSize = (flags & 2) ? 2048 : 512;
  const std::string dir = Folder();
  for (const char* n : {"DVRem.qvf", "dvrem000.qvf", "DVREM001.QVF", "DVREM002.QVF"}) unlink((dir + n).c_str());
  std::vector<uint8_t> seq;
  if (series) {
    seq.assign(sectorSize, 0);
    seq.insert(seq.end(), header.begin(), header.end());
    seq.insert(seq.end(), volume.begin(), volume.end());
    size_t a = std::min(seq.size(), cut1 * 4), b = std::min(seq.size() - a, cut2 * 4);
    if (cut1 == 0) a = seq.size(), b = 0;
    WriteFile(dir + "dvrem000.qvf", seq.data(), a);
    if (a < seq.size()) WriteFile(dir + "DVREM001.QVF", seq.data() + a, b ? b : seq.size() - a);
    if (b && a + b < seq.size()) WriteFile(dir + "DVREM002.QVF", seq.data() + a + b, seq.size() - a - b);
  } else {
    seq = volume;
    seq.insert(seq.end(), header.begin(), header.end());
    size_t n = std::min(seq.size(), cut1 ? cut1 * 4 : seq.size());
    WriteFile(dir + "DVRem.qvf", seq.data(), n);
  }

  DVRemIO io;
  io.SetSectorSize(sectorSize);
  std::u16string name = Utf8ToUtf16(dir);
  if (io.Open(false, name.c_str(), GENERIC_READ | GENERIC_WRITE, 3, OPEN_EXISTING) != DVREM_OPEN_OK) return 0;
  static const uint8_t key[32] = {1, 2, 3};
  io.SetKey(key, 32);
  io.SetDefaultEncryptionMode((flags & 4) != 0);
  std::vector<uint8_t> blob;
  io.CopyKeyBlob(&blob);
  const uint64_t vol = io.GetVolumeSize();
  (void)io.GetDataSize();
  std::vector<uint8_t> buf(3 * 512);
  for (uint64_t at = 0; at <= vol + 512; at += 512) {
    io.ReadSectors(&at, 512, buf.data());
    io.ReadRaw(&at, 1024, buf.data());
  }
  uint64_t zero = 0;
  io.WriteSectors(&zero, 1536, buf.data());
  io.WriteKeyBlob(blob.data(), uint32_t(blob.size() % 70000));
  return 0;
}
