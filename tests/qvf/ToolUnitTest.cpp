// Parsing, progress text, password lines and the FAT consistency checker of
// the qvf tool (the checker against images made by mkfs.fat and mtools, then
// damaged on purpose).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <fstream>
#include <string>
#include <vector>

#include "media/CopyRules.h"
#include "media/MemoryFileSource.h"
#include "media/PlainImageDevice.h"
#include "platform/Endian.h"
#include "platform/Utf.h"
#include "tools/FatCheck.h"
#include "tools/ManPage.h"
#include "tools/MediumPath.h"
#include "tools/PasswordSource.h"
#include "tools/Progress.h"
#include "tools/SizeParser.h"

// Each row gives the argument, whether Windows rules apply, whether parsing should succeed, and
// the expected medium, volume path and hasPath flag. The split is at the last colon, so
// "we:ird:/x" keeps "we:ird" as the medium. Under Windows rules a drive letter such as "E:" or
// "C:\..." stays part of the medium. The path is normalised to backslashes, with doubled
// separators, trailing separators, "." and ".." removed. A ".." above the root, or an empty
// medium, fails. Without a colon the path is "\" with hasPath false, while "stick:" sets hasPath.
TEST(MediumPath, SplitsAtTheRightColon) {
  struct Case {
    const char* arg;
    bool windows;
    bool ok;
    const char* medium;
    const char* path;
    bool hasPath;
  } cases[] = {
      {"media/DVRem.qvf:/docs/a.txt", false, true, "media/DVRem.qvf", "\\docs\\a.txt", true},
      {"stick", false, true, "stick", "\\", false},
      {"stick:", false, true, "stick", "\\", true},
      {"stick:\\A\\\\B\\", false, true, "stick", "\\A\\B", true},
      {"stick:a/./b/../c", false, true, "stick", "\\a\\c", true},
      {"stick:/..", false, false, "", "", true},
      {"we:ird:/x", false, true, "we:ird", "\\x", true},
      {":/x", false, false, "", "", true},
      {"E:", true, true, "E:", "\\", false},
      {"E:\\", true, true, "E:\\", "\\", false},
      {"E::/Reports", true, true, "E:", "\\Reports", true},
      {"C:\\media\\DVRem.qvf:\\x", true, true, "C:\\media\\DVRem.qvf", "\\x", true},
      {"E:", false, true, "E", "\\", true},
  };
  for (const auto& c : cases) {
    CMediumPath mp;
    bool ok = ParseMediumPath(c.arg, c.windows, &mp);
    EXPECT_EQ(ok, c.ok) << c.arg;
    // When either side reports failure, the medium and path columns are not compared. A parse that
    // fails where it should succeed is therefore reported once, by the ok check above, and not
    // again by three field mismatches.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(mp.medium, c.medium) << c.arg;
    EXPECT_EQ(mp.path, c.path) << c.arg;
    EXPECT_EQ(mp.hasPath, c.hasPath) << c.arg;
  }
}

// SplitVolumePath cuts at the last backslash, and a child of the root gets "\" as its parent.
// Splitting the root itself yields an empty name. JoinVolumePath adds a separator only when the
// parent is not the root, so "\" + "x" gives "\x" and not "\\x".
TEST(MediumPath, SplitAndJoin) {
  std::string parent, name;
  SplitVolumePath("\\A\\B", &parent, &name);
  EXPECT_EQ(parent, "\\A");
  EXPECT_EQ(name, "B");
  SplitVolumePath("\\A", &parent, &name);
  EXPECT_EQ(parent, "\\");
  EXPECT_EQ(name, "A");
  SplitVolumePath("\\", &parent, &name);
  EXPECT_EQ(name, "");
  EXPECT_EQ(JoinVolumePath("\\", "x"), "\\x");
  EXPECT_EQ(JoinVolumePath("\\a", "x"), "\\a\\x");
}

// Units are binary whatever their case or "B"/"iB" suffix: "1GB" is 2^30, not 10^9. "17179869184T"
// is 2^34 times 2^40 = 2^74, which does not fit in uint64_t and must be refused. So must twenty
// nines, which exceeds 2^64 (about 1.8e19). A unit with no number, a sign, a fraction or an
// unknown unit letter also fails.
TEST(SizeParser, AcceptsBinaryUnitsAndRefusesNonsense) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"512", true, 512},         {"64K", true, 65536},         {"64k", true, 65536},
      {"1M", true, 1048576},      {"2MiB", true, 2097152},      {"1GB", true, 1073741824ull},
      {"1T", true, 1ull << 40},   {"", false, 0},               {"M", false, 0},
      {"-1M", false, 0},          {"1.5M", false, 0},           {"12Q", false, 0},
      {"17179869184T", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(ParseSize(c.text, &v), c.ok) << c.text;
    // The value is checked only for accepted texts; on refusal the output is not specified by
    // these cases.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// Help text becomes roff: a line that starts with '.' or '\'' would be taken
// as a request and vanish from the page; a backslash would start an escape.
TEST(ManPage, HelpTextStaysText) {
  // Expected escapes: every '-' becomes "\-", and a backslash becomes "\e". Only a leading '.' or
  // '\'' gets "\&" put before it, so the second quote in "'quoted' first" stays as it is.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"-n, --no-clobber", "\\-n, \\-\\-no\\-clobber"},
      {".qvf-partial files", "\\&.qvf\\-partial files"},
      {"'quoted' first", "\\&'quoted' first"},
      {"\"/\" and \"\\\" both separate", "\"/\" and \"\\e\" both separate"},
  };
  for (const auto& c : cases) EXPECT_EQ(QxRoffText(c.in), c.out) << c.in;
}

TEST(Progress, ShowsPercentRateAndTimeLeft) {
  // The numbers are chosen so each field can be worked by hand. 50 MiB done of 100 MiB gives 50%.
  // 50 MiB in 5.0 s gives 10.0 MiB/s. The remaining 50 MiB at that rate takes 5 s, shown as "0:05
  // left". The last argument is the width the line must stay under.
  std::string s = CProgress::Render("big.bin", 50ull << 20, 100ull << 20, 5.0, 100);
  EXPECT_NE(s.find("50%"), std::string::npos) << s;
  EXPECT_NE(s.find("10.0 MiB/s"), std::string::npos) << s;
  EXPECT_NE(s.find("0:05 left"), std::string::npos) << s;
  EXPECT_LT(s.size(), 100u);
  // A narrow terminal still gets a line that fits.
  EXPECT_LT(CProgress::Render(std::string(200, 'x'), 1, 2, 1.0, 40).size(), 40u);
}

