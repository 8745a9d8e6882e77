/*
 * Builds and reads back encrypted test containers with libgcrypt. MakeLayout splits a byte
 * sequence across one file or a numbered series, and CryptSector encrypts or decrypts each
 * 512-byte volume sector in AES-256-CBC, with a per-sector IV made by ECB-encrypting an offset. A
 * single file holds the encrypted volume and then the 65536-byte header. A series holds sectorSize
 * filler bytes, then the header, then the volume. The readers rebuild the layout from the files'
 * total size, so they need the same params the writer got.
 */
#include "ContainerWriter.h"

#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Runs the library setup once per process; later calls stop at the flag.
void InitGcrypt() {
  static bool done = false;
  if (done) return;
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  done = true;
}

// Little-endian: v = 0x01020304 stores 04 03 02 01.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// File 0 has a fixed lowercase name; others use the index in uppercase hex, e.g. n = 10 gives
// "DVREM00A.QVF".
std::string SeriesName(uint32_t n) {
  char buf[32];
  if (n == 0)
    snprintf(buf, sizeof buf, "dvrem000.qvf");
  else
    snprintf(buf, sizeof buf, "DVREM%03X.QVF", n);
  return buf;
}

// Where each file's bytes sit in the sequence and which volume offset each
// file starts at for the IV rule.
struct Layout {
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  uint64_t prefix = 0;  // sequence bytes before volume byte 0
};

// With sectorSize 512, volume 4096 and seriesSizes {10000, 50000, 1}: prefix 66048, total 70144,
// so the files get 10000, 50000 and 10144 bytes. The loop stops once total is used, so fewer files
// than entries can result, and none when seriesSizes is empty.
Layout MakeLayout(uint64_t volumeSize, const TestContainerParams& params) {
  Layout l;
  if (!params.series) {
    l.names = {"DVRem.qvf"};
    l.sizes = {volumeSize + 65536};
    return l;
  }
  l.prefix = params.sectorSize + 65536;
  uint64_t total = l.prefix + volumeSize, used = 0;
  for (size_t i = 0; i < params.seriesSizes.size() && used < total; ++i) {
    // The last entry takes whatever remains, even if that is more than its stated size.
    uint64_t s = i + 1 == params.seriesSizes.size() ? total - used : std::min(params.seriesSizes[i], total - used);
    l.names.push_back(SeriesName(uint32_t(i)));
    l.sizes.push_back(s);
    used += s;
  }
  return l;
}

// AES-CBC of one 512-byte sector at volume offset L.
void CryptSector(gcry_cipher_hd_t ecb, gcry_cipher_hd_t cbc, const Layout& l, const TestContainerParams& params,
                 uint64_t L, uint8_t* sector, bool encrypt) {
  // Which file holds the sector, and at what volume offset that file starts.
  uint64_t P = L + l.prefix, fileStart = 0;
  // The loop leaves k at the file whose range holds sequence byte P, with acc its start; bytes
  // past the end fall to the last file.
  size_t k = 0;
  uint64_t acc = 0;
  while (k + 1 < l.sizes.size() && P >= acc + l.sizes[k]) acc += l.sizes[k++];
  // Turns the file's sequence start into a volume offset, so that L - fileStart is the sector's
  // byte offset inside file k.
  if (k > 0) fileStart = acc - l.prefix;
  // Example: prefix 66048 and a first file of 100000 bytes; for L = 40000, k = 1 and fileStart =
  // 33952, so the IV offset is ivBase + 6048 with rebasing and ivBase + 40000 without it.
  uint64_t ivOffset = params.ivBase + L - ((params.series && params.ivRebase && l.sizes.size() > 1 && k > 0) ? fileStart : 0);
  uint8_t block[16] = {0}, iv[16];
  // The IV input is eight zero bytes followed by the offset in little-endian order.
  for (int i = 0; i < 8; ++i) block[8 + i] = uint8_t(ivOffset >> (8 * i));
  gcry_cipher_encrypt(ecb, iv, 16, block, 16);
  // The IV is reset for each sector, so CBC chaining never crosses a sector boundary.
  gcry_cipher_setiv(cbc, iv, 16);
  if (encrypt)
    gcry_cipher_encrypt(cbc, sector, 512, nullptr, 0);
  else
    gcry_cipher_decrypt(cbc, sector, 512, nullptr, 0);
}

// The ECB handle derives IVs and the CBC handle processes sector data; both use TestKey and are
// closed on destruction.
struct Ciphers {
  gcry_cipher_hd_t ecb = nullptr, cbc = nullptr;
  Ciphers() {
    InitGcrypt();
    gcry_cipher_open(&ecb, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_ECB, 0);
    gcry_cipher_open(&cbc, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CBC, 0);
    gcry_cipher_setkey(ecb, TestKey().data(), 32);
    gcry_cipher_setkey(cbc, TestKey().data(), 32);
  }
  ~Ciphers() {
    gcry_cipher_close(ecb);
    gcry_cipher_close(cbc);
  }
};

}  // namespace

// Built once; byte i is 0xA0 + 7*i truncated to 8 bits.
const std::vector<uint8_t>& TestKey() {
  static const std::vector<uint8_t> key = [] {
    std::vector<uint8_t> k(32);
    for (int i = 0; i < 32; ++i) k[i] = uint8_t(0xA0 + 7 * i);
    return k;
  }();
  return key;
}

