#include "tools/FatCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "platform/Endian.h"

namespace {

constexpr size_t kMaxProblems = 200;

class CChecker {
 public:
  explicit CChecker(ISectorDevice* dev) : m_pDev(dev) {}
  CFatCheckReport Run();

 private:
  bool ReadBytes(uint64_t offset, uint32_t length, std::vector<uint8_t>* out);
  void Problem(const std::string& text) {
    if (m_report.problems.size() < kMaxProblems) m_report.problems.push_back(text);
    else if (m_report.problems.size() == kMaxProblems) m_report.problems.push_back("further problems not listed");
  }
  uint32_t Entry(uint32_t cluster) const;
  bool IsEoc(uint32_t v) const { return v >= m_nEoc; }
  bool IsBad(uint32_t v) const { return v == m_nBad; }
  bool InRange(uint32_t c) const { return c >= 2 && c < m_nClusters + 2; }
  uint64_t ClusterOffset(uint32_t c) const {
    return m_nDataStart + uint64_t(c - 2) * m_nClusterBytes;
  }
  // Follows a chain and claims its clusters for the named entry. Returns the
  // clusters in order (stops at the first fault).
  std::vector<uint32_t> Claim(uint32_t start, const std::string& who);
  void CheckDirectory(const std::string& path, const std::vector<uint8_t>& data, uint32_t selfCluster,
                      uint32_t parentCluster, int depth);
  bool ReadChainData(const std::vector<uint32_t>& chain, std::vector<uint8_t>* out);

  ISectorDevice* m_pDev;
  CFatCheckReport m_report;
  std::vector<uint8_t> m_fat;
  uint32_t m_nClusters = 0;
  uint32_t m_nClusterBytes = 0;
  uint64_t m_nDataStart = 0;
  uint32_t m_nEoc = 0, m_nBad = 0;
  uint32_t m_rootCluster = 0;  // FAT32 only
  std::vector<int32_t> m_owner;  // per cluster: -1 none, else index into m_names
  std::vector<std::string> m_names;
  std::set<uint32_t> m_reportedCross;
};

bool CChecker::ReadBytes(uint64_t offset, uint32_t length, std::vector<uint8_t>* out) {
  // The device works in 512-byte units; widen the request to whole sectors.
  uint64_t first = offset & ~uint64_t(511);
  uint64_t end = (offset + length + 511) & ~uint64_t(511);
  out->assign(size_t(end - first), 0);
  const uint32_t kChunk = 1u << 20;
  for (uint64_t pos = first; pos < end; pos += kChunk) {
    uint32_t n = uint32_t(std::min<uint64_t>(kChunk, end - pos));
    if (!m_pDev->ReadSectors(&pos, n, out->data() + (pos - first))) return false;
  }
  out->erase(out->begin(), out->begin() + std::ptrdiff_t(offset - first));
  out->resize(length);
  return true;
}

uint32_t CChecker::Entry(uint32_t c) const {
  switch (m_report.fatType) {
    case 12: {
      size_t o = size_t(c) + c / 2;
      if (o + 1 >= m_fat.size()) return 0;
      uint16_t v = LoadLE16(&m_fat[o]);
      return (c & 1) ? (v >> 4) : (v & 0xFFF);
    }
    case 16:
      if (size_t(c) * 2 + 1 >= m_fat.size()) return 0;
      return LoadLE16(&m_fat[size_t(c) * 2]);
    default:
      if (size_t(c) * 4 + 3 >= m_fat.size()) return 0;
      return LoadLE32(&m_fat[size_t(c) * 4]) & 0x0FFFFFFF;
  }
}

std::vector<uint32_t> CChecker::Claim(uint32_t start, const std::string& who) {
  std::vector<uint32_t> chain;
  int32_t me = int32_t(m_names.size());
  m_names.push_back(who);
  uint32_t c = start;
  while (true) {
    if (!InRange(c)) {
      Problem(who + ": chain points to cluster " + std::to_string(c) + " outside the volume");
      break;
    }
    if (m_owner[c] == me) {
      Problem(who + ": cluster chain loops at cluster " + std::to_string(c));
      break;
    }
    if (m_owner[c] >= 0) {
      if (m_reportedCross.insert(c).second)
        Problem(who + ": cross-linked with " + m_names[size_t(m_owner[c])] + " at cluster " + std::to_string(c));
      break;
    }
    uint32_t v = Entry(c);
    if (v == 0) {
      Problem(who + ": chain runs into free cluster " + std::to_string(c));
      break;
    }
    if (IsBad(v)) {
      Problem(who + ": chain runs into bad cluster " + std::to_string(c));
      break;
    }
    m_owner[c] = me;
    chain.push_back(c);
    if (IsEoc(v)) break;
    c = v;
  }
  return chain;
}

bool CChecker::ReadChainData(const std::vector<uint32_t>& chain, std::vector<uint8_t>* out) {
  out->clear();
  std::vector<uint8_t> buf;
  for (uint32_t c : chain) {
    if (!ReadBytes(ClusterOffset(c), m_nClusterBytes, &buf)) return false;
    out->insert(out->end(), buf.begin(), buf.end());
  }
  return true;
}

static uint8_t ShortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name11[i]);
  return sum;
}