// The file ends its first line with CRLF, and the CR must not reach the password. Each request
// consumes one line. A request with the third argument true is refused outright and recorded as a
// wrong password, and no line is consumed: the next request still gets "second". Once the lines
// run out, a request returns 0 and the source reports itself exhausted.
TEST(PasswordSource, FileGivesOneLinePerRequestAndOneAttempt) {
  std::string path = "pwd_lines.txt";
  {
    std::ofstream f(path, std::ios::binary);
    f << "first\r\nsecond\n";
  }
  ASSERT_TRUE(CPasswordSource::Configure(EPasswordMode::File, path, nullptr));
  char16_t buf[256] = {};
  EXPECT_EQ(CPasswordSource::Callback(buf, false, false, nullptr), 1);
  EXPECT_EQ(std::u16string(buf), u"first");
  // Asked again after a wrong answer: refused, and remembered as such.
  EXPECT_EQ(CPasswordSource::Callback(buf, false, true, nullptr), 0);
  EXPECT_TRUE(CPasswordSource::WrongPasswordSeen());
  EXPECT_EQ(CPasswordSource::Callback(buf, true, false, nullptr), 1);
  EXPECT_EQ(std::u16string(buf), u"second");
  EXPECT_EQ(CPasswordSource::Callback(buf, true, false, nullptr), 0);
  EXPECT_TRUE(CPasswordSource::Exhausted());
  // The source keeps its configuration and position between calls, so Reset is needed before any
  // later test configures it again.
  CPasswordSource::Reset();
  std::remove(path.c_str());
}

#ifndef _WIN32
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tools/Console.h"

// --password-stdin takes its line straight from fd 0: nothing beyond the
// line is read, so no buffer of the process holds more of the input.
TEST(PasswordSource, StdinTakesOneLineAndNothingBeyondIt) {
  int p[2];
  // Stdin is swapped for a pipe's read end, and the original fd 0 is kept in `saved` so it can be
  // restored at the end.
  ASSERT_EQ(pipe(p), 0);
  const int saved = dup(0);
  ASSERT_EQ(dup2(p[0], 0), 0);
  close(p[0]);
  const char input[] = "pass one\r\nnext line\n";
  ASSERT_EQ(write(p[1], input, sizeof input - 1), ssize_t(sizeof input - 1));
  // Closing the write end means a read past the written bytes sees end of file instead of
  // blocking.
  close(p[1]);
  ASSERT_TRUE(CPasswordSource::Configure(EPasswordMode::Stdin, "", nullptr));
  char16_t buf[256] = {};
  EXPECT_EQ(CPasswordSource::Callback(buf, false, false, nullptr), 1);
  EXPECT_EQ(std::u16string(buf), u"pass one");
  char rest[32] = {};
  // Exactly the 10 bytes of "next line\n" must still be in the pipe. This shows the source read no
  // further than the first line's newline. `rest` starts zeroed so the STREQ below sees a
  // terminated string.
  EXPECT_EQ(read(0, rest, sizeof rest), ssize_t(10));
  EXPECT_STREQ(rest, "next line\n");
  CPasswordSource::Reset();
  dup2(saved, 0);
  close(saved);
}

// The limit is preset to {1,1} so the check cannot pass unless getrlimit really reports zero. Both
// the soft and hard core limits must be 0, and the process must be marked non-dumpable. The call
// affects the whole test process from here on. An unprivileged process cannot raise its hard limit
// again.
TEST(Console, NoCoreDumpOfTheTool) {
  QxKeepSecretsOutOfDumps();
  struct rlimit core = {1, 1};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  EXPECT_EQ(core.rlim_cur, rlim_t(0));
  EXPECT_EQ(core.rlim_max, rlim_t(0));
  EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}
#endif

// ---- FAT checker -----------------------------------------------------------

