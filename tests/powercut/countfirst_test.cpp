// The key blob's count-first sequence under a power cut: before a password
// is tried its count is written (a blob rewrite), and once it opened the
// header goes back to its stored form from before (RestoreStoredForm). Every
// prefix of the recorded host-file writes, and sampled reorderings of the
// writes between two flushes, must hold the blob from before or the counted
// one, whole; the finished sequence leaves the header byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "WriteLog.h"
#include "media/ContainerHeader.h"
#include "media/DVRemIO.h"
#include "media/HostFile.h"
#include "platform/Endian.h"
#include "platform/Utf.h"

namespace {

constexpr uint32_t kVolumeBytes = 64 * 512;

std::vector<uint8_t> Blob(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + 1);
  return b;
}

// A single-file container: the volume, then the header with the blob at 512.
std::vector<uint8_t> Container(const std::vector<uint8_t>& blob) {
  std::vector<uint8_t> f(kVolumeBytes + kDvremHeaderSize, 0);
  uint8_t* h = f.data() + kVolumeBytes;
  std::memcpy(h + kDvremOffMagic, "DVREM", 5);
  StoreLE32(h + kDvremOffVersion, 3);
  StoreLE32(h + kDvremOffBlobOffset, 512);
  StoreLE32(h + kDvremOffBlobLength, uint32_t(blob.size()));
  for (int i = 0; i < 8; ++i) StoreLE16(h + kDvremOffUpdateTime + 2 * i, uint16_t(2001 + i));
  std::memcpy(h + 512, blob.data(), blob.size());
  return f;
}

class CRecorder : public IQxHostFileObserver {
 public:
  std::vector<powercut::LogEvent> events;
  void Wrote(const CQxHostFile*, uint64_t off, const void* buf, uint32_t len) override {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    for (uint64_t at = off; at < off + len;) {
      const uint64_t end = std::min<uint64_t>(off + len, (at / 512 + 1) * 512);
      powercut::LogEvent e;
      e.offset = at;
      e.bytes.assign(p + (at - off), p + (end - off));
      events.push_back(std::move(e));
      at = end;
    }
  }
  void Flushed(const CQxHostFile*) override {
    powercut::LogEvent e;
    e.flush = true;
    events.push_back(std::move(e));
  }
};

// A folder of its own in the build tree, removed again when the test ends
// (also when it fails).
struct CScratch {
  std::filesystem::path path;
  explicit CScratch(const std::string& name) : path(std::filesystem::current_path() / "powercut_tmp" / name) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path, ec);
  }
  ~CScratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string File(const char* name) const { return (path / name).string(); }
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(CountFirst, CountThenUndoSurvivesACut) {
  struct Case {
    const char* what;
    size_t before, counted;  // blob sizes: as found, with the count
  } cases[] = {{"first count adds the values", 300, 320}, {"later count, same size", 320, 320},
                {"blob over two sectors", 700, 720}};
  size_t states = 0, totalReordered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> v0 = Blob(c.before, 3), v1 = Blob(c.counted, 9);
    const std::vector<uint8_t> base = Container(v0);
    const CScratch run("countfirst_run"), probeFolder("countfirst_probe");
    const std::string file = run.File("DVRem.qvf");
    WriteFile(file, base);
    CRecorder log;
    size_t countedAt = 0;
    {
      DVRemIO io;
      ASSERT_EQ(io.Open(false, Utf8ToUtf16(file).c_str(), GENERIC_READ | GENERIC_WRITE, 3, OPEN_EXISTING),
                DVREM_OPEN_OK);
      std::vector<uint8_t> saved;
      ASSERT_TRUE(io.SaveStoredForm(&saved));
      QxSetHostFileObserver(&log);
      EXPECT_EQ(io.WriteKeyBlob(v1.data(), uint32_t(v1.size())), DVREM_BLOB_WRITTEN);
      countedAt = log.events.size();
      EXPECT_EQ(io.RestoreStoredForm(saved), DVREM_BLOB_WRITTEN);
      QxSetHostFileObserver(nullptr);
    }
    // Back to the byte: blob, its place, the time stamp.
    EXPECT_TRUE(ReadFile(file) == base);
    ASSERT_GT(log.events.size(), countedAt);

    const std::string probe = probeFolder.File("DVRem.qvf");
    size_t reordered = 0;
    states = powercut::ForEachCutState(
        base, log.events, 24,
        [&](const std::vector<uint8_t>& image, size_t at, const std::string& where) {
          WriteFile(probe, image);
          DVRemIO io;
          std::vector<uint8_t> blob;
          const bool got = io.Open(false, Utf8ToUtf16(probe).c_str(), GENERIC_READ, 3, OPEN_EXISTING) ==
                               DVREM_OPEN_OK &&
                           io.CopyKeyBlob(&blob);
          // Before the count returned: the old blob or the counted one;
          // after it, the counted one or the old one again.
          (void)at;
          const bool ok = got && (blob == v0 || blob == v1);
          EXPECT_TRUE(ok) << where << (got ? ": a blob that is neither" : ": no blob");
          return ok;
        },
        &reordered);
    totalReordered += reordered;
  }
  EXPECT_GT(states, 8u);
  EXPECT_GT(totalReordered, 0u);
}