static std::string ShortNameText(const uint8_t* e) {
  std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  if (!base.empty() && uint8_t(base[0]) == 0x05) base[0] = char(0xE5);
  for (char& ch : base)
    if (uint8_t(ch) < 0x20 || uint8_t(ch) >= 0x7F) ch = '?';
  for (char& ch : ext)
    if (uint8_t(ch) < 0x20 || uint8_t(ch) >= 0x7F) ch = '?';
  return ext.empty() ? base : base + "." + ext;
}

void CChecker::CheckDirectory(const std::string& path, const std::vector<uint8_t>& data, uint32_t selfCluster,
                              uint32_t parentCluster, int depth) {
  if (depth > 64) {
    Problem(path + ": directories nested too deeply");
    return;
  }
  const bool isRoot = path == "/";
  std::set<std::string> seen;
  int lfnPending = 0;
  uint8_t lfnSum = 0;
  bool sawDot = false, sawDotDot = false;
  struct SChild {
    std::string path;
    uint32_t cluster;
  };
  std::vector<SChild> subdirs;
  for (size_t off = 0; off + 32 <= data.size(); off += 32) {
    const uint8_t* e = &data[off];
    if (e[0] == 0x00) break;
    if (e[0] == 0xE5) {
      if (lfnPending) Problem(path + ": long name without its entry");
      lfnPending = 0;
      continue;
    }
    uint8_t attr = e[11];
    if ((attr & 0x3F) == 0x0F) {
      if (e[0] & 0x40) {
        if (lfnPending) Problem(path + ": long name without its entry");
        lfnPending = 1;
        lfnSum = e[13];
      } else if (lfnPending) {
        if (e[13] != lfnSum) Problem(path + ": long name parts do not belong together");
        ++lfnPending;
      } else {
        Problem(path + ": long name part out of order");
      }
      continue;
    }
    std::string name = ShortNameText(e);
    if (lfnPending) {
      if (ShortNameChecksum(e) != lfnSum) Problem(path + ": long name of " + name + " does not match its entry");
      lfnPending = 0;
    }
    if (attr & 0x08) {
      if (!isRoot && !(attr & 0x10)) Problem(path + ": volume label entry outside the root");
      continue;
    }
    uint32_t cluster = LoadLE16(e + 26);
    if (m_report.fatType == 32) cluster |= uint32_t(LoadLE16(e + 20)) << 16;
    uint32_t size = LoadLE32(e + 28);
    if (name == "." || name == "..") {
      if (isRoot) {
        Problem(path + ": \"" + name + "\" entry in the root");
        continue;
      }
      if (!(attr & 0x10)) Problem(path + ": \"" + name + "\" is not a directory");
      if (name == ".") {
        sawDot = true;
        if (cluster != selfCluster) Problem(path + ": \".\" points to cluster " + std::to_string(cluster));
      } else {
        sawDotDot = true;
        uint32_t want = parentCluster;
        // ".." of a first-level folder is 0, also on FAT32 (whose root has a cluster).
        if (cluster != want && !(want == m_rootCluster && cluster == 0))
          Problem(path + ": \"..\" points to cluster " + std::to_string(cluster));
      }
      continue;
    }
    std::string full = (isRoot ? "/" : path + "/") + name;
    if (!seen.insert(name).second) Problem(full + ": name appears twice in the folder");
    if (attr & 0x10) {
      ++m_report.directories;
      if (cluster == 0) {
        Problem(full + ": folder without clusters");
        continue;
      }
      if (size != 0) Problem(full + ": folder has a size of " + std::to_string(size));
      subdirs.push_back({full, cluster});
    } else {
      ++m_report.files;
      m_report.fileBytes += size;
      if (cluster == 0) {
        if (size != 0) Problem(full + ": size " + std::to_string(size) + " but no clusters");
        continue;
      }
      std::vector<uint32_t> chain = Claim(cluster, full);
      uint64_t need = (uint64_t(size) + m_nClusterBytes - 1) / m_nClusterBytes;
      if (size == 0) need = 0;
      if (!chain.empty() && chain.size() != need && (chain.size() < need || IsEoc(Entry(chain.back()))))
        Problem(full + ": size " + std::to_string(size) + " needs " + std::to_string(need) + " clusters, chain has " +
                std::to_string(chain.size()));
    }
  }
  if (lfnPending) Problem(path + ": long name without its entry");
  if (!isRoot && (!sawDot || !sawDotDot)) Problem(path + ": \".\" or \"..\" entry missing");
  for (const auto& sub : subdirs) {
    std::vector<uint32_t> chain = Claim(sub.cluster, sub.path);
    if (chain.empty()) continue;
    std::vector<uint8_t> content;
    if (!ReadChainData(chain, &content)) {
      Problem(sub.path + ": folder cannot be read");
      continue;
    }
    CheckDirectory(sub.path, content, sub.cluster, selfCluster, depth + 1);
  }
}

}  // namespace


