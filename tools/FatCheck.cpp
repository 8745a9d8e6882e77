/*
 * Checks a FAT12/16/32 volume without writing to it. Run reads the boot sector, derives the
 * geometry and picks the FAT type from the cluster count, loads the first FAT and compares the
 * other copies, then walks the root folder. CheckDirectory parses 32-byte entries, gathers
 * long-name parts and hands each start cluster to Claim, which follows the chain and records each
 * cluster's owner in m_owner. Subfolders are claimed, read and recursed into only after their
 * parent's entries are done. Run then checks labels and the FSInfo free count, and counts
 * allocated clusters that no chain claimed.
 */
#include "tools/FatCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "platform/Endian.h"
#include "platform/Utf.h"

namespace {

// Cap on listed problems and notes. Problem adds one marker line past it, while Note simply drops
// the rest.
constexpr size_t kMaxProblems = 200;

// Run fills the geometry fields that Entry, InRange, ClusterOffset and Claim read, so those give
// meaningful results only after it has parsed the boot sector.
class CChecker {
 public:
  explicit CChecker(ISectorDevice* dev) : m_pDev(dev) {}
  CFatCheckReport Run();

 private:
  bool ReadBytes(uint64_t offset, uint32_t length, std::vector<uint8_t>* out);
  // Keeps at most kMaxProblems entries. The first one over the cap becomes a single marker line,
  // so the list ends at kMaxProblems + 1 entries and later calls add nothing.
  void Problem(const std::string& text) {
    if (m_report.problems.size() < kMaxProblems) m_report.problems.push_back(text);
    else if (m_report.problems.size() == kMaxProblems) m_report.problems.push_back("further problems not listed");
  }
  // Decodes the FAT entry for a cluster from m_fat according to the current FAT type. An index
  // past the table reads as 0, which callers treat as free.
  uint32_t Entry(uint32_t cluster) const;
  // m_nEoc is the smallest end-of-chain value, so every value from it upward counts as end; m_nBad
  // is the value just below it.
  bool IsEoc(uint32_t v) const { return v >= m_nEoc; }
  bool IsBad(uint32_t v) const { return v == m_nBad; }
  // Data clusters are numbered from 2, so 1000 clusters give the valid range 2..1001.
  bool InRange(uint32_t c) const { return c >= 2 && c < m_nClusters + 2; }
  // Requires c >= 2. Cluster 2 sits at m_nDataStart; with 4096-byte clusters, cluster 5 starts
  // 12288 bytes later.
  uint64_t ClusterOffset(uint32_t c) const {
    return m_nDataStart + uint64_t(c - 2) * m_nClusterBytes;
  }
  // Follows a chain and claims its clusters for the named entry. Returns the
  // clusters in order (stops at the first fault).
  std::vector<uint32_t> Claim(uint32_t start, const std::string& who);
  // Unlike Problem, adds no marker once the cap is reached.
  void Note(const std::string& text) {
    if (m_report.notes.size() < kMaxProblems) m_report.notes.push_back(text);
  }
  void CheckDirectory(const std::string& path, const std::vector<uint8_t>& data, uint32_t selfCluster,
                      uint32_t parentCluster, int depth);
  void CheckShortName(const std::string& full, const uint8_t* e);
  void CheckFileChain(const std::string& full, uint32_t cluster, uint32_t size);
  void CheckLabels(const uint8_t* boot);
  bool ReadChainData(const std::vector<uint32_t>& chain, std::vector<uint8_t>* out);

