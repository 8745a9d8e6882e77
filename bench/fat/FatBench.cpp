// Benchmark of the FAT engine over the encrypted container: a large file
// copied out to the host and in from the host through CFATFileSystem, next to
// `7z x` and `mcopy` on the same plaintext image, and the mount time of a
// large sparse FAT32 container whose FSInfo free count is unknown.
//
//   fat_bench <work folder> [file MiB]
//
// Prints the times and the ratios against the peers.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fat/FATFileSystem.h"
#include "fat/Formatter.h"
#include "media/ContainerHeader.h"
#include "media/DVRemIO.h"
#include "platform/Endian.h"
#include "platform/Utf.h"

namespace {

// Returns seconds on the steady clock as a double. Only the difference between two calls means
// anything, because the epoch is arbitrary.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a shell command with its output discarded and returns its wall time in seconds, shell
// start-up included. Any nonzero status ends the whole benchmark with exit code 1, so a missing or
// failing tool stops the run before any time is printed.
double TimeCommand(const std::string& cmd) {
  const double t0 = Now();
  int rc = std::system((cmd + " > /dev/null 2>&1").c_str());
  const double t = Now() - t0;
  if (rc != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return t;
}

// A single-file container: the volume, then the 64 KB header.
bool MakeContainerFile(const std::string& path, uint64_t volumeBytes) {
  // Seeks past the volume area and writes only the header there. On file systems with sparse files
  // the volume stays a hole that reads back as zeros. Returns false if the open, the seek, the
  // write or the close fails.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // Every header byte that is not set below stays zero.
  std::vector<uint8_t> h(kDvremHeaderSize, 0);
  std::memcpy(h.data() + kDvremOffMagic, "DVREM", 5);
  StoreLE32(h.data() + kDvremOffBlobOffset, 4096);
  StoreLE32(h.data() + kDvremOffVersion, 3);
  StoreLE32(h.data() + kDvremOffBlobLength, 16);
  bool ok = fseeko(f, off_t(volumeBytes), SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), f) == h.size();
  return std::fclose(f) == 0 && ok;
}

// Returns a heap-allocated DVRemIO opened read-write on an existing file, and exits with code 1 if
// the open fails. main holds the result in a unique_ptr, while CopyIn, Extract and the mount test
// pass it straight to the CFATFileSystem constructor.
DVRemIO* OpenContainer(const std::string& path) {
  auto* io = new DVRemIO;
  if (io->Open(false, Utf8ToUtf16(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
               OPEN_EXISTING) != DVREM_OPEN_OK) {
    std::fprintf(stderr, "cannot open container %s\n", path.c_str());
    std::exit(1);
  }
  uint8_t key[32];
  // The same fixed key is set on every open, so the format, copy in, extract and mount all use one
  // key for a container.
  for (int i = 0; i < 32; ++i) key[i] = uint8_t(i * 7 + 3);
  io->SetKey(key, sizeof key);
  return io;
}

// 1 MiB is the block size for host reads and writes, for CFATFileSystem reads and writes, and for
// generating the payload.
constexpr DWORD kChunk = 1u << 20;

double g_tCopyInData = 1e9;  // best time of copy-in without the closing flush

// Mounts a fresh CFATFileSystem, creates or truncates \payload.bin, and streams the host file into
// it in 1 MiB writes. Returns the total seconds including close and unmount. Failures exit with 2
// (mount), 3 (open) or 4 (write).
double CopyIn(const std::string& container, const std::string& hostFile) {
  const double t0 = Now();
  CFATFileSystem fs(OpenContainer(container));
  if (!fs.Mount()) std::exit(2);
  QXHANDLE h = fs.CreateFile(u"\\payload.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0);
  FILE* in = std::fopen(hostFile.c_str(), "rb");
  if (h == QX_INVALID_HANDLE || !in) std::exit(3);
  std::vector<uint8_t> buf(kChunk);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
    DWORD w;
    if (!fs.WriteFile(h, buf.data(), DWORD(n), &w)) std::exit(4);
  }
  std::fclose(in);
  // The data time stops before CloseHandle and Unmount, so the printout can separate moving data
  // from the closing work.
  const double tData = Now() - t0;
  fs.CloseHandle(h);
  fs.Unmount();
  const double t = Now() - t0;
  // Only the smallest data time across the rounds is kept, matching the best-of-three kept for the
  // totals.
  g_tCopyInData = std::min(g_tCopyInData, tData);
  std::printf("  ours, copy in: %.2f s moving data, %.2f s closing (the container is flushed to disk)\n", tData,
              t - tData);
  return t;
}

// The reverse path of CopyIn. It reads \payload.bin in 1 MiB pieces into the host file until
// ReadFile fails or returns 0 bytes, and the time includes mount and unmount.
double Extract(const std::string& container, const std::string& outFile) {
  const double t0 = Now();
  CFATFileSystem fs(OpenContainer(container));
  if (!fs.Mount()) std::exit(2);
  QXHANDLE h = fs.CreateFile(u"\\payload.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0);
  FILE* out = std::fopen(outFile.c_str(), "wb");
  if (h == QX_INVALID_HANDLE || !out) std::exit(3);
  std::vector<uint8_t> buf(kChunk);
  DWORD got;
  while (fs.ReadFile(h, buf.data(), kChunk, &got) && got > 0) std::fwrite(buf.data(), 1, got, out);
  std::fclose(out);
  fs.CloseHandle(h);
  fs.Unmount();
  return Now() - t0;
}

// True only when cmp -s finds the files byte-identical. A missing file also makes cmp fail, so it
// counts as different.
bool SameFiles(const std::string& a, const std::string& b) {
  return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

}  // namespace

// Builds the payload and two empty volumes, times three alternating rounds, compares the outputs,
// then times one mount of a 32 GiB container. Returns 0 only when both checked copies equal the
// payload.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fat_bench <work folder> [file MiB]\n");
    return 1;
  }
  const std::string dir = argv[1];
  // Defaults to 300 MiB. A non-numeric argument parses as 0.
  const uint64_t fileMb = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 300;
  // Leaves 200 MiB above the payload. With the default, (300 + 200) << 20 = 524288000 bytes.
  const uint64_t volumeBytes = (fileMb + 200) << 20;  // FAT32 with 4 KiB clusters
  mkdir(dir.c_str(), 0755);
  const std::string payload = dir + "/payload.bin", plain = dir + "/plain.img", container = dir + "/DVRem.qvf";

  // The payload and the two empty volumes (plaintext image, encrypted container).
  {
    // A fixed seed makes every run write the same payload bytes.
    std::mt19937_64 rng(42);
    FILE* f = std::fopen(payload.c_str(), "wb");
    std::vector<uint64_t> block(kChunk / 8);
    for (uint64_t i = 0; i < fileMb; ++i) {
      for (auto& v : block) v = rng();
      std::fwrite(block.data(), 1, kChunk, f);
    }
    std::fclose(f);
  }
  FatFormatOptions o;
  o.fatType = 32;
  o.clusterBytes = 4096;
  {
    std::remove(plain.c_str());
    TimeCommand("truncate -s " + std::to_string(volumeBytes) + " '" + plain + "'");
    // -s 8 sectors per cluster, with mkfs.fat's default 512-byte sectors, gives the same 4 KiB
    // clusters as o.
    TimeCommand("mkfs.fat -F 32 -s 8 '" + plain + "'");
    if (!MakeContainerFile(container, volumeBytes)) return 1;
    // The unique_ptr frees the DVRemIO when this block ends, after FatFormat has written to it.
    std::unique_ptr<DVRemIO> io(OpenContainer(container));
    if (!FatFormat(io.get(), volumeBytes, o)) return 1;
  }
  // Flushes the new files first, so the first timed round does not pay for writing back earlier
  // dirty pages.
  std::system("sync");

  // Best of three runs each, taken in turns so that load on the machine
  // falls on both sides alike.
  const std::string out7z = dir + "/out7z", outOurs = dir + "/ours.bin";
  // Each best time starts at 1e9 seconds, so the first measurement always replaces it.
  double tMcopySyncIn = 1e9, tMcopyIn = 1e9, tOursIn = 1e9, t7z = 1e9, tMcopyOut = 1e9, tOursOut = 1e9;
  for (int round = 0; round < 3; ++round) {
    tMcopyIn = std::min(tMcopyIn, TimeCommand("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + plain + "' '" + payload +
                                              "' ::/payload.bin"));
    // Every round overwrites the previous round's file: CopyIn uses CREATE_ALWAYS and mcopy runs
    // with -o.
    tOursIn = std::min(tOursIn, CopyIn(container, payload));
    // mcopy with the same durability: the image flushed to disk afterwards.
    tMcopySyncIn = std::min(tMcopySyncIn, TimeCommand("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + plain + "' '" + payload +
                                                      "' ::/payload.bin && sync '" + plain + "'"));
    // The 7z output folder is removed untimed, so 7z never meets an existing file.
    std::system(("rm -rf '" + out7z + "'").c_str());
    t7z = std::min(t7z, TimeCommand("7z x -y -o'" + out7z + "' '" + plain + "' payload.bin"));
    // Every tool writes a new output file (an old one is removed untimed).
    std::remove((dir + "/mcopy.bin").c_str());
    std::remove(outOurs.c_str());
    tMcopyOut = std::min(tMcopyOut, TimeCommand("MTOOLS_SKIP_CHECK=1 mcopy -o -n -i '" + plain +
                                                "' ::/payload.bin '" + dir + "/mcopy.bin'"));
    tOursOut = std::min(tOursOut, Extract(container, outOurs));
  }
  // The mcopy output is not compared; only ours and 7z's are checked against the payload.
  const bool same = SameFiles(outOurs, payload) && SameFiles(out7z + "/payload.bin", payload);

  std::printf("file: %llu MiB, FAT32, 4 KiB clusters; ours through the AES-CBC container; best of 3\n",
              (unsigned long long)fileMb);
  std::printf("copy in : ours %.2f s, mcopy %.2f s, ratio %.2f (goal <= 1.0)\n", tOursIn, tMcopyIn,
              tOursIn / tMcopyIn);
  std::printf("          without the closing flush to disk (mcopy does not sync): ours %.2f s, ratio %.2f\n",
              g_tCopyInData, g_tCopyInData / tMcopyIn);
  std::printf("          against mcopy followed by a sync of the image (%.2f s): ratio %.2f\n", tMcopySyncIn,
              tOursIn / tMcopySyncIn);
  std::printf("extract : ours %.2f s, 7z x %.2f s, ratio %.2f (goal <= 1.5); mcopy %.2f s\n", tOursOut, t7z,
              tOursOut / t7z, tMcopyOut);
  std::printf("bytes identical: %s\n", same ? "yes" : "NO");

  // Mount of a 32 GB sparse container, 4 KiB clusters, FSInfo count unknown.
  {
    // 32ull << 30 = 34359738368 bytes, which with 4 KiB clusters is on the order of 8 million
    // clusters. The printf reports the exact count.
    const uint64_t big = 32ull << 30;
    const std::string bigPath = dir + "/big/DVRem.qvf";
    mkdir((dir + "/big").c_str(), 0755);
    std::remove(bigPath.c_str());
    if (!MakeContainerFile(bigPath, big)) return 1;
    {
      std::unique_ptr<DVRemIO> io(OpenContainer(bigPath));
      if (!FatFormat(io.get(), big, o)) return 1;
      uint8_t info[512];
      // Byte offset 512 is the second 512-byte sector of the volume, read and written back whole.
      const uint64_t at = 512;
      io->ReadSectors(&at, 512, info);
      // Sets four bytes at offset 488 of that sector to all ones. Per the heading above, the timed
      // Mount then starts with the free count unknown.
      StoreLE32(info + 488, 0xFFFFFFFFu);
      io->WriteSectors(&at, 512, info);
      // Flushed here, then freed on leaving the block, so the format and this patch fall outside
      // the timed interval.
      io->Flush();
    }
    const double t0 = Now();
    CFATFileSystem fs(OpenContainer(bigPath));
    // The interval covers opening the container and Mount. The GetFreeSpace call in the printf is
    // not included.
    const bool ok = fs.Mount();
    const double tMount = Now() - t0;
    std::printf("mount of a 32 GB container (%u clusters, free count unknown): %.2f s, %s, free %.1f GiB\n",
                ok ? fs.Volume()->cluster_count() : 0, tMount, ok ? "mounted" : "FAILED",
                ok ? double(fs.GetFreeSpace()) / (1 << 30) : 0.0);
    fs.Unmount();
    // The big container is deleted at once. The two volumes of the copy test follow, while the
    // payload and the outputs stay in the folder.
    std::remove(bigPath.c_str());
  }
  std::remove(container.c_str());
  std::remove(plain.c_str());
  return same ? 0 : 1;
}