namespace {

// The FAT checker tests use the host's mkfs.fat and mtools through the shell. On Windows this
// always returns false, so every FatCheckTest skips there.
bool HaveTools() {
#ifdef _WIN32
  return false;
#else
  return std::system("command -v mkfs.fat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1") == 0;
#endif
}

// All output is discarded; the caller sees only system()'s status, which is 0 when the command
// succeeded.
int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Holds a whole image in memory together with boot-sector geometry read by Load. `type` (12, 16 or
// 32) is set by the fixture, not derived from the image. Every helper below depends on it, and the
// numeric fields are meaningful only after Load.
struct SImage {
  std::string path;
  std::vector<uint8_t> bytes;
  uint32_t bps, spc, reserved, fats, fatSize, rootEntries, rootCluster;
  int type;

  void Load() {
    std::ifstream f(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
    const uint8_t* b = bytes.data();
    bps = LoadLE16(b + 11);
    spc = b[13];
    reserved = LoadLE16(b + 14);
    fats = b[16];
    rootEntries = LoadLE16(b + 17);
    // FAT12/16 keep the FAT size in the 16-bit field at offset 22. FAT32 leaves that field zero
    // and stores a 32-bit size at offset 36. rootCluster is read for every type but only used when
    // type is 32.
    fatSize = LoadLE16(b + 22) ? LoadLE16(b + 22) : LoadLE32(b + 36);
    rootCluster = LoadLE32(b + 44);
  }
  void Save() {
    // Rewrites the whole file from `bytes`, so every patch made in memory reaches the file the
    // checker and fsck.fat open.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The data area follows the reserved sectors, all FAT copies and the fixed root folder. The root
  // folder is rounded up to whole sectors. For example, 512 entries × 32 bytes at 512 bytes per
  // sector is 32 sectors. On FAT32 rootEntries is 0, so that term vanishes.
  uint64_t DataStart() const { return (uint64_t(reserved) + fats * fatSize) * bps + ((rootEntries * 32 + bps - 1) / bps) * bps; }
  uint64_t RootDirOffset() const {
    // On FAT32 the root folder is an ordinary cluster chain starting at rootCluster, with data
    // clusters numbered from 2. On FAT12/16 it sits directly after the FATs.
    return type == 32 ? DataStart() + uint64_t(rootCluster - 2) * spc * bps : uint64_t(reserved + fats * fatSize) * bps;
  }
  // Offset of the root entry whose 11-byte short name is given.
  size_t FindRootEntry(const char* name11) const {
    // Only the first 16 entries of the root folder are searched. Offset 0 is the boot sector and
    // can never be an entry, so returning 0 means "not found"; callers assert against it.
    for (size_t o = RootDirOffset(); o < RootDirOffset() + 16 * 32; o += 32)
      if (std::memcmp(&bytes[o], name11, 11) == 0) return o;
    return 0;
  }
  uint32_t StartCluster(size_t e) const {
    // The start cluster's low 16 bits sit at offset 26. The high 16 bits at offset 20 count only
    // on FAT32.
    return LoadLE16(&bytes[e + 26]) | (type == 32 ? uint32_t(LoadLE16(&bytes[e + 20])) << 16 : 0);
  }
  void SetFat(uint32_t copy, uint32_t c, uint32_t v) {
    // FAT copy `copy` begins after the reserved sectors and `copy` earlier copies. Writing one
    // copy alone makes the copies disagree; SetFatAll keeps them equal.
    size_t base = (size_t(reserved) + size_t(copy) * fatSize) * bps;
    if (type == 12) {
      // FAT12 packs two 12-bit entries into three bytes, so entry c starts at byte c × 1.5 rounded
      // down. For c = 3, o = base + 4; being odd, the entry takes the top 12 bits and keeps the
      // low nibble, which belongs to entry 2. For c = 2, o = base + 3; it takes the low 12 bits
      // and keeps the top nibble, which belongs to entry 3.
      size_t o = base + c + c / 2;
      uint16_t old = LoadLE16(&bytes[o]);
      uint16_t nv = (c & 1) ? uint16_t((old & 0x000F) | (v << 4)) : uint16_t((old & 0xF000) | (v & 0xFFF));
      StoreLE16(&bytes[o], nv);
    } else if (type == 16) {
      StoreLE16(&bytes[base + c * 2], uint16_t(v));
    } else {
      StoreLE32(&bytes[base + c * 4], v);
    }
  }
  void SetFatAll(uint32_t c, uint32_t v) {
    for (uint32_t i = 0; i < fats; ++i) SetFat(i, c, v);
  }
  // The end-of-chain value for each FAT width. Patches use it to end a chain or to mark a cluster
  // as used.
  uint32_t Eoc() const { return type == 12 ? 0xFFF : type == 16 ? 0xFFFF : 0x0FFFFFFF; }
  // Named places of the boot sector (FAT32 keeps a backup, patched alike).
  size_t LabelAt() const { return type == 32 ? 71 : 43; }
  size_t FlagsAt() const { return type == 32 ? 65 : 37; }
  void SetBoot(size_t at, const void* data, size_t n) {
    std::memcpy(&bytes[at], data, n);
    // On FAT32 the same bytes also go into the backup boot sector, whose sector number is stored
    // at offset 50. Main and backup then carry the same change.
    if (type == 32) std::memcpy(&bytes[size_t(LoadLE16(&bytes[50])) * bps + at], data, n);
  }
  // Byte offset of data cluster c; cluster 2 is the first in the data area.
  uint64_t ClusterOffset(uint32_t c) const { return DataStart() + uint64_t(c - 2) * spc * bps; }
  // The entry named name11 in the folder starting at cluster dir (0: root).
  size_t FindEntry(uint32_t dir, const char* name11) const {
    // Zero selects the root folder. Only one cluster's worth of entries is searched, and 0 is
    // returned when the name is absent.
    size_t at = dir ? size_t(ClusterOffset(dir)) : size_t(RootDirOffset());
    for (size_t o = at; o < at + spc * bps; o += 32)
      if (std::memcmp(&bytes[o], name11, 11) == 0) return o;
    return 0;
  }
  size_t FreeRootSlot() const {
    // Returns the first entry whose first byte is 0, which in FAT marks the end of the folder. It
    // scans until it finds one; the fixture's root folder holds only a few entries.
    for (size_t o = RootDirOffset();; o += 32)
      if (bytes[o] == 0) return o;
  }
  void AddRootLabel(size_t at, const char* label11) {
    // The entry is zeroed, given the 11-byte name, and given attribute 0x08, the FAT volume-label
    // attribute.
    std::memset(&bytes[at], 0, 32);
    std::memcpy(&bytes[at], label11, 11);
    bytes[at + 11] = 0x08;
  }
  // Writes a long-name entry's 13 characters: text, a 0 and 0xFFFF padding.
  void SetLongNameText(size_t at, const std::u16string& text) {
    // Byte offsets of the 13 UTF-16 units in a long-name entry: five from byte 1, six from byte
    // 14, two from byte 28. For "." unit 0 is '.', unit 1 is 0, and units 2 to 12 are 0xFFFF. The
    // sequence byte and checksum are left untouched.
    static const uint8_t kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t k = 0; k < 13; ++k)
      StoreLE16(&bytes[at + kAt[k]], k < text.size() ? text[k] : k == text.size() ? 0 : 0xFFFF);
  }
};

CFatCheckReport Check(const std::string& path) {
  CPlainImageDevice dev;
  // EXPECT rather than ASSERT is used because gtest's ASSERT macros cannot appear in a function
  // that returns a value.
  EXPECT_TRUE(dev.Open(Utf8ToUtf16(path), true));
  return CheckFatVolume(&dev);
}

std::string Joined(const CFatCheckReport& r) {
  // One problem per line, so a test can search for a phrase and also print every finding when it
  // fails.
  std::string s;
  for (const auto& p : r.problems) s += p + "\n";
  return s;
}

class FatCheckTest : public ::testing::TestWithParam<int> {
 protected:
  // Builds a fresh image for each test. One sector per cluster (-s 1) makes the 1500-byte files
  // span three 512-byte clusters and the 700-byte file two. The name includes the FAT width so the
  // three instances never share a file. Any leftover image is removed first. Expected totals:
  // three files (A.TXT, B.TXT and the long name), two folders (Sub and Deeper), and 1500 + 700 +
  // 1500 = 3700 bytes.
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body too.
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat / mtools not available";
    img.type = GetParam();
    img.path = "fatcheck" + std::to_string(img.type) + ".img";
    std::remove(img.path.c_str());
    const char* size = img.type == 32 ? "40000" : img.type == 16 ? "20000" : "2000";
    ASSERT_EQ(Shell("mkfs.fat -C -F " + std::to_string(img.type) + " -s 1 " + img.path + " " + size), 0);
    std::string a = "fc_a.bin", b = "fc_b.bin";
    {
      std::ofstream fa(a, std::ios::binary), fb(b, std::ios::binary);
      fa << std::string(1500, 'a');
      fb << std::string(700, 'b');
    }
    ASSERT_EQ(Shell("mcopy -i " + img.path + " " + a + " ::/A.TXT"), 0);
    ASSERT_EQ(Shell("mcopy -i " + img.path + " " + b + " ::/B.TXT"), 0);
    ASSERT_EQ(Shell("mmd -i " + img.path + " ::/Sub ::/Sub/Deeper"), 0);
    ASSERT_EQ(Shell("mcopy -i " + img.path + " " + a + " '::/Sub/Deeper/a long name.txt'"), 0);
    std::remove(a.c_str());
    std::remove(b.c_str());
    // Load comes last so `img` reflects everything mtools wrote.
    img.Load();
  }
  void TearDown() override { std::remove(img.path.c_str()); }
  SImage img;
};

}  // namespace

TEST_P(FatCheckTest, CleanVolumeHasNoProblems) {
  CFatCheckReport r = Check(img.path);
  EXPECT_TRUE(r.readable);
  // The checker must detect the FAT width itself and agree with the width mkfs.fat was given.
  EXPECT_EQ(r.fatType, GetParam());
  EXPECT_TRUE(r.problems.empty()) << Joined(r);
  EXPECT_EQ(r.files, 3u);
  EXPECT_EQ(r.directories, 2u);
  EXPECT_EQ(r.fileBytes, 3700u);
  EXPECT_GT(r.freeClusters, 0u);
}

TEST_P(FatCheckTest, FindsEachKindOfDamage) {
  size_t ea = img.FindRootEntry("A       TXT");
  size_t eb = img.FindRootEntry("B       TXT");
  ASSERT_NE(ea, 0u);
  ASSERT_NE(eb, 0u);
  // The damages assume each file's clusters are consecutive, as mcopy lays them out on a fresh
  // image. A.TXT then occupies a0, a0+1 and a0+2, and a0+2 is its last cluster.
  uint32_t a0 = img.StartCluster(ea), b0 = img.StartCluster(eb);
  struct Damage {
    const char* name;
    std::function<void(SImage&)> apply;
    const char* expect;
  };
  std::vector<Damage> damages = {
      {"cross-link", [&](SImage& m) { m.SetFatAll(a0 + 2, b0); }, "cross-linked"},
      {"size too large", [&](SImage& m) { StoreLE32(&m.bytes[ea + 28], 5000); }, "A.TXT: size 5000"},
      {"lost cluster", [&](SImage& m) { m.SetFatAll(m.type == 12 ? 1500 : 3000, m.Eoc()); }, "belong to no file"},
      {"free in chain", [&](SImage& m) { m.SetFatAll(a0 + 1, 0); }, "free cluster"},
      {"FAT copies differ", [&](SImage& m) { m.SetFat(1, 3000 % 1000 + 200, m.Eoc()); }, "differs"},
      {"pointer outside", [&](SImage& m) { m.SetFatAll(b0, m.type == 12 ? 0xFF0 : m.type == 16 ? 0xFFF0 : 0x0FFFFFF0); },
       "outside the volume"},
  };
  // Each damage starts from the same untouched bytes, so findings never pile up from earlier
  // patches.
  std::vector<uint8_t> pristine = img.bytes;
  for (const auto& d : damages) {
    img.bytes = pristine;
    d.apply(img);
    img.Save();
    CFatCheckReport r = Check(img.path);
    EXPECT_NE(Joined(r).find(d.expect), std::string::npos) << d.name << ":\n" << Joined(r);
  }
}

TEST_P(FatCheckTest, StoredFreeCountIsCompared) {
  if (GetParam() != 32) GTEST_SKIP() << "only FAT32 stores a free count";
  // Offset 48 of the FAT32 boot sector holds the FSInfo sector number. The stored free count lies
  // 488 bytes into that sector.
  uint32_t fsInfo = LoadLE16(&img.bytes[48]);
  size_t at = size_t(fsInfo) * img.bps + 488;
  CFatCheckReport before = Check(img.path);
  // The stored count is made 7 more than the checker's own count, so the two must disagree.
  StoreLE32(&img.bytes[at], before.freeClusters + 7);
  img.Save();
  EXPECT_NE(Joined(Check(img.path)).find("free cluster count"), std::string::npos);
}

TEST(FatCheck, RefusesSomethingThatIsNotFat) {
  std::string path = "notfat.img";
  {
    std::ofstream f(path, std::ios::binary);
    // 64 KiB of one repeated byte has no valid boot sector. The checker must report the image
    // unreadable and say why, not return an empty report.
    f << std::string(65536, '\x5a');
  }
  CFatCheckReport r = Check(path);
  EXPECT_FALSE(r.readable);
  EXPECT_FALSE(r.problems.empty());
  std::remove(path.c_str());
}

// Each class of damage fsck.fat names, made by a small patch; the checker's
// verdict must be fsck.fat -n's on the same image, with the finding named.
// Classes fsck.fat passes come out as notes, the volume consistent.
TEST_P(FatCheckTest, AgreesWithFsckOnNamesDotsLabelsAndTheCleanMarks) {
  if (std::system("command -v fsck.fat >/dev/null 2>&1") != 0) GTEST_SKIP() << "fsck.fat not available";
  const size_t ea = img.FindRootEntry("A       TXT");
  // Sub's first cluster holds "." at offset 0 and ".." at offset 32. Several cases below patch
  // those two entries.
  const uint32_t sub = img.StartCluster(img.FindEntry(0, "SUB        "));
  ASSERT_NE(ea, 0u);
  ASSERT_NE(sub, 0u);
  const size_t subAt = size_t(img.ClusterOffset(sub));
  const uint32_t deeper = img.StartCluster(img.FindEntry(sub, "DEEPER     "));
  const size_t shortOfLong = img.FindEntry(deeper, "ALONGN~1TXT");
  ASSERT_NE(shortOfLong, 0u);
  const size_t longPart = shortOfLong - 32;  // "a long name.txt": one long-name entry
  // Attribute 0x0F marks a long-name entry. This checks that the entry right before the short name
  // is part of "a long name.txt". Its unit 1 (byte 3) is the blank after "a", which the '/' and
  // ESC cases replace.
  ASSERT_EQ(img.bytes[longPart + 11], 0x0F);
  // Taken from the pristine image and used by the label cases. "two label entries" also writes the
  // next entry, which is free because it follows the folder's end mark.
  const size_t slot = img.FreeRootSlot();
  enum { kClean, kDamaged };
  struct Case {
    const char* name;
    std::function<void(SImage&)> apply;
    int verdict;
    const char* finding;  // in problems (damaged) or notes (clean); "" for none at all
  };
  const std::vector<Case> cases = {
      {"short name with '*'", [&](SImage& m) { m.bytes[ea + 1] = '*'; }, kDamaged, "A*.TXT\" holds a character"},
      {"short name with DEL in the extension", [&](SImage& m) { m.bytes[ea + 9] = 0x7F; }, kDamaged,
       "A.T\\x7fT\" holds a character"},
      {"short name with '.'", [&](SImage& m) { m.bytes[ea + 1] = '.'; }, kDamaged, "holds a character FAT"},
      {"short name with a leading blank", [&](SImage& m) { std::memcpy(&m.bytes[ea], " A", 2); }, kDamaged,
       "begins with a blank"},
      {"short name 0x05 (a leading 0xE5)", [&](SImage& m) { m.bytes[ea] = 0x05; }, kClean, ""},
      {"short name in lower case", [&](SImage& m) { std::memcpy(&m.bytes[ea], "a       txt", 11); }, kClean,
       "/a.txt: short name \"a.txt\" is in lower case"},
      {"lower case with the case flags",
       [&](SImage& m) {
         std::memcpy(&m.bytes[ea], "a       txt", 11);
         // At offset 12, bit 0x08 marks a lower-case base name and bit 0x10 a lower-case
         // extension. With both set, lower-case bytes are expected without even a note.
         m.bytes[ea + 12] = 0x18;
       },
       kClean, ""},
      {"short name with '+'", [&](SImage& m) { m.bytes[ea + 1] = '+'; }, kClean, "DOS does not allow"},
      {"long name with '/'", [&](SImage& m) { StoreLE16(&m.bytes[longPart + 3], '/'); }, kClean,
       "/Sub/Deeper/a/long name.txt: long name holds a character FAT does not allow"},
      {"long name with ESC", [&](SImage& m) { StoreLE16(&m.bytes[longPart + 3], 0x1B); }, kClean,
       "a\\x1blong name.txt: long name holds"},
      {"long name '.'", [&](SImage& m) { m.SetLongNameText(longPart, u"."); }, kClean, "long name is \".\""},
      {"long name '..'", [&](SImage& m) { m.SetLongNameText(longPart, u".."); }, kClean, "long name is \"..\""},
      {"'.' points elsewhere", [&](SImage& m) { StoreLE16(&m.bytes[subAt + 26], uint16_t(sub + 1)); }, kDamaged,
       "/Sub: \".\" points to cluster"},
      {"'..' points elsewhere", [&](SImage& m) { StoreLE16(&m.bytes[subAt + 32 + 26], uint16_t(sub)); }, kDamaged,
       "/Sub: \"..\" points to cluster"},
      {"'.' missing", [&](SImage& m) { m.bytes[subAt] = 0xE5; }, kDamaged, "/Sub: \".\" entry missing"},
      {"'..' missing", [&](SImage& m) { m.bytes[subAt + 32] = 0xE5; }, kDamaged, "/Sub: \"..\" entry missing"},
      {"'.' and '..' swapped",
       [&](SImage& m) { std::swap_ranges(&m.bytes[subAt], &m.bytes[subAt + 32], &m.bytes[subAt + 32]); }, kDamaged,
       "/Sub: \".\" entry out of place"},
      {"label in the boot sector only", [&](SImage& m) { m.SetBoot(m.LabelAt(), "MYDISK     ", 11); }, kDamaged,
       "\"MYDISK\" in the boot sector, none in the root folder"},
      {"label in the root only", [&](SImage& m) { m.AddRootLabel(slot, "MYDISK     "); }, kDamaged,
       "\"MYDISK\" in the root folder, none in the boot sector"},
      {"labels differ",
       [&](SImage& m) {
         m.AddRootLabel(slot, "MYDISK     ");
         m.SetBoot(m.LabelAt(), "OTHER      ", 11);
       },
       kDamaged, "\"MYDISK\" in the root folder and \"OTHER\" in the boot sector differ"},
      {"labels agree",
       [&](SImage& m) {
         m.AddRootLabel(slot, "MYDISK     ");
         m.SetBoot(m.LabelAt(), "MYDISK     ", 11);
       },
       kClean, ""},
      {"labels agree in lower case",
       [&](SImage& m) {
         m.AddRootLabel(slot, "mydisk     ");
         m.SetBoot(m.LabelAt(), "mydisk     ", 11);
       },
       kClean, ""},
      {"label with '+'",
       [&](SImage& m) {
         m.AddRootLabel(slot, "MY+DISK    ");
         m.SetBoot(m.LabelAt(), "MY+DISK    ", 11);
       },
       kDamaged, "\"MY+DISK\" in the root folder is not valid"},
      {"label with a byte of the code page",
       [&](SImage& m) {
         m.AddRootLabel(slot, "MY\x8e        ");
         m.SetBoot(m.LabelAt(), "MY\x8e        ", 11);
       },
       kDamaged, "\"MY\\x8e\" in the root folder is not valid"},
      {"boot label with '*'", [&](SImage& m) { m.SetBoot(m.LabelAt(), "MY*DISK    ", 11); }, kDamaged,
       "\"MY*DISK\" in the boot sector is not valid"},
      {"two label entries",
       [&](SImage& m) {
         m.AddRootLabel(slot, "MYDISK     ");
         m.AddRootLabel(slot + 32, "SECOND     ");
         m.SetBoot(m.LabelAt(), "MYDISK     ", 11);
       },
       kClean, "2 label entries in the root folder"},
      {"dirty flag in the boot sector",
       [&](SImage& m) {
         uint8_t f = uint8_t(m.bytes[m.FlagsAt()] | 1);
         // Bit 0 of the boot sector's flags byte is set, on FAT32 in both copies of the boot
         // sector.
         m.SetBoot(m.FlagsAt(), &f, 1);
       },
       kDamaged, "not closed cleanly"},
      {"clean bit of FAT[1] cleared",
       [&](SImage& m) {
         // The top bit of FAT entry 1 is the clean-shutdown bit. These values clear it and keep
         // every other bit set. FAT12 has no such bit, and the loop skips this case there.
         if (m.type == 16) m.SetFatAll(1, 0x7FFF);
         if (m.type == 32) m.SetFatAll(1, 0x07FFFFFF);
       },
       kDamaged, "not closed cleanly"},
  };
  const std::vector<uint8_t> pristine = img.bytes;
  for (const auto& c : cases) {
    if (img.type == 12 && std::string(c.name).find("FAT[1]") != std::string::npos) continue;  // FAT12 has no bit
    img.bytes = pristine;
    c.apply(img);
    img.Save();
    CFatCheckReport r = Check(img.path);
    // fsck.fat -n only reads the image, and its exit status is nonzero when it finds damage.
    const bool fsckDamaged = Shell("fsck.fat -n " + img.path) != 0;
    const bool damaged = !r.problems.empty();
    std::string notes;
    for (const auto& n : r.notes) notes += n + "\n";
    const std::string all = Joined(r) + "notes:\n" + notes;
    // This check is about the case, not the checker: it shows the patch produces what fsck.fat
    // itself judges damaged or clean.
    EXPECT_EQ(fsckDamaged, c.verdict == kDamaged) << c.name << ": the patch did not make what fsck.fat calls it";
    EXPECT_EQ(damaged, fsckDamaged) << c.name << ":\n" << all;
    if (*c.finding == 0) {
      EXPECT_TRUE(r.problems.empty() && r.notes.empty()) << c.name << ":\n" << all;
    } else {
      // A damaged verdict must name the finding among problems, and a clean one among notes.
      EXPECT_NE((damaged ? Joined(r) : notes).find(c.finding), std::string::npos) << c.name << ":\n" << all;
    }
    // Only the two cases whose finding is "not closed cleanly" may clear closedCleanly.
    EXPECT_EQ(r.closedCleanly, std::string(c.finding) != "not closed cleanly") << c.name;
  }
}

// Runs every TEST_P of FatCheckTest three times, once per FAT width.
INSTANTIATE_TEST_SUITE_P(Types, FatCheckTest, ::testing::Values(12, 16, 32));

#include "crypto/policy/PasswordPolicy.h"
#include "tools/PolicyFile.h"
#include "tools/RecoveryFile.h"

TEST(PolicyFile, BuildsAPolicyTheReaderUnderstands) {
  std::vector<uint8_t> stored;
  std::string why;
  // Features exercised by the accepted text: comment and blank lines are skipped, and CRLF endings
  // accepted. Spaces around '=' are optional. \t and \n escapes split CharacterRanges into two
  // groups with a count of 1 each. A quoted value keeps its escaped quotes, and numbers may be
  // hexadecimal.
  ASSERT_TRUE(QxPolicyFromText("# comment\n\nMinPassLen = 8\r\nCharacterRanges = 1\\tA-Z\\n1\\t0-9\n"
                               "Vantrix/PasswordNote = Eight or more \"quoted\"\nVantrix/RetryAttempts = 0x3\n"
                               "Vantrix/LockAttempts=5\nUserData/EnforceTempLockTime = \"Yes\"\n",
                               &stored, &why))
      << why;
  PasswordPolicy p;
  ASSERT_TRUE(QxParsePasswordPolicy(stored.data(), stored.size(), &p));
  EXPECT_TRUE(p.UserData);  // a UserData section selects the rule engine
  EXPECT_EQ(p.MinLen, 8u);
  ASSERT_EQ(p.Groups.size(), 2u);
  EXPECT_EQ(p.Groups[0].minCount, 1u);
  EXPECT_EQ(p.PasswordNote, u"Eight or more \"quoted\"");

  // `p` is reused. UserData must come back false here, so the second parse may not keep what the
  // first set.
  ASSERT_TRUE(QxPolicyFromText("MinPassLen = 6\nVantrix/RetryAttempts = 3\n", &stored, &why));
  ASSERT_TRUE(QxParsePasswordPolicy(stored.data(), stored.size(), &p));
  EXPECT_EQ(p.RetryAttempts, 3);
  EXPECT_FALSE(p.UserData);
}

TEST(PolicyFile, NamesTheFaultyLine) {
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {"MinPassLen 8\n", "line 1"},
      {"\n# x\nMinPassLen = eight\n", "line 3"},
      {"CharacterRanges = 1 A-Z\n", "not valid"},  // no tab between count and ranges
      {"Vantrix/PasswordNote = bad \\q escape\n", "escape"},
      {"/Lead = 1\n", "bad key"},
      {"# only comments\n", "no keys"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> stored;
    std::string why;
    EXPECT_FALSE(QxPolicyFromText(c.text, &stored, &why)) << c.text;
    EXPECT_NE(why.find(c.expect), std::string::npos) << c.text << " -> " << why;
  }
}

TEST(RecoveryFile, RoundTripsAndRefusesOtherText) {
  SRecoveryData d;
  d.medium = "stick";
  d.keyId = "ABC";
  d.challenge = {0x01, 0xAB, 0xFF};
  d.responseKey.assign({0x10, 0x20, 0x30});
  SRecoveryData back;
  std::string why;
  // Writing the record and parsing it back must return the same challenge, response key and key
  // id.
  ASSERT_TRUE(QxParseRecoveryText(QxRecoveryFileText(d), &back, &why)) << why;
  EXPECT_EQ(back.challenge, d.challenge);
  EXPECT_TRUE(back.responseKey == d.responseKey);
  EXPECT_EQ(back.keyId, "ABC");
  EXPECT_FALSE(QxParseRecoveryText("hello\n", &back, &why));
  // Refused texts: one without the header, and one whose challenge holds a non-hex digit.
  EXPECT_FALSE(QxParseRecoveryText("QVF-RECOVERY 1\nchallenge = 0G\nresponse-key = 00\n", &back, &why));
}

#include <filesystem>

#include "media/Win32FileSystem.h"
#include "platform/LastError.h"
#include "tools/Commands.h"
#include "tools/ConsoleCallback.h"
#include "tools/MediumAccess.h"

TEST(ExitCodes, OneTableForEveryFailure) {
  struct Case {
    EVolumeFailure reason;
    uint32_t status;
    int code;
  } cases[] = {
      {EVolumeFailure::InUse, FS_STATUS_CONTAINER_OPEN_FAILED, QVF_EXIT_IN_USE},
      {EVolumeFailure::NotFound, FS_STATUS_CONTAINER_OPEN_FAILED, QVF_EXIT_FAILED},
      {EVolumeFailure::ReadOnly, FS_STATUS_SUCCESS, QVF_EXIT_FAILED},
      {EVolumeFailure::Unlock, FS_STATUS_ACCESS_DENIED, QVF_EXIT_PASSWORD},
      {EVolumeFailure::Unlock, FS_STATUS_DECRYPT_FAILED, QVF_EXIT_PASSWORD},
      {EVolumeFailure::Unlock, FS_STATUS_TOO_MANY_ATTEMPTS, QVF_EXIT_LOCKED},
      {EVolumeFailure::Unlock, FS_STATUS_LOCKED_REMOTE_HELP, QVF_EXIT_LOCKED},
      {EVolumeFailure::Unlock, FS_STATUS_LOCKED_NO_HELP, QVF_EXIT_LOCKED},
      {EVolumeFailure::Unlock, FS_STATUS_HEADER_DAMAGED, QVF_EXIT_FAILED},
      {EVolumeFailure::NotFat, FS_STATUS_NOT_FAT, QVF_EXIT_FAILED},
  };
  for (const auto& c : cases) {
    SVolumeFailure why;
    why.reason = c.reason;
    // InUse decides the code whatever the status. ReadOnly fails even with a success status. For
    // unlock failures the status picks the code: wrong password, locked, or plain failure for a
    // damaged header.
    EXPECT_EQ(QvfExitForFailure(c.status, why), c.code) << int(c.reason) << " " << c.status;
  }
  SVolumeFailure busy;
  busy.reason = EVolumeFailure::InUse;
  EXPECT_EQ(QxDescribeFailure(FS_STATUS_CONTAINER_OPEN_FAILED, busy), "medium in use by another program");
}

TEST(ExitCodes, LockMessageSaysWhetherRecoveryOpensIt) {
  SBlobFacts f;
  f.loaded = true;
  f.enableCR = true;
  f.hasChallengeRecord = true;
  // With challenge-response enabled and a challenge record present, the lock message offers
  // recovery even for a status without help. Once enableCR is false, recovery is said not to open
  // it.
  EXPECT_NE(QxDescribeStatus(FS_STATUS_LOCKED_NO_HELP, f).find("'qvf recover' opens it"), std::string::npos);
  f.enableCR = false;
  EXPECT_NE(QxDescribeStatus(FS_STATUS_LOCKED_REMOTE_HELP, f).find("'qvf recover' cannot open it"), std::string::npos);
  EXPECT_NE(QxDescribeStatus(FS_STATUS_TOO_MANY_ATTEMPTS, f).find("temporarily locked"), std::string::npos);
}

namespace {
// The host back end with one file that cannot be deleted.
class CStubbornHost : public CWin32FileSystem {
 public:
  std::u16string stubborn;  // a bare name
  bool DeleteFile(const char16_t* path) override {
    std::u16string p(path);
    // Only a path whose last component equals `stubborn` is matched. The separator check keeps
    // "xy.txt" from matching "y.txt". `p.size() > stubborn.size()` guarantees a character exists
    // before the match to test.
    if (p.size() > stubborn.size() && p.compare(p.size() - stubborn.size(), stubborn.size(), stubborn) == 0 &&
        (p[p.size() - stubborn.size() - 1] == u'/' || p[p.size() - stubborn.size() - 1] == u'\\')) {
      // The refusal sets an access-denied error, as the platform would, and returns false.
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    return CWin32FileSystem::DeleteFile(path);
  }
};
std::u16string HostText(const std::filesystem::path& p) {
  // An absolute path with the platform's preferred separators, in the UTF-16 form the engine
  // reports.
  std::filesystem::path a = std::filesystem::absolute(p);
  a.make_preferred();
  return Utf8ToUtf16(a.u8string());
}
}  // namespace

// rm's bookkeeping: every entry the engine removed is counted once (each
// becomes one audit record), and what it left stays named, the folder that
// holds it included.
TEST(ConsoleCallback, DeleteNamesWhatWasRemovedAndWhatWasLeft) {
  namespace fs = std::filesystem;
  fs::remove_all("rmtree");
  fs::create_directories("rmtree/sub");
  // Each temporary stream writes "data" and closes at the end of the statement, before DeleteTree
  // runs.
  for (const char* n : {"rmtree/x.txt", "rmtree/y.txt", "rmtree/sub/z.txt"}) std::ofstream(n) << "data";
  CStubbornHost host;
  host.stubborn = u"y.txt";
  CConsoleCallback cb(CConsoleCallback::EJob::Delete, nullptr, nullptr);
  // The tree cannot be removed because y.txt stays. x.txt, sub/z.txt and the emptied sub are each
  // counted once. NotDeleted lists the top folder first, then y.txt.
  EXPECT_FALSE(host.DeleteTree(HostText("rmtree").c_str(), &cb));
  EXPECT_EQ(cb.EntriesDeleted(), 3u);  // x.txt, sub/z.txt, sub
  ASSERT_EQ(cb.NotDeleted().size(), 2u);
  EXPECT_EQ(cb.NotDeleted()[0], HostText("rmtree"));
  EXPECT_EQ(cb.NotDeleted()[1].substr(cb.NotDeleted()[1].size() - 6), u"\\y.txt");
  EXPECT_TRUE(fs::exists("rmtree/y.txt"));
  EXPECT_FALSE(fs::exists("rmtree/sub"));
  fs::remove_all("rmtree");
}

// Names from a medium that a host folder may not take as one entry: the
// copy engine leaves them out, ls shows them without raw control characters.
TEST(HostNames, UnsafeNamesAndTheirDisplay) {
  struct Case {
    const char16_t* name;
    int posix, windows;
  } cases[] = {
      {u"report.txt", 0, 0},         {u"..hidden", 0, 0},          {u"a b.", 0, 0},
      {u"", 1, 1},                   {u".", 1, 1},                 {u"..", 1, 1},
      {u"../../x", 1, 1},            {u"..\\..\\x", 1, 1},         {u"/tmp/x", 1, 1},
      {u"a/b", 1, 1},                {u"a:b", 1, 1},               {u"bad\x1b[31m", 1, 1},
      {u"tab\there", 1, 1},          {u"del\x7f", 1, 1},           {u"CON", 0, 2},
      {u"con.txt", 0, 2},            {u"Nul", 0, 2},               {u"AUX .log", 0, 2},
      {u"prn.tar.gz", 0, 2},         {u"COM1", 0, 2},              {u"lpt9.doc", 0, 2},
      {u"COM0", 0, 0},               {u"COM10", 0, 0},             {u"CONSOLE", 0, 0},
      {u"xCON", 0, 0},               {u"what?", 0, 3},             {u"a<b>", 0, 3},
      {u"pipe|", 0, 3},              {u"star*", 0, 3},             {u"quote\"", 0, 3},
  };
  for (const auto& c : cases) {
    // The second argument selects Windows rules. Code 1 is unsafe everywhere: empty, "." and "..",
    // separators, colons and control characters. Code 2 is a device name such as CON, NUL, AUX,
    // PRN, COM1–9 or LPT1–9, in any case, even with an extension or a blank before it. COM0,
    // COM10, CONSOLE and xCON are not device names. Code 3 is a character Windows forbids.
    EXPECT_EQ(int(QxUnsafeHostName(c.name, false)), c.posix) << Utf16ToUtf8(c.name);
    EXPECT_EQ(int(QxUnsafeHostName(c.name, true)), c.windows) << Utf16ToUtf8(c.name);
  }
  // Control units come out as \x with two lower-case hex digits. Other text is written as UTF-8,
  // so U+00E9 becomes the bytes C3 A9.
  EXPECT_EQ(QxShownName(u"bad\x1b[31m\n"), "bad\\x1b[31m\\x0a");
  EXPECT_EQ(QxShownName(u"caf\u00e9 ok"), "caf\xc3\xa9 ok");
  EXPECT_EQ(QxUnsafeNameText(HOST_NAME_DEVICE), "name is a Windows device name");
}

// ---- the copy rules of the engine's floor (media/CopyRules) ----------------

TEST(CopyRules, PatternsMatchNamesWithoutRegardToCase) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"*.txt", u"README.TXT", true},  {u"*.txt", u"a.txt.bak", false}, {u"?.c", u"a.c", true},
      {u"?.c", u"ab.c", false},         {u"a*b*c", u"aXbYc", true},      {u"a*b*c", u"aXbY", false},
      {u"*", u"", true},                {u"É*", u"élan", true},          {u"д?м", u"ДОМ", true},
      {u"*.*", u"noext", false},        {u"**x", u"x", true},
  };
  // '*' matches any run, including none, and '?' exactly one unit. The pattern must cover the
  // whole name, and case folding reaches beyond ASCII. "*.*" needs a dot, and "**x" behaves like
  // "*x".
  for (const auto& c : cases)
    EXPECT_EQ(QxNameMatches(c.pattern, c.name), c.match) << Utf16ToUtf8(c.pattern) << " " << Utf16ToUtf8(c.name);
}