  ISectorDevice* m_pDev;
  CFatCheckReport m_report;
  // The whole first FAT copy, fatSize * bytes per sector long.
  std::vector<uint8_t> m_fat;
  // Number of data clusters, from the boot-sector geometry with partial clusters dropped.
  uint32_t m_nClusters = 0;
  uint32_t m_nClusterBytes = 0;
  // Byte offset of cluster 2 on the device.
  uint64_t m_nDataStart = 0;
  uint32_t m_nEoc = 0, m_nBad = 0;
  uint32_t m_rootCluster = 0;  // FAT32 only
  std::vector<int32_t> m_owner;  // per cluster: -1 none, else index into m_names
  // One name per Claim call, so each chain gets its own owner index even when two entries share a
  // name.
  std::vector<std::string> m_names;
  // Lets a cluster shared by several chains be reported only once.
  std::set<uint32_t> m_reportedCross;
  // The root's label entries: the first one's 11 bytes, and how many.
  std::string m_rootLabel;
  int m_labelEntries = 0;
};

// Reads length bytes at any byte offset. The range is rounded out to 512-byte boundaries, read in
// chunks of at most 1 MiB, then trimmed at both ends. For example, offset 700 and length 100 reads
// bytes 512..1023 and keeps bytes 188..287 of that buffer. Returns false as soon as a chunk fails,
// leaving out partly filled.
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
      // FAT12 packs two 12-bit entries into three bytes, so entry c starts at byte c + c/2. Odd
      // entries take the high 12 bits of the 16-bit word and even ones the low 12; for example, c
      // = 3 reads bytes 4 and 5 and shifts right by 4.
      size_t o = size_t(c) + c / 2;
      // The two-byte read needs o + 1 inside the table; anything past the end reads as free.
      if (o + 1 >= m_fat.size()) return 0;
      uint16_t v = LoadLE16(&m_fat[o]);
      return (c & 1) ? (v >> 4) : (v & 0xFFF);
    }
    case 16:
      if (size_t(c) * 2 + 1 >= m_fat.size()) return 0;
      return LoadLE16(&m_fat[size_t(c) * 2]);
    default:
      if (size_t(c) * 4 + 3 >= m_fat.size()) return 0;
      // Only the low 28 bits of a FAT32 entry count, so the top four are masked off.
      return LoadLE32(&m_fat[size_t(c) * 4]) & 0x0FFFFFFF;
  }
}

// Registers who as a new owner index, then walks from start. The walk stops at the first cluster
// that is out of range, already its own (a loop), owned by another chain (a cross-link), free, or
// bad. Because every accepted cluster is marked before the next is followed, the walk ends within
// m_nClusters steps. An end-of-chain value stops it after the current cluster has been claimed.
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
    // The walk stops at the shared cluster. The second claimant's chain therefore omits that
    // cluster and everything after it, and the first owner keeps them.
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
    // Claiming before the end check means the last cluster of a valid chain is owned too.
    m_owner[c] = me;
    chain.push_back(c);
    if (IsEoc(v)) break;
    c = v;
  }
  return chain;
}

// Concatenates whole clusters in chain order, so the result is chain.size() * m_nClusterBytes
// bytes long. Any read failure returns false with out partly filled.
bool CChecker::ReadChainData(const std::vector<uint32_t>& chain, std::vector<uint8_t>* out) {
  out->clear();
  std::vector<uint8_t> buf;
  for (uint32_t c : chain) {
    if (!ReadBytes(ClusterOffset(c), m_nClusterBytes, &buf)) return false;
    out->insert(out->end(), buf.begin(), buf.end());
  }
  return true;
}

// Rotates the sum right by one bit, then adds the next byte, all modulo 256. Every long-name part
// carries the result at byte 13.
static uint8_t ShortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name11[i]);
  return sum;
}

// Builds the key used to spot duplicate names. Base and extension lose trailing blanks, a leading
// 0x05 is restored to 0xE5, and every byte outside 0x20..0x7E, including that restored 0xE5,
// becomes '?'.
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

// Bytes of the medium as text safe for a terminal: control characters and
// the bytes of the DOS code page as \xNN.
static std::string ShownBytes(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // For example, byte 0x1B becomes the four characters \x1b.
    if (p[i] < 0x20 || p[i] >= 0x7F) {
      out += "\\x";
      out.push_back(kHex[p[i] >> 4]);
      out.push_back(kHex[p[i] & 15]);
    } else {
      out.push_back(char(p[i]));
    }
  }
  return out;
}