std::vector<std::string> WriteTestContainer(const std::string& folder, const std::vector<uint8_t>& volume,
                                            const TestContainerParams& params) {
  Layout l = MakeLayout(volume.size(), params);
  std::vector<uint8_t> header(65536, 0);
  memcpy(header.data(), params.badMagic ? "DVRAM" : "DVREM", 5);
  Put32(&header[8], kTestBlobOffset);
  Put32(&header[12], params.version);
  Put32(&header[32], uint32_t(params.blob.size()));
  Put32(&header[120], params.ivBase);
  header[200] = 0x5A;  // a byte nobody interprets; must survive rewrites
  memcpy(&header[kTestBlobOffset], params.blob.data(), params.blob.size());

  Ciphers c;
  std::vector<uint8_t> vol = volume;
  // Only whole sectors are encrypted; a trailing partial sector is stored as given.
  for (uint64_t L = 0; L + 512 <= vol.size(); L += 512) CryptSector(c.ecb, c.cbc, l, params, L, &vol[L], true);

  std::vector<uint8_t> seq;
  if (params.series) {
    seq.assign(params.sectorSize, 0xEE);
    seq.insert(seq.end(), header.begin(), header.end());
    seq.insert(seq.end(), vol.begin(), vol.end());
  } else {
    seq = vol;
    seq.insert(seq.end(), header.begin(), header.end());
  }
  std::vector<std::string> written;
  uint64_t at = 0;
  for (size_t i = 0; i < l.names.size(); ++i) {
    // Consecutive slices of seq, sized as MakeLayout decided.
    std::vector<uint8_t> part(seq.begin() + at, seq.begin() + at + l.sizes[i]);
    // Files written before the failure stay on disk.
    if (!WriteWholeFile(folder + l.names[i], part)) return {};
    written.push_back(folder + l.names[i]);
    at += l.sizes[i];
  }
  return written;
}

static std::vector<uint8_t> ReadSequence(const std::string& folder, const Layout& l) {
  std::vector<uint8_t> seq;
  for (auto& n : l.names) {
    auto b = ReadWholeFile(folder + n);
    seq.insert(seq.end(), b.begin(), b.end());
  }
  return seq;
}

std::vector<uint8_t> ReadTestContainer(const std::string& folder, const TestContainerParams& params) {
  // The layout depends only on the total size, which the files tell.
  uint64_t total = 0;
  Layout probe = MakeLayout(0, params);
  std::vector<std::string> names;
  if (params.series) {
    // Sums every series file's size; a missing file counts as 0 bytes.
    for (uint32_t i = 0; i < params.seriesSizes.size(); ++i) total += ReadWholeFile(folder + SeriesName(i)).size();
  } else {
    total = ReadWholeFile(folder + "DVRem.qvf").size();
  }
  // Example: total 70144 with sectorSize 512 gives a volume of 4096 bytes.
  uint64_t volumeSize = total - 65536 - (params.series ? params.sectorSize : 0);
  Layout l = MakeLayout(volumeSize, params);
  std::vector<uint8_t> seq = ReadSequence(folder, l);
  std::vector<uint8_t> vol(seq.begin() + l.prefix, seq.begin() + l.prefix + volumeSize);
  Ciphers c;
  for (uint64_t L = 0; L + 512 <= vol.size(); L += 512) CryptSector(c.ecb, c.cbc, l, params, L, &vol[L], false);
  return vol;
}

std::vector<uint8_t> ReadTestHeader(const std::string& folder, const TestContainerParams& params) {
  if (params.series) {
    auto b = ReadWholeFile(folder + SeriesName(0));
    // In a series, the header sits right after the filler prefix in file 0; a single file keeps it
    // in its last 65536 bytes.
    return std::vector<uint8_t>(b.begin() + params.sectorSize, b.begin() + params.sectorSize + 65536);
  }
  auto b = ReadWholeFile(folder + "DVRem.qvf");
  return std::vector<uint8_t>(b.end() - 65536, b.end());
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  // A file that cannot be opened reads as empty, the same as an empty file.
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose's result is counted, so buffered write errors still report failure.
  return fclose(f) == 0 && ok;
}

// Under Windows, "/tmp/x" becomes "Z:\tmp\x"; relative paths pass through unchanged.
std::string HostPath(const std::string& unixPath) {
#ifdef _WIN32
  if (!unixPath.empty() && unixPath[0] == '/') {
    std::string p = "Z:" + unixPath;
    for (auto& ch : p)
      if (ch == '/') ch = '\\';
    return p;
  }
#endif
  return unixPath;
}

std::string FreshFolder(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path p = fs::current_path() / "media_tmp" / name;
  std::error_code ec;
  if (fs::exists(p, ec)) {
    // Read-only files left by a test would stop the removal.
    for (auto& e : fs::recursive_directory_iterator(p, ec))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    // Errors go to ec and are ignored, so the folder may end up not empty.
    fs::remove_all(p, ec);
  }
  fs::create_directories(p, ec);
  std::string s = p.string();
#ifdef _WIN32
  // The trailing separator lets callers append file names directly.
  s += '\\';
#else
  s += '/';
#endif
  return s;
}

std::vector<uint8_t> LoadFixtureImage() {
  const char* bin = getenv("QVF_BINARY_DIR");
  // Without the environment variable the image is empty.
  if (!bin) return {};
  return ReadWholeFile(HostPath(std::string(bin) + "/tests/media/fixture/fat.img"));
}