CFatCheckReport CChecker::Run() {
  std::vector<uint8_t> boot;
  if (!ReadBytes(0, 512, &boot)) {
    Problem("boot sector cannot be read");
    return m_report;
  }
  uint32_t bps = LoadLE16(&boot[11]);
  uint32_t spc = boot[13];
  uint32_t reserved = LoadLE16(&boot[14]);
  uint32_t fats = boot[16];
  uint32_t rootEntries = LoadLE16(&boot[17]);
  uint32_t total = LoadLE16(&boot[19]);
  if (total == 0) total = LoadLE32(&boot[32]);
  uint32_t fatSize = LoadLE16(&boot[22]);
  if (fatSize == 0) fatSize = LoadLE32(&boot[36]);
  bool bpsOk = bps == 512 || bps == 1024 || bps == 2048 || bps == 4096;
  bool spcOk = spc && (spc & (spc - 1)) == 0;
  if (boot[510] != 0x55 || boot[511] != 0xAA || !bpsOk || !spcOk || reserved == 0 || fats == 0 || fatSize == 0 ||
      total == 0) {
    Problem("boot sector does not describe a FAT volume");
    return m_report;
  }
  uint32_t rootSectors = (rootEntries * 32 + bps - 1) / bps;
  uint64_t dataSector = uint64_t(reserved) + uint64_t(fats) * fatSize + rootSectors;
  if (dataSector >= total) {
    Problem("boot sector: no room for data");
    return m_report;
  }
  m_nClusters = uint32_t((total - dataSector) / spc);
  m_report.fatType = m_nClusters < 4085 ? 12 : (m_nClusters < 65525 ? 16 : 32);
  m_report.readable = true;
  m_report.bytesPerSector = bps;
  m_report.sectorsPerCluster = spc;
  m_report.clusterCount = m_nClusters;
  m_nClusterBytes = bps * spc;
  m_nDataStart = dataSector * bps;
  // Nothing beyond the container is read or sized for (a damaged boot sector
  // could otherwise ask for gigabytes).
  uint64_t volumeBytes = uint64_t(total) * bps;
  if (volumeBytes > m_pDev->GetDataSize()) {
    Problem("volume is larger than its container");
    return m_report;
  }
  m_nEoc = m_report.fatType == 12 ? 0xFF8 : (m_report.fatType == 16 ? 0xFFF8 : 0x0FFFFFF8);
  m_nBad = m_nEoc - 1;
  uint64_t neededFatBytes = (uint64_t(m_nClusters) + 2) * m_report.fatType / 8 + 1;
  if (uint64_t(fatSize) * bps < neededFatBytes) {
    Problem("FAT is too small for the volume's clusters");
    return m_report;
  }
  if (!ReadBytes(uint64_t(reserved) * bps, fatSize * bps, &m_fat)) {
    Problem("FAT cannot be read");
    return m_report;
  }
  for (uint32_t i = 1; i < fats; ++i) {
    std::vector<uint8_t> copy;
    if (!ReadBytes((uint64_t(reserved) + uint64_t(i) * fatSize) * bps, fatSize * bps, &copy)) {
      Problem("FAT copy " + std::to_string(i + 1) + " cannot be read");
    } else if (std::memcmp(copy.data(), m_fat.data(), size_t(std::min<uint64_t>(neededFatBytes, copy.size()))) != 0) {
      Problem("FAT copy " + std::to_string(i + 1) + " differs from the first");
    }
  }
  if ((Entry(0) & 0xFF) != boot[21]) Problem("first FAT entry does not hold the media byte");
  m_owner.assign(size_t(m_nClusters) + 2, -1);
  for (uint32_t c = 2; c < m_nClusters + 2; ++c)
    if (Entry(c) == 0) ++m_report.freeClusters;

  if (m_report.fatType == 32) {
    m_rootCluster = LoadLE32(&boot[44]);
    std::vector<uint32_t> chain = Claim(m_rootCluster, "/");
    std::vector<uint8_t> root;
    if (chain.empty() || !ReadChainData(chain, &root)) {
      Problem("root folder cannot be read");
    } else {
      CheckDirectory("/", root, m_rootCluster, 0, 0);
    }
    uint32_t fsInfo = LoadLE16(&boot[48]);
    std::vector<uint8_t> info;
    if (fsInfo && fsInfo < reserved && ReadBytes(uint64_t(fsInfo) * bps, 512, &info) &&
        LoadLE32(&info[0]) == 0x41615252 && LoadLE32(&info[484]) == 0x61417272) {
      uint32_t stored = LoadLE32(&info[488]);
      if (stored != 0xFFFFFFFFu) {
        m_report.storedFreeCount = stored;
        if (stored != m_report.freeClusters)
          Problem("free cluster count " + std::to_string(stored) + " stored, " +
                  std::to_string(m_report.freeClusters) + " counted");
      }
    }
  } else {
    std::vector<uint8_t> root;
    if (!ReadBytes((uint64_t(reserved) + uint64_t(fats) * fatSize) * bps, rootSectors * bps, &root)) {
      Problem("root folder cannot be read");
    } else {
      CheckDirectory("/", root, 0, 0, 0);
    }
  }
  uint32_t lost = 0;
  for (uint32_t c = 2; c < m_nClusters + 2; ++c) {
    uint32_t v = Entry(c);
    if (v != 0 && !IsBad(v) && m_owner[c] < 0) ++lost;
  }
  if (lost) Problem(std::to_string(lost) + " allocated clusters belong to no file or folder");
  return m_report;
}

CFatCheckReport CheckFatVolume(ISectorDevice* device) {
  CChecker checker(device);
  return checker.Run();
}
