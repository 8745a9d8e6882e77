// The FAT engine against the real tools: volumes made by mkfs.fat and filled
// by mcopy are read back; volumes changed by the engine pass fsck.fat -n and
// read back identically through mtools; the formatter's geometry equals
// mkfs.fat's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>

#include "FatTestSupport.h"
#include "fat/BootSector.h"
#include "fat/Formatter.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

namespace {

// One scratch folder per run, removed with everything in it when the
// program ends (the images in it reach gigabytes).
struct CScratchDir {
  // Holds the created folder's path. It stays empty if mkdtemp fails, and then the destructor
  // removes nothing.
  std::string dir;
  CScratchDir() {
    char tmpl[] = "/tmp/qvf_fat_oracle_XXXXXX";
    // mkdtemp fills in the XXXXXX suffix in place, so tmpl then holds the name of the created
    // folder.
    if (mkdtemp(tmpl)) dir = tmpl;
  }
  ~CScratchDir() {
    // Removes the folder and all its contents through the shell, with the path in single quotes.
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

std::string TempDir() {
  // The function-local static is created on the first call and destroyed at program exit, so every
  // test in the run shares one folder.
  static CScratchDir scratch;
  return scratch.dir;
}

// Runs cmd through the shell with two mtools environment variables set and stderr merged into the
// captured output, which is stored in *out when given. Returns the exit status, or -1 if popen
// fails or the command did not exit normally.
int RunTool(const std::string& cmd, std::string* out = nullptr) {
  const std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps s in single quotes for the shell and turns each embedded quote into '\'', so it's becomes
// 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A host tree: long names, non-ASCII names, 8.3 collisions, a deep chain,
// empty files and files of exactly one cluster.
std::map<std::string, std::string> MakeHostTree(const std::string& root, uint32_t cluster, uint32_t seed) {
  // A fixed seed gives the same tree and the same bytes on every run.
  std::mt19937 rng(seed);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
  };
  std::map<std::string, std::string> files;  // relative path with '/' -> content ("<dir>" for dirs)
  files["readme.txt"] = "hello\n";
  files["README2.TXT"] = bytes(100);
  files["A long file name with spaces.text"] = bytes(3 * cluster + 5);
  files["\xc3\xa9t\xc3\xa9 \xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt"] = bytes(700);
  files["\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.dat"] = bytes(cluster);
  files["empty"] = "";
  files["one cluster.bin"] = bytes(cluster);
  // Twelve long names share a prefix, forcing numbered short-name tails; their sizes run 0, 37, 74
  // and so on up to 407.
  for (int i = 0; i < 12; ++i) files["Report 2024 version " + std::to_string(i) + ".doc"] = bytes(i * 37);
  std::string deep;
  // Builds ten nested directories: "level 0", then "level 0/level 1", and so on.
  for (int i = 0; i < 10; ++i) {
    deep += (deep.empty() ? "" : "/") + std::string("level ") + std::to_string(i);
    files[deep] = "<dir>";
  }
  files[deep + "/bottom file.txt"] = bytes(2 * cluster - 1);
  files["many"] = "<dir>";
  for (int i = 0; i < 40; ++i) files["many/file number " + std::to_string(i) + ".txt"] = bytes(rng() % 3000);
  // std::map sorts a parent's path before its children's, since a prefix sorts first, so each
  // directory exists before anything is written into it.
  for (auto& f : files) {
    const std::string p = root + "/" + f.first;
    if (f.second == "<dir>") {
      mkdir(p.c_str(), 0755);
    } else {
      std::ofstream(p, std::ios::binary) << f.second;
    }
  }
  return files;
}

std::string ToEnginePath(const std::string& rel) {
  // "a/b c" becomes "\\a\\b c", the form SnapshotTree produces.
  std::string out = "\\" + rel;
  for (auto& c : out)
    if (c == '/') c = '\\';
  return out;
}

// mdir's bare recursive listing of a volume: the set of paths.
std::set<std::string> MtoolsPaths(const std::string& image) {
  std::string out;
  // -/ lists recursively and -b gives bare paths, one per line.
  RunTool("mdir -/ -b -i " + Quote(image) + " ::", &out);
  std::set<std::string> paths;
  size_t i = 0;
  while (i < out.size()) {
    size_t j = out.find('\n', i);
    if (j == std::string::npos) j = out.size();
    std::string line = out.substr(i, j - i);
    i = j + 1;
    if (line.rfind("::/", 0) != 0) continue;
    // For example, "::/many/file 1.txt" becomes "\\many\\file 1.txt". The root line "::/" ends up
    // empty and is skipped.
    line = line.substr(2);
    while (!line.empty() && line.back() == '/') line.pop_back();
    if (line.empty()) continue;
    for (auto& c : line)
      if (c == '/') c = '\\';
    paths.insert(line);
  }
  return paths;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& m) {
  std::set<std::string> s;
  for (auto& e : m) s.insert(e.first);
  return s;
}

// type is the FAT width (12, 16 or 32), cluster is the cluster size in bytes, and sizeMb is the
// image size in MiB.
struct MkfsCase {
  int type;
  uint32_t cluster;
  uint32_t sizeMb;
};

class FatOracle : public ::testing::TestWithParam<MkfsCase> {};

TEST_P(FatOracle, ReadsWhatMtoolsWroteAndWritesWhatFsckAccepts) {
  const MkfsCase c = GetParam();
  const std::string tag = std::to_string(c.type) + "_" + std::to_string(c.cluster);
  const std::string image = TempDir() + "/mk" + tag + ".img";
  const std::string src = TempDir() + "/src" + tag;
  mkdir(src.c_str(), 0755);
  // The seed, cluster + type, differs for each case.
  auto host = MakeHostTree(src, c.cluster, c.cluster + c.type);
  std::remove(image.c_str());
  ASSERT_EQ(RunTool("truncate -s " + std::to_string(c.sizeMb) + "M " + Quote(image)), 0);
  // mkfs.fat -s takes sectors per cluster, so 4096-byte clusters give -s 8.
  ASSERT_EQ(RunTool("mkfs.fat -F " + std::to_string(c.type) + " -s " + std::to_string(c.cluster / 512) + " " +
                Quote(image)),
            0);
  std::string out;
  // The shell expands * to the top-level names in src, and mcopy -s copies them recursively into
  // the root.
  ASSERT_EQ(RunTool("cd " + Quote(src) + " && mcopy -s -i " + Quote(image) + " * ::/", &out), 0) << out;

  // 1. The engine lists the same tree as mdir and reads the same bytes.
  auto* dev = new CMemDevice(ReadHostFile(image));
  // fs takes dev; the raw pointer stays usable until fs is destroyed, which is why dev->m_data can
  // be written out after Unmount.
  CFATFileSystem fs(dev);
  ASSERT_TRUE(fs.Mount());
  // fat_type reports 1, 2 or 3 for FAT12, FAT16 and FAT32.
  ASSERT_EQ(fs.Volume()->fat_type(), uint32_t(c.type == 12 ? 1 : c.type == 16 ? 2 : 3));
  std::string error;
  auto tree = SnapshotTree(fs, &error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(Keys(tree), MtoolsPaths(image));
  for (auto& f : host) {
    auto it = tree.find(ToEnginePath(f.first));
    ASSERT_NE(it, tree.end()) << f.first;
    // Directories compare as "<dir>" on both sides, and files compare byte for byte.
    EXPECT_TRUE(it->second == f.second) << f.first;
  }

  // 2. Random work through the engine, checked against a model throughout.
  FatModel model;
  // The model starts from the engine's own listing, so its keys carry the names as stored on the
  // volume.
  model.entries = tree;
  ASSERT_TRUE(RunRandomOps(fs, 99 + c.cluster, 150, &model, &error)) << error;
  fs.Unmount();
  // The bytes are copied out only after Unmount.
  ASSERT_TRUE(WriteHostFile(image, dev->m_data));

  // 3. fsck.fat finds nothing; mtools sees the same names and bytes.
  ASSERT_EQ(RunTool("fsck.fat -n " + Quote(image), &out), 0) << out;
  // Besides a zero exit status, the fsck output must not contain "differences".
  EXPECT_EQ(out.find("differences"), std::string::npos) << out;
  EXPECT_EQ(Keys(model.entries), MtoolsPaths(image));
  const std::string outDir = TempDir() + "/out" + tag;
  RunTool("rm -rf " + Quote(outDir));
  mkdir(outDir.c_str(), 0755);
  ASSERT_EQ(RunTool("mcopy -s -n -i " + Quote(image) + " ::/ " + Quote(outDir), &out), 0) << out;
  for (auto& e : model.entries) {
    if (e.second == "<dir>") continue;
    std::string rel = e.first;
    for (auto& ch : rel)
      if (ch == '\\') ch = '/';
    // Model paths begin with a slash after conversion, so they append directly to outDir.
    std::vector<uint8_t> got = ReadHostFile(outDir + rel);
    EXPECT_TRUE(std::string(got.begin(), got.end()) == e.second) << e.first;
  }
}

// Seven volumes covering all three FAT types, with cluster sizes from 512 bytes to 32 KiB.
INSTANTIATE_TEST_SUITE_P(Volumes, FatOracle,
                         ::testing::Values(MkfsCase{12, 512, 2}, MkfsCase{12, 2048, 8}, MkfsCase{16, 512, 16},
                                           MkfsCase{16, 4096, 64}, MkfsCase{16, 32768, 600},
                                           MkfsCase{32, 512, 64}, MkfsCase{32, 4096, 300}));

// A big folder filled through the directory index (tails of one to four
// digits, freed and taken again, names moved in and out): fsck.fat finds it
// clean and mtools reads every name and byte back.
TEST_P(FatOracle, BigFolderThroughTheIndexReadsBackInMtools) {
  const MkfsCase c = GetParam();
  // This leaves the 2, 8, 16 and 64 MiB cases and skips the 300 and 600 MiB ones.
  if (c.sizeMb > 64) GTEST_SKIP() << "one small and one large cluster size per type suffice";
  const std::string tag = "big" + std::to_string(c.type) + "_" + std::to_string(c.cluster);
  const std::string image = TempDir() + "/" + tag + ".img";
  std::remove(image.c_str());
  ASSERT_EQ(RunTool("truncate -s " + std::to_string(c.sizeMb) + "M " + Quote(image)), 0);
  ASSERT_EQ(RunTool("mkfs.fat -F " + std::to_string(c.type) + " -s " + std::to_string(c.cluster / 512) + " " +
                Quote(image)),
            0);
  auto* dev = new CMemDevice(ReadHostFile(image));
  CFATFileSystem fs(dev);
  ASSERT_TRUE(fs.Mount());
  ASSERT_TRUE(fs.CreateDirectory(u"\\Big folder", nullptr));
  std::map<std::string, std::string> files;  // engine path -> content
  auto name = [](int i) { return "\\Big folder\\Monthly report " + std::to_string(i) + ".txt"; };
  // 300 files for FAT12, 1100 for the other types.
  const int count = c.type == 12 ? 300 : 1100;
  for (int i = 0; i < count; ++i) {
    // Each file gets distinct decimal text; file 3, for example, holds "23757".
    const std::string content = std::to_string(i * 7919);
    ASSERT_TRUE(WriteWhole(fs, Utf8ToUtf16(name(i)), content)) << i;
    files[name(i)] = content;
  }
  // Deletes files 0, 7, 14 and so on, leaving free slots spread through the folder.
  for (int i = 0; i < count; i += 7) {
    ASSERT_TRUE(fs.DeleteFile(Utf8ToUtf16(name(i)).c_str())) << i;
    files.erase(name(i));
  }
  // Moves files 3, 53, 103 and so on to the root, skipping indices already deleted as multiples of
  // 7, such as 203.
  for (int i = 3; i < count; i += 50) {
    if (i % 7 == 0) continue;  // deleted above
    const std::string to = "\\Moved out " + std::to_string(i) + ".txt";
    ASSERT_TRUE(fs.MoveFile(Utf8ToUtf16(name(i)).c_str(), Utf8ToUtf16(to).c_str())) << i << " error " << GetLastError();
    // The content is copied before the source key is erased.
    files[to] = files[name(i)];
    files.erase(name(i));
  }
  // Sixty further names, from count to count + 59, are added after the deletions.
  for (int i = count; i < count + 60; ++i) {
    ASSERT_TRUE(WriteWhole(fs, Utf8ToUtf16(name(i)), "new")) << i;
    files[name(i)] = "new";
  }
  fs.Unmount();
  ASSERT_TRUE(WriteHostFile(image, dev->m_data));

  std::string out;
  ASSERT_EQ(RunTool("fsck.fat -n " + Quote(image), &out), 0) << out;
  EXPECT_EQ(out.find("differences"), std::string::npos) << out;
  // mdir lists the folder itself as well as its files, so the folder is expected too.
  std::set<std::string> expected{"\\Big folder"};
  for (auto& f : files) expected.insert(f.first);
  EXPECT_EQ(MtoolsPaths(image), expected);
  const std::string outDir = TempDir() + "/" + tag + "_out";
  RunTool("rm -rf " + Quote(outDir));
  mkdir(outDir.c_str(), 0755);
  ASSERT_EQ(RunTool("mcopy -s -n -i " + Quote(image) + " ::/ " + Quote(outDir), &out), 0) << out;
  for (auto& f : files) {
    std::string rel = f.first;
    for (auto& ch : rel)
      if (ch == '\\') ch = '/';
    std::vector<uint8_t> got = ReadHostFile(outDir + rel);
    EXPECT_TRUE(std::string(got.begin(), got.end()) == f.second) << f.first;
  }
}

TEST(FatFormatterOracle, GeometryMatchesMkfsAndVolumesAreClean) {
  for (uint32_t mb : {1u, 4u, 5u, 8u, 16u, 32u, 64u, 256u, 300u, 512u, 600u, 2048u, 9000u}) {
    const std::string image = TempDir() + "/geo.img";
    std::remove(image.c_str());
    ASSERT_EQ(RunTool("truncate -s " + std::to_string(mb) + "M " + Quote(image)), 0);
    ASSERT_EQ(RunTool("mkfs.fat " + Quote(image)), 0);
    std::vector<uint8_t> boot(512);
    {
      FILE* f = std::fopen(image.c_str(), "rb");
      ASSERT_TRUE(f);
      ASSERT_EQ(std::fread(boot.data(), 1, 512, f), 512u);
      std::fclose(f);
    }
    FatBootRecord ref;
    ASSERT_TRUE(ParseFatBootSector(boot.data(), &ref)) << mb;
    FatGeometry g;
    // mb << 11 converts MiB to 512-byte sectors (1 MiB is 2048 sectors). Default options are
    // compared against mkfs.fat run without options.
    ASSERT_TRUE(FatChooseGeometry(uint64_t(mb) << 11, FatFormatOptions(), &g)) << mb;
    EXPECT_EQ(g.sectsPerClust, ref.sects_per_clust) << mb;
    EXPECT_EQ(g.reservedSects, ref.reserved_sects) << mb;
    EXPECT_EQ(g.sectsPerFat, ref.sects_per_fat) << mb;
    EXPECT_EQ(g.rootEntries, ref.max_rdir_entries) << mb;
    EXPECT_EQ(g.totalSectors, ref.total_sects) << mb;
    EXPECT_EQ(g.clusterCount, ref.cluster_count) << mb;
  }
  // Formatter volumes of each type: clean, and after random work still clean.
  for (int type : {12, 16, 32}) {
    // 3 MiB for FAT12, 64 MiB for FAT16 and 300 MiB for FAT32.
    const uint64_t size = type == 32 ? (300ull << 20) : type == 16 ? (64ull << 20) : (3ull << 20);
    auto* dev = new CMemDevice(size);
    FatFormatOptions o;
    o.fatType = uint32_t(type);
    o.label = "QVF TEST";
    ASSERT_TRUE(FatFormat(dev, 0, o));
    const std::string image = TempDir() + "/fmt" + std::to_string(type) + ".img";
    ASSERT_TRUE(WriteHostFile(image, dev->m_data));
    std::string out;
    EXPECT_EQ(RunTool("fsck.fat -n " + Quote(image), &out), 0) << out;
    // fs takes dev. The freshly formatted image has already been checked by fsck before any engine
    // work.
    CFATFileSystem fs(dev);
    ASSERT_TRUE(fs.Mount());
    FatModel model;
    std::string error;
    // The volume is fresh, so the model starts empty.
    ASSERT_TRUE(RunRandomOps(fs, 7 + type, 150, &model, &error)) << error;
    fs.Unmount();
    ASSERT_TRUE(WriteHostFile(image, dev->m_data));
    EXPECT_EQ(RunTool("fsck.fat -n " + Quote(image), &out), 0) << out;
    EXPECT_EQ(out.find("differences"), std::string::npos) << out;
    EXPECT_EQ(Keys(model.entries), MtoolsPaths(image)) << type;
    // mlabel -s shows the current label, which must contain the text set in o.label.
    RunTool("mlabel -s -i " + Quote(image) + " ::", &out);
    EXPECT_NE(out.find("QVF TEST"), std::string::npos) << out;
  }
}

}  // namespace
