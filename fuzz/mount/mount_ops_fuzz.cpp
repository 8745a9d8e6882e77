// A script of mount operations over a freshly formatted 2 MiB volume: every
// byte string becomes a path (with separators, dots, forbidden and control
// characters, long runs and multi-byte UTF-8 mixed in) and every operation
// the mount serves is tried on it. Whatever the script, the operations
// answer 0, a count or a negative errno; nothing crashes, and every open
// handle is closed by CloseAll.
//
// Input: records { u8 operation, u8 path length, path bytes, u8 second
// length, second bytes, u16 size (LE) }, cut short wherever the input ends.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fat/FATFileSystem.h"
#include "fat/Formatter.h"
#include "media/SectorDevice.h"
#include "mount/MountPathOps.h"

namespace {
constexpr uint64_t kBytes = 2u << 20;

class CMem : public ISectorDevice {
 public:
  std::vector<uint8_t> data = std::vector<uint8_t>(kBytes, 0);
  bool ReadSectors(const uint64_t* o, uint32_t l, void* out) override {
    if (*o % 512 || l % 512 || *o + l > kBytes) return false;
    memcpy(out, data.data() + *o, l);
    return true;
  }
  bool WriteSectors(const uint64_t* o, uint32_t l, const void* in) override {
    if (*o % 512 || l % 512 || *o + l > kBytes) return false;
    memcpy(data.data() + *o, in, l);
    return true;
  }
  uint64_t GetDataSize() override { return kBytes; }
};

// A formatted image, made once and copied for each input.
const std::vector<uint8_t>& Blank() {
  static std::vector<uint8_t> image = [] {
    CMem m;
    FatFormatOptions o;
    o.haveSerial = true;
    o.serial = 1;
    FatFormat(&m, 0, o);
    return m.data;
  }();
  return image;
}

class CReader {
 public:
  CReader(const uint8_t* d, size_t n) : m_d(d), m_n(n) {}
  bool More() const { return m_pos < m_n; }
  uint8_t Byte() { return m_pos < m_n ? m_d[m_pos++] : 0; }
  std::string Bytes(size_t len) {
    len = std::min(len, m_n - m_pos);
    std::string s(reinterpret_cast<const char*>(m_d + m_pos), len);
    m_pos += len;
    return s;
  }

 private:
  const uint8_t* m_d;
  size_t m_n;
  size_t m_pos = 0;
};

// Paths mostly start with '/', as the kernel gives them; a byte of 0xFF
// stands for a long run, so names past the limits are reached cheaply.
std::string PathFrom(const std::string& raw) {
  std::string p = "/";
  for (unsigned char c : raw) {
    if (c == 0xFF) p.append(300, 'n');
    else if (c == 0) p += '/';
    else p += char(c);
  }
  return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CMem* mem = new CMem;
  mem->data = Blank();
  CFATFileSystem fs(mem);
  if (!fs.Mount()) return 0;
  size_t records = 0;
  CMountPathOps ops(&fs, false, "/mnt/m", [&](int32_t, const std::u16string&, const std::u16string&) { ++records; });
  CReader in(data, size);
  std::vector<uint64_t> handles;
  std::vector<uint8_t> buffer(70000, 0x5A);
  for (int steps = 0; in.More() && steps < 64; ++steps) {
    const uint8_t op = in.Byte();
    const std::string a = PathFrom(in.Bytes(in.Byte() % 64));
    const std::string b = PathFrom(in.Bytes(in.Byte() % 64));
    const uint32_t n = uint32_t(in.Byte()) | uint32_t(in.Byte()) << 8;
    const uint64_t fh = handles.empty() ? n : handles[n % handles.size()];
    SMountStat st;
    uint64_t got = 0;
    switch (op % 18) {
      case 0: ops.GetAttr(a, &st); break;
      case 1: {
        std::vector<SMountEntry> list;
        ops.ReadDir(a, &list);
        break;
      }
      case 2: if (ops.Open(a, (n & 3) == 3 ? 2 : (n & 3), &got) == 0) handles.push_back(got); break;
      case 3: if (ops.Create(a, n & 0777, 2, &got) == 0) handles.push_back(got); break;
      case 4: ops.Read(fh, buffer.data(), n, uint64_t(n) * 37); break;
      case 5: ops.Write(fh, buffer.data(), n, uint64_t(n) * 13); break;
      case 6: ops.Fsync(fh); break;
      case 7:
        if (ops.Release(fh) == 0) {
          for (size_t i = 0; i < handles.size(); ++i)
            if (handles[i] == fh) { handles.erase(handles.begin() + i); break; }
        }
        break;
      case 8: ops.Truncate(a, uint64_t(n) * 91, (n & 1) ? fh : 0); break;
      case 9: ops.Mkdir(a); break;
      case 10: ops.Rmdir(a); break;
      case 11: ops.Unlink(a); break;
      case 12: ops.Rename(a, b, n & 1); break;
      case 13: {
        const int64_t t = int64_t(n) * 100000 - 50000000;
        ops.Utimens(a, (n & 1) ? &t : nullptr, &t, (n & 2) ? fh : 0);
        break;
      }
      case 14: ops.Chmod(a, n); break;
      case 15: {
        SMountSpace space;
        ops.Statfs(&space);
        break;
      }
      case 16: ops.GetAttrOpen(fh, &st); break;
      default: ops.Truncate(a, 0xFFFFFFFFull + (n & 3), 0); break;
    }
  }
  ops.CloseAll();
  if (ops.OpenFiles() != 0) __builtin_trap();
  return 0;
}