// An 11-byte name field as "BASE.EXT" (label: the 11 bytes), trailing blanks
// dropped, made safe to show.
static std::string ShownShortName(const uint8_t* e, bool label) {
  // A label is one 11-byte field, while a name splits 8 + 3. Trailing blanks are trimmed in each
  // part separately, so "README  TXT" shows as README.TXT and an empty extension drops the dot.
  size_t baseLen = label ? 11 : 8, extLen = 3;
  while (baseLen && e[baseLen - 1] == ' ') --baseLen;
  std::string text = ShownBytes(e, baseLen);
  if (label) return text;
  while (extLen && e[8 + extLen - 1] == ' ') --extLen;
  return extLen ? text + "." + ShownBytes(e + 8, extLen) : text;
}

// A long name made safe to show: control characters (C0, DEL, C1) as \xNN.
static std::string ShownLongName(const std::u16string& name) {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string safe;
  for (char16_t c : name) {
    // Only the low byte of the code is printed, so C1 codes 0x80..0x9F show as \x80..\x9f.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      safe += u"\\x";
      safe.push_back(kHex[(c >> 4) & 15]);
      safe.push_back(kHex[c & 15]);
    } else {
      safe.push_back(c);
    }
  }
  return Utf16ToUtf8(safe);
}

// Short-name bytes that fsck.fat renames (control characters but the 0x05
// that stands for a leading 0xE5, DEL, and * ? < > | " \ / : .).
static bool ForbiddenShortNameByte(uint8_t c, int pos) {
  if (c < 0x20) return !(pos == 0 && c == 0x05);
  // '.' is forbidden in every position. This is why CheckDirectory handles the "." and ".."
  // entries before it calls CheckShortName.
  return c == 0x7F || std::strchr("*?<>|\"\\/:.", c) != nullptr;
}

// A label as fsck.fat accepts it: no leading blank (so not blank only), no
// control characters, no byte of 0x80 and above, none of " * + , . / : ; < = > ? [ \ ] |.
static bool ValidLabel(const uint8_t* l) {
  // A blank first byte fails at once; later blanks pass, since padding is blank.
  if (l[0] == ' ') return false;
  for (int i = 0; i < 11; ++i)
    if (l[i] < 0x20 || l[i] >= 0x80 || std::strchr("\"*+,./:;<=>?[\\]|", l[i]) != nullptr) return false;
  return true;
}