TEST(CopyRules, NaturalOrderIgnoresCaseAndReadsNumbers) {
  std::vector<std::u16string> names = {u"Zeta", u"_under", u"alpha", u"file10", u"Banana", u"file2", u"cherry"};
  std::sort(names.begin(), names.end(),
            [](const std::u16string& a, const std::u16string& b) { return QxNaturalCompare(a, b) < 0; });
  // Case is ignored, '_' sorts before letters, and digit runs compare by value, so file2 comes
  // before file10.
  std::vector<std::u16string> want = {u"_under", u"alpha", u"Banana", u"cherry", u"file2", u"file10", u"Zeta"};
  EXPECT_EQ(names, want);
}

// qvf ls sorts by keys made once per name; their order must be the
// comparison's own, letter for letter and number for number.
TEST(CopyRules, NaturalSortKeysGiveTheComparisonsOrder) {
  auto byCompare = [](std::vector<std::u16string> v) {
    std::sort(v.begin(), v.end(),
              [](const std::u16string& a, const std::u16string& b) { return QxNaturalCompare(a, b) < 0; });
    return v;
  };
  auto byKeys = [](std::vector<std::u16string> v) {
    QxNaturalSort(&v, [](const std::u16string& s) -> const std::u16string& { return s; });
    return v;
  };
  // Every UTF-16 unit against every other, with what follows it deciding
  // only where the two fold alike.
  std::vector<std::u16string> units;
  // Every unit from 0 to 0xFFFF is paired with 'a' and with 'B': 131072 strings. Where two units
  // fold alike, the second letter must decide their order the same way in both sorts.
  for (uint32_t c = 0; c <= 0xFFFF; ++c)
    for (char16_t next : {u'a', u'B'}) units.push_back(std::u16string{char16_t(c), next});
  // Compared with == so a failure prints the message instead of both vectors.
  EXPECT_TRUE(byKeys(units) == byCompare(units)) << "a unit folds otherwise than QxNaturalCompare folds it";
  // Numbers: leading zeros, runs of zeros, at the start and the end, longer
  // than any integer, against marks and letters on either side of '0'..'9'.
  std::vector<std::u16string> names = {
      u"",      u"0",     u"00",    u"a",     u"a0",    u"a00",   u"a1",     u"a01",      u"a001b",   u"a1b",
      u"a10",   u"a9",    u"a 9",   u"a/9",   u"a:9",   u"a_9",   u"A10b2",  u"a10B10",   u"a10b02",  u"x.txt",
      u"x1.txt", u"x1txt", u"x1_", u"x1 ", u"123456789012345678901234567890", u"123456789012345678901234567891",
      u"99999999999999999999999", u"1e5",  u"\u00c91", u"\u00e92", u"\u03a910", u"\u03c99", u"\u0414", u"\u0434a"};
  // These names cover the cases the comment lists, including digit runs longer than 64 bits that
  // must still compare by value.
  EXPECT_EQ(byKeys(names), byCompare(names));
  // And many random names from an alphabet of those pieces.
  const std::u16string alphabet = u"0019aAbB_ .-\u00c9\u00e9\u03a9\u03c9\u0414\u0434\u0100\u0101\u00ff\u0178";
  // A fixed seed makes every run sort the same 5000 names, each 0 to 8 units long.
  std::mt19937 rng(7);
  std::vector<std::u16string> random;
  for (int i = 0; i < 5000; ++i) {
    std::u16string s(rng() % 9, u' ');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    random.push_back(s);
  }
  EXPECT_TRUE(byKeys(random) == byCompare(random));
}

TEST(CopyRules, UpdateReplacesOnlyNewerOrDifferentSize) {
  CMemoryFileSource same(u"a", {1, 2, 3}), other(u"b", {1, 2, 3}), longer(u"c", {1, 2, 3, 4});
  // Both made within the same 2 seconds: kept; a different size: replaced.
  EXPECT_EQ(QxOverwriteChoice(EOverwriteRule::Update, &same, u"a", &other, u"b"), EOverwriteChoice::Skip);
  EXPECT_EQ(QxOverwriteChoice(EOverwriteRule::Update, &longer, u"c", &other, u"b"), EOverwriteChoice::Replace);
  EXPECT_EQ(QxOverwriteChoice(EOverwriteRule::Never, &longer, u"c", &other, u"b"), EOverwriteChoice::Skip);
  EXPECT_EQ(QxOverwriteChoice(EOverwriteRule::Always, &same, u"a", &other, u"b"), EOverwriteChoice::Replace);
}