// Offsets of the 13 UTF-16 characters in a long-name entry.
static const uint8_t kLongNameChars[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Claims the chain and compares its length with the clusters the size needs, rounded up: with
// 4096-byte clusters, a size of 5000 needs 2. A chain shorter than needed is always reported. A
// longer one is reported only when it ended at an end-of-chain mark rather than at a fault. An
// empty chain is left to Claim's own report.
void CChecker::CheckFileChain(const std::string& full, uint32_t cluster, uint32_t size) {
  std::vector<uint32_t> chain = Claim(cluster, full);
  uint64_t need = (uint64_t(size) + m_nClusterBytes - 1) / m_nClusterBytes;
  if (size == 0) need = 0;
  if (!chain.empty() && chain.size() != need && (chain.size() < need || IsEoc(Entry(chain.back()))))
    Problem(full + ": size " + std::to_string(size) + " needs " + std::to_string(need) + " clusters, chain has " +
            std::to_string(chain.size()));
}

// The damage checks (leading blank, forbidden byte) report only the first finding and return. The
// checks after them add notes only.
void CChecker::CheckShortName(const std::string& full, const uint8_t* e) {
  const std::string shown = ShownShortName(e, false);
  if (e[0] == ' ') {
    Problem(full + ": short name \"" + shown + "\" begins with a blank");
    return;
  }
  for (int i = 0; i < 11; ++i) {
    if (ForbiddenShortNameByte(e[i], i)) {
      Problem(full + ": short name \"" + shown + "\" holds a character FAT does not allow");
      return;
    }
  }
  // fsck.fat passes the rest; DOS and Windows do not write them.
  const uint8_t caseFlags = e[12];
  bool lower = false, dosOnly = false;
  for (int i = 0; i < 11; ++i) {
    if (e[i] >= 'a' && e[i] <= 'z' && !(caseFlags & (i < 8 ? 0x08 : 0x10))) lower = true;
    // The e[i] != 0 test is needed because strchr would match the string's terminator for a zero
    // byte.
    if (std::strchr("+,;=[]", e[i]) != nullptr && e[i] != 0) dosOnly = true;
  }
  if (lower) Note(full + ": short name \"" + shown + "\" is in lower case without the case flags");
  if (dosOnly) Note(full + ": short name \"" + shown + "\" holds a character DOS does not allow (+ , ; = [ ])");
}

// Walks one folder's 32-byte entries. It gathers long-name parts up to the short entry they belong
// to, checks ".", "..", names, labels and file chains, and queues subfolders. Only after the whole
// folder is scanned are those subfolders claimed, read and recursed into. A first byte of 0x00
// ends the folder, so entries after it are not read.
void CChecker::CheckDirectory(const std::string& path, const std::vector<uint8_t>& data, uint32_t selfCluster,
                              uint32_t parentCluster, int depth) {
  // Bounds the recursion. Folder loops are also stopped by Claim, because a folder cluster that is
  // already owned yields an empty chain and is skipped.
  if (depth > 64) {
    Problem(path + ": directories nested too deeply");
    return;
  }
  const bool isRoot = path == "/";
  const std::string prefix = isRoot ? "/" : path + "/";
  std::set<std::string> seen;
  // lfnPending counts the long-name parts seen since the first one (the one with 0x40). lfnSum is
  // that part's checksum, which every later part and the short entry must match.
  int lfnPending = 0;
  uint8_t lfnSum = 0;
  // The long name being gathered: 13 characters per entry, the entries in
  // descending order down to 1.
  std::u16string lfnText;
  int lfnNext = 0;
  // lfnWhole stays true only while parts arrive in strict descending order from a count of 1..20.
  // Any gap, repeat or bad count drops the gathered text, but the checksum is still checked.
  bool lfnWhole = false;
  bool sawDot = false, sawDotDot = false;
  struct SChild {
    std::string path;
    uint32_t cluster;
  };
  std::vector<SChild> subdirs;
  for (size_t off = 0; off + 32 <= data.size(); off += 32) {
    const uint8_t* e = &data[off];
    if (e[0] == 0x00) break;
    // A deleted entry between long-name parts and their short entry orphans the parts.
    if (e[0] == 0xE5) {
      if (lfnPending) Problem(path + ": long name without its entry");
      lfnPending = 0;
      continue;
    }
    uint8_t attr = e[11];
    // With the two top attribute bits masked off, a value of 0x0F (read-only, hidden, system,
    // label) marks a long-name part.
    if ((attr & 0x3F) == 0x0F) {
      const int seq = e[0] & 0x1F;
      if (e[0] & 0x40) {
        if (lfnPending) Problem(path + ": long name without its entry");
        lfnPending = 1;
        lfnSum = e[13];
        // At most 20 parts of 13 characters each, 260 in all; for example, seq 3 reserves 39.
        lfnWhole = seq >= 1 && seq <= 20;
        lfnText.assign(lfnWhole ? size_t(seq) * 13 : 0, u'\0');
        lfnNext = seq;
      } else if (lfnPending) {
        if (e[13] != lfnSum) Problem(path + ": long name parts do not belong together");
        ++lfnPending;
      } else {
        Problem(path + ": long name part out of order");
        continue;
      }
      if (lfnWhole && seq >= 1 && seq == lfnNext) {
        // Part n fills characters (n-1)*13 through (n-1)*13+12, so parts stored last-first still
        // build the name in order.
        for (int k = 0; k < 13; ++k) lfnText[size_t(seq - 1) * 13 + size_t(k)] = char16_t(LoadLE16(e + kLongNameChars[k]));
        --lfnNext;
      } else {
        lfnWhole = false;
      }
      continue;
    }
    std::string name = ShortNameText(e);
    std::u16string longName;
    if (lfnPending) {
      if (ShortNameChecksum(e) != lfnSum) {
        Problem(path + ": long name of " + name + " does not match its entry");
      } else if (lfnWhole && lfnNext == 0) {
        // The text is cut at the first NUL. A name that exactly fills its last part has no NUL,
        // and npos keeps the whole text.
        longName = lfnText.substr(0, lfnText.find(u'\0'));
      }
      lfnPending = 0;
    }
    // The high 16 bits of the start cluster, at byte 20, count only on FAT32; on FAT12/16 that
    // field is ignored.
    uint32_t cluster = LoadLE16(e + 26);
    if (m_report.fatType == 32) cluster |= uint32_t(LoadLE16(e + 20)) << 16;
    uint32_t size = LoadLE32(e + 28);
    if (attr & 0x08) {
      // Label entries: fsck.fat takes the root's first one as the label and
      // passes the others. One that names clusters owns them like a file.
      if (!isRoot) {
        Note(path + ": volume label entry outside the root folder");
      } else if (m_labelEntries++ == 0) {
        m_rootLabel.assign(reinterpret_cast<const char*>(e), 11);
      }
      if (cluster != 0) CheckFileChain(prefix + ShownShortName(e, true), cluster, size);
      continue;
    }
    // The dot entries are matched on all 11 bytes, including the blank padding.
    const bool dot = std::memcmp(e, ".          ", 11) == 0, dotDot = std::memcmp(e, "..         ", 11) == 0;
    if (dot || dotDot) {
      const std::string which = dot ? "\".\"" : "\"..\"";
      if (isRoot) {
        Problem(path + ": " + which + " entry in the root");
        continue;
      }
      // "." is the first entry of a folder, ".." the second.
      if (off != (dot ? 0u : 32u)) {
        Problem(path + ": " + which + " entry out of place (entry " + std::to_string(off / 32 + 1) + ")");
        continue;
      }
      if (!(attr & 0x10)) Problem(path + ": " + which + " is not a directory");
      if (dot) {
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
    const std::string full = prefix + (longName.empty() ? ShownShortName(e, false) : ShownLongName(longName));
    // Duplicates are judged by the short-name key, so two entries with different long names but
    // the same short name are still reported.
    if (!seen.insert(name).second) Problem(full + ": name appears twice in the folder");
    CheckShortName(full, e);
    if (longName == u"." || longName == u"..") {
      Note(full + ": long name is \"" + Utf16ToUtf8(longName) + "\"");
    } else {
      for (char16_t c : longName) {
        // Only ASCII characters are looked up in the forbidden set. The c < 0x80 test guards the
        // char cast, and a zero is already caught by c < 0x20.
        if (c < 0x20 || c == 0x7F || (c < 0x80 && std::strchr("/\\:*?\"<>|", char(c)) != nullptr)) {
          Note(full + ": long name holds a character FAT does not allow");
          break;
        }
      }
    }
    if (attr & 0x10) {
      ++m_report.directories;
      // A folder without clusters is counted but never recursed into.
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
      CheckFileChain(full, cluster, size);
    }
  }
  // Long-name parts left over at the end of the folder have no short entry.
  if (lfnPending) Problem(path + ": long name without its entry");
  if (!isRoot && !sawDot) Problem(path + ": \".\" entry missing from the first slot");
  if (!isRoot && !sawDotDot) Problem(path + ": \"..\" entry missing from the second slot");
  // Subfolder chains are claimed only after every file in this folder has claimed its own. A
  // cluster shared with one of those files is therefore reported against the subfolder.
  for (const auto& sub : subdirs) {
    std::vector<uint32_t> chain = Claim(sub.cluster, sub.path);
    if (chain.empty()) continue;
    std::vector<uint8_t> content;
    if (!ReadChainData(chain, &content)) {
      Problem(sub.path + ": folder cannot be read");
      continue;
    }
    // The subfolder's cluster becomes its selfCluster and this folder's cluster its parent, which
    // is what the ".." check compares against.
    CheckDirectory(sub.path, content, sub.cluster, selfCluster, depth + 1);
  }
}

// The label as fsck.fat weighs it: the root's first label entry against the
// boot sector's field ("NO NAME" there means none; without the extended boot
// signature 0x29 the field is taken as blank).
void CChecker::CheckLabels(const uint8_t* boot) {
  static const uint8_t kNoName[] = "NO NAME    ";
  const bool fat32 = m_report.fatType == 32;
  uint8_t bootLabel[11];
  // The signature and label sit at bytes 38/43 on FAT12/16 and at bytes 66/71 on FAT32.
  if (boot[fat32 ? 66 : 38] == 0x29) std::memcpy(bootLabel, boot + (fat32 ? 71 : 43), 11);
  else std::memset(bootLabel, ' ', 11);
  const bool bootNone = std::memcmp(bootLabel, kNoName, 11) == 0;
  const std::string bootShown = "\"" + ShownShortName(bootLabel, true) + "\"";
  if (m_labelEntries > 1)
    Note("volume label: " + std::to_string(m_labelEntries) + " label entries in the root folder (the first counts)");
  // With no root label entry, only a boot label other than "NO NAME" is a problem.
  if (m_labelEntries == 0) {
    if (bootNone) return;
    if (!ValidLabel(bootLabel)) Problem("volume label " + bootShown + " in the boot sector is not valid");
    else Problem("volume label " + bootShown + " in the boot sector, none in the root folder");
    return;
  }
  uint8_t rootLabel[11];
  std::memcpy(rootLabel, m_rootLabel.data(), 11);
  // A stored 0x05 stands for a leading 0xE5, as in short names, so it is restored before the
  // validity check and the comparison.
  if (rootLabel[0] == 0x05) rootLabel[0] = 0xE5;
  const std::string rootShown = "\"" + ShownShortName(rootLabel, true) + "\"";
  if (!ValidLabel(rootLabel)) {
    Problem("volume label " + rootShown + " in the root folder is not valid");
  } else if (bootNone) {
    if (std::memcmp(rootLabel, kNoName, 11) != 0)
      Problem("volume label " + rootShown + " in the root folder, none in the boot sector");
  } else if (std::memcmp(rootLabel, bootLabel, 11) != 0) {
    Problem("volume label " + rootShown + " in the root folder and " + bootShown + " in the boot sector differ");
  }
}

}  // namespace


// The steps must run in this order. The geometry is checked against the container before the FAT
// is read. m_owner is sized before any chain is claimed. The directory walk fills m_owner before
// the lost clusters are counted.
CFatCheckReport CChecker::Run() {
  std::vector<uint8_t> boot;
  if (!ReadBytes(0, 512, &boot)) {
    Problem("boot sector cannot be read");
    return m_report;
  }
  // A 16-bit total or FAT size of 0 means the 32-bit field holds the value.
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
  // Sectors of the fixed FAT12/16 root folder, rounded up: 512 entries of 32 bytes at 512 bytes
  // per sector take 32 sectors. A rootEntries of 0 gives 0.
  uint32_t rootSectors = (rootEntries * 32 + bps - 1) / bps;
  uint64_t dataSector = uint64_t(reserved) + uint64_t(fats) * fatSize + rootSectors;
  if (dataSector >= total) {
    Problem("boot sector: no room for data");
    return m_report;
  }
  m_nClusters = uint32_t((total - dataSector) / spc);
  // The FAT type follows from the cluster count alone: below 4085 is FAT12, below 65525 is FAT16,
  // and anything else is FAT32. For example, 70000 clusters means FAT32.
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
  // The FAT must hold clusters + 2 entries of 12, 16 or 32 bits, plus one byte for a FAT12 half
  // entry. For example, 4000 clusters on FAT12 need 4002*12/8 + 1 = 6004 bytes.
  uint64_t neededFatBytes = (uint64_t(m_nClusters) + 2) * m_report.fatType / 8 + 1;
  if (uint64_t(fatSize) * bps < neededFatBytes) {
    Problem("FAT is too small for the volume's clusters");
    return m_report;
  }
  if (!ReadBytes(uint64_t(reserved) * bps, fatSize * bps, &m_fat)) {
    Problem("FAT cannot be read");
    return m_report;
  }
  // The copies are compared only over neededFatBytes, so differences in the unused tail of the
  // tables are not reported.
  for (uint32_t i = 1; i < fats; ++i) {
    std::vector<uint8_t> copy;
    if (!ReadBytes((uint64_t(reserved) + uint64_t(i) * fatSize) * bps, fatSize * bps, &copy)) {
      Problem("FAT copy " + std::to_string(i + 1) + " cannot be read");
    } else if (std::memcmp(copy.data(), m_fat.data(), size_t(std::min<uint64_t>(neededFatBytes, copy.size()))) != 0) {
      Problem("FAT copy " + std::to_string(i + 1) + " differs from the first");
    }
  }
  // The low byte of FAT[0] must equal the media byte at boot-sector offset 21.
  if ((Entry(0) & 0xFF) != boot[21]) Problem("first FAT entry does not hold the media byte");
  // The clean-shutdown marks a writing session sets first and clears last:
  // bit 0 of the boot sector's flags byte, and on FAT16/32 the clean bit of
  // FAT[1] (first copy), clear while a session runs.
  const bool flagDirty = (boot[m_report.fatType == 32 ? 65 : 37] & 1) != 0;
  // FAT12 has no clean bit, so only the boot-sector flag counts there.
  const bool fatDirty = m_report.fatType == 16   ? !(Entry(1) & 0x8000)
                        : m_report.fatType == 32 ? !(Entry(1) & 0x08000000)
                                                 : false;
  if (flagDirty || fatDirty) {
    m_report.closedCleanly = false;
    Problem("not closed cleanly: the last session was cut off (the next change marks it clean again)");
  }
  // Covers clusters 0..m_nClusters+1 so that cluster numbers index it directly; clusters 0 and 1
  // stay unowned.
  m_owner.assign(size_t(m_nClusters) + 2, -1);
  for (uint32_t c = 2; c < m_nClusters + 2; ++c)
    if (Entry(c) == 0) ++m_report.freeClusters;

  if (m_report.fatType == 32) {
    // The FAT32 root is an ordinary chain starting at the cluster in byte 44, claimed under the
    // name "/".
    m_rootCluster = LoadLE32(&boot[44]);
    std::vector<uint32_t> chain = Claim(m_rootCluster, "/");
    std::vector<uint8_t> root;
    if (chain.empty() || !ReadChainData(chain, &root)) {
      Problem("root folder cannot be read");
    } else {
      // The root gets parentCluster 0. Labels are checked only after the scan, because the scan
      // records the label entries.
      CheckDirectory("/", root, m_rootCluster, 0, 0);
      CheckLabels(boot.data());
    }
    // The FSInfo sector number is at byte 48. Its count is read only when the sector lies inside
    // the reserved area and carries both signatures. 0xFFFFFFFF means the count is unknown.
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
    // The FAT12/16 root is a fixed area right after the FAT copies rather than a chain, so it
    // claims no clusters.
    if (!ReadBytes((uint64_t(reserved) + uint64_t(fats) * fatSize) * bps, rootSectors * bps, &root)) {
      Problem("root folder cannot be read");
    } else {
      CheckDirectory("/", root, 0, 0, 0);
      CheckLabels(boot.data());
    }
  }
  // A cluster is lost when it is allocated (nonzero and not bad) but owned by no chain.
  uint32_t lost = 0;
  for (uint32_t c = 2; c < m_nClusters + 2; ++c) {
    uint32_t v = Entry(c);
    if (v != 0 && !IsBad(v) && m_owner[c] < 0) ++lost;
  }
  if (lost) Problem(std::to_string(lost) + " allocated clusters belong to no file or folder");
  return m_report;
}

// Runs a fresh checker over the device and returns its report.
CFatCheckReport CheckFatVolume(ISectorDevice* device) {
  CChecker checker(device);
  return checker.Run();
}
