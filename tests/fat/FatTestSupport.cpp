/*
 * Provides the shared test helpers over CFATFileSystem: host file I/O, formatted in-memory
 * volumes, whole-file reads and writes through the engine, a recursive tree snapshot, a
 * cluster-chain checker and a seeded random workload. SnapshotTree drives Snap, which lists each
 * directory with FindFirstFile/FindNextFile and reads each file with ReadWhole. CheckChains and
 * RunRandomOps both build on that snapshot. RunRandomOps keeps a FatModel of expected paths and
 * contents in step with each engine call. After every step that does not end early, it requires
 * zero open handles and a snapshot equal to the model. Paths are UTF-8 with backslashes, and the
 * root is the empty string.
 */
#include "FatTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fat/FatTable.h"
#include "fat/Formatter.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

// Reads a whole host file in 64 KiB chunks. A file that cannot be opened yields an empty vector,
// the same result as an empty file.
std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Returns true only when every byte was written and fclose also succeeded, since buffered data can
// still fail when it is flushed at close.
bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose is evaluated before ok, so the file is closed even when the write fell short.
  return std::fclose(f) == 0 && ok;
}

// Returns a device the caller owns, or deletes it and returns nullptr if formatting fails. The
// serial is fixed, so two volumes formatted with the same arguments carry the same serial.
CMemDevice* NewFormatted(uint64_t bytes, uint32_t fatType, uint32_t clusterBytes) {
  auto* dev = new CMemDevice(bytes);
  FatFormatOptions o;
  o.fatType = fatType;
  o.clusterBytes = clusterBytes;
  o.haveSerial = true;
  o.serial = 0x12345678;
  if (!FatFormat(dev, 0, o)) {
    delete dev;
    return nullptr;
  }
  return dev;
}

std::string ReadWhole(CFATFileSystem& fs, const std::u16string& path, bool* ok) {
  *ok = false;
  QXHANDLE h = fs.CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) return {};
  std::string out;
  // 70000 is not a multiple of 512, so successive reads start and end inside sectors rather than
  // on their edges.
  std::vector<char> buf(70000);
  DWORD got = 0;
  bool good = true;
  for (;;) {
    // On a failed read, the handle is closed and the bytes read so far are returned with *ok still
    // false.
    if (!fs.ReadFile(h, buf.data(), DWORD(buf.size()), &got)) {
      good = false;
      CQxPreserveLastError keep;
      fs.CloseHandle(h);
      return out;
    }
    // A read that returns zero bytes marks the end of the file.
    if (got == 0) break;
    out.append(buf.data(), got);
  }
  fs.CloseHandle(h);
  *ok = good;
  return out;
}

// CREATE_ALWAYS replaces any existing file, so on success the file holds exactly data. For empty
// data no write is issued, and success depends only on the open and the close.
bool WriteWhole(CFATFileSystem& fs, const std::u16string& path, const std::string& data) {
  QXHANDLE h = fs.CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0);
  if (h == QX_INVALID_HANDLE) return false;
  DWORD n = 0;
  bool ok = data.empty() || (fs.WriteFile(h, data.data(), DWORD(data.size()), &n) && n == data.size());
  // CloseHandle is evaluated before ok, so the handle is closed on every path after a successful
  // open.
  return fs.CloseHandle(h) && ok;
}

// Lists dir and records each entry under dir + "\\" + name. Directories are recorded as "<dir>"
// and recursed into; files are recorded with their full contents. Only the first error is kept in
// *error.
static void Snap(CFATFileSystem& fs, const std::string& dir, std::map<std::string, std::string>* out,
                 std::string* error, int depth) {
  // Depths 0 to 40 are listed, so an entry that leads back to an ancestor cannot recurse forever;
  // deeper levels are silently left out.
  if (depth > 40) return;
  QX_FIND_DATAW fd;
  const std::u16string pattern = Utf8ToUtf16(dir + "\\*");
  QXHANDLE h = fs.FindFirstFile(pattern.c_str(), &fd);
  if (h == QX_INVALID_HANDLE) {
    // A failed listing of the root (empty dir) leaves *error untouched; any other failed listing
    // is reported if no error is recorded yet.
    if (!dir.empty() && error->empty()) *error = "cannot list " + dir;
    return;
  }
  std::vector<std::pair<std::string, bool>> items;
  do {
    std::string name = Utf16ToUtf8(fd.cFileName);
    // Dot entries and entries with attribute bit 0x08 are skipped; bit 0x10 marks a subdirectory.
    if (name == "." || name == ".." || (fd.dwFileAttributes & 0x08)) continue;
    items.emplace_back(name, (fd.dwFileAttributes & 0x10) != 0);
  } while (fs.FindNextFile(h, &fd));
  fs.FindClose(h);
  // Names are gathered and the search handle is closed first, so it is not held open while
  // ReadWhole and the nested listings open their own handles.
  for (auto& it : items) {
    const std::string path = dir + "\\" + it.first;
    if (it.second) {
      (*out)[path] = "<dir>";
      Snap(fs, path, out, error, depth + 1);
    } else {
      bool ok;
      (*out)[path] = ReadWhole(fs, Utf8ToUtf16(path), &ok);
      if (!ok && error->empty()) *error = "cannot read " + path;
    }
  }
}

// The root has the empty path, so top-level entries come out as "\\name" and nested ones as
// "\\a\\b". Any earlier text in *error is cleared.
std::map<std::string, std::string> SnapshotTree(CFATFileSystem& fs, std::string* error) {
  std::map<std::string, std::string> out;
  error->clear();
  Snap(fs, "", &out, error, 0);
  return out;
}

namespace {
// Names chosen to exercise long names, case, non-ASCII text and 8.3 tails.
const char* const kNames[] = {
    "readme.txt", "README2.TXT", "My Document.text", "My Documents.text", "My Docs.text",
    "Report 2024 final version.doc", "Report 2024 draft version.doc", "a", "B.c", "x+y=z.txt",
    "\xc3\xa9t\xc3\xa9.txt", "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.bin", "\xe6\x97\xa5\xe6\x9c\xac.dat",
    "thirteen_char", "fourteen_chars", "data.tar.gz", "UPPER LOWER mix.Bin", "z"};

// Only A–Z are folded. Bytes of multi-byte UTF-8 characters are all 0x80 or above and pass through
// unchanged.
std::string Lower(const std::string& s) {
  std::string out = s;
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
  return out;
}

// Model lookups are case-insensitive for ASCII (the pool's non-ASCII names
// never differ only by case).
std::map<std::string, std::string>::iterator Find(FatModel* m, const std::string& path) {
  // Scans every entry and compares folded keys, returning the first match, so "\\README.TXT" finds
  // a stored "\\readme.txt".
  const std::string key = Lower(path);
  for (auto it = m->entries.begin(); it != m->entries.end(); ++it)
    if (Lower(it->first) == key) return it;
  return m->entries.end();
}
}  // namespace

// Every object's chain: sound, ending in end-of-chain, no cluster used twice,
// the free count equal to a fresh count.
std::string CheckChains(CFATFileSystem& fs) {
  std::string error;
  auto tree = SnapshotTree(fs, &error);
  CFATTable fat(*fs.Volume());
  // Maps each visited cluster to the path that claimed it first, so a second claim names both
  // paths.
  std::map<uint32_t, std::string> owner;
  for (auto& e : tree) {
    int index;
    const bool dir = e.second == "<dir>";
    if (fs.OpenPath(e.first, dir ? uint32_t(FAT_O_DIRECTORY) : 0u, 0, 0, &index) < 0) return "cannot open " + e.first;
    // Builds the first cluster from the open handle's directory entry: the high 16 bits come from
    // byte 20 and the low 16 bits from byte 26. A result of zero means the object owns no
    // clusters, and the walk below is skipped.
    uint32_t c = (uint32_t(LoadLE16(fs.HandleAt(index)->m_aEntry + 20)) << 16) | LoadLE16(fs.HandleAt(index)->m_aEntry + 26);
    // Released before walking, so no handle stays open once the check ends.
    fs.Release(index);
    uint32_t n = 0;
    while (c != 0 && c != CFATTable::kEnd) {
      if (owner.count(c)) return "cluster " + std::to_string(c) + " of " + e.first + " also in " + owner[c];
      owner[c] = e.first;
      uint32_t next;
      // A failed Next ends the whole check, naming the object and the cluster where its chain
      // broke.
      if (fat.Next(c, &next) < 0) return "broken chain in " + e.first + " at " + std::to_string(c);
      c = next;
      // A backstop only: a chain that revisits one of its own clusters is already reported above,
      // by the owner test.
      if (++n > 1000000) return "loop";
    }
  }
  // The free count from a fresh FAT scan must equal the volume's stored m_nFreeClusters.
  uint32_t free;
  fat.CountFree(&free);
  if (free != fs.Volume()->m_nFreeClusters)
    return "free count " + std::to_string(fs.Volume()->m_nFreeClusters) + " but " + std::to_string(free) + " free";
  return {};
}

// Runs steps random operations drawn from seed, applying each one to fs and, when it succeeds, to
// model. Returns false with a message in *error at the first unexpected result or mismatch.
bool RunRandomOps(CFATFileSystem& fs, uint32_t seed, int steps, FatModel* model, std::string* error) {
  std::mt19937 rng(seed);
  // Takes mt19937 output modulo n. Each caller guarantees n is non-zero, either by returning early
  // on an empty list or by using a fixed size.
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  auto dirs = [&]() {
    // The root, as the empty string, is always first, so the list is never empty and index 0 is
    // the root.
    std::vector<std::string> out{""};
    for (auto& e : model->entries)
      if (e.second == "<dir>") out.push_back(e.first);
    return out;
  };
  auto files = [&]() {
    std::vector<std::string> out;
    for (auto& e : model->entries)
      if (e.second != "<dir>") out.push_back(e.first);
    return out;
  };
  const uint32_t cluster = fs.Volume()->ClusterBytes();
  for (int step = 0; step < steps; ++step) {
    // Ranges choose the operation: 0–24 create, 25–44 write, 45–54 truncate, 55–66 move, 67–76
    // delete, 77–89 mkdir, 90–99 rmdir.
    const int op = int(pick(100));
    std::string what;
    if (op < 25) {  // create or overwrite a file with data
      auto ds = dirs();
      const std::string path = ds[pick(ds.size())] + "\\" + kNames[pick(sizeof kNames / sizeof *kNames)];
      auto it = Find(model, path);
      // A name already used by a directory is left alone, and the step is skipped.
      if (it != model->entries.end() && it->second == "<dir>") continue;
      // The sizes straddle a cluster boundary. With 512-byte clusters they are 0, 1, 511, 512,
      // 513, 1553 and 20000.
      const size_t sizes[] = {0, 1, cluster - 1, cluster, cluster + 1, 3 * cluster + 17, 20000};
      std::string data(sizes[pick(7)], '\0');
      for (auto& c : data) c = char(rng());
      what = "create " + path;
      if (!WriteWhole(fs, Utf8ToUtf16(path), data)) {
        // A full disk skips the step with the model unchanged. The continue also skips the
        // per-step checks at the end of the loop.
        if (GetLastError() == ERROR_DISK_FULL) continue;
        *error = what + " failed, error " + std::to_string(GetLastError());
        return false;
      }
      // An existing entry keeps its stored key even when path differs from it in case; only the
      // content changes.
      if (it != model->entries.end()) it->second = data;
      else model->entries[path] = data;
    } else if (op < 45) {  // write at an offset, possibly past the end
      auto fl = files();
      if (fl.empty()) continue;
      const std::string path = fl[pick(fl.size())];
      std::string& content = model->entries[path];
      // pos runs up to two clusters past the current end, so a write can leave a gap.
      const size_t pos = pick(content.size() + 2 * cluster + 1);
      std::string data(1 + pick(3 * cluster), '\0');
      for (auto& c : data) c = char(rng());
      what = "write " + path;
      QXHANDLE h = fs.CreateFile(Utf8ToUtf16(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 pick(2) ? FILE_FLAG_RANDOM_ACCESS : 0);
      if (h == QX_INVALID_HANDLE) {
        *error = what + " open failed " + std::to_string(GetLastError());
        return false;
      }
      fs.SetFilePointer(h, LONG(pos), nullptr, FILE_BEGIN);
      DWORD n;
      bool ok = fs.WriteFile(h, data.data(), DWORD(data.size()), &n);
      fs.CloseHandle(h);
      if (!ok) {
        if (GetLastError() == ERROR_DISK_FULL) {
          // Part of the data may stand; take the file's bytes as they are.
          bool rd;
          // After a full disk, the model takes the file's actual bytes, read back through the
          // engine.
          content = ReadWhole(fs, Utf8ToUtf16(path), &rd);
          continue;
        }
        *error = what + " failed " + std::to_string(GetLastError());
        return false;
      }
      // Mirrors the write in the model. With content "abc", pos 5 and data "XY", the content
      // becomes "abc\0\0XY": the gap between the old end and pos is filled with zeros.
      if (content.size() < pos) content.resize(pos, '\0');
      if (content.size() < pos + data.size()) content.resize(pos + data.size());
      content.replace(pos, data.size(), data);
    } else if (op < 55) {  // truncate
      auto fl = files();
      if (fl.empty()) continue;
      const std::string path = fl[pick(fl.size())];
      std::string& content = model->entries[path];
      // to can reach one cluster past the end, so a truncate may also extend the file; the model
      // pads the new bytes with zeros.
      const size_t to = pick(content.size() + cluster + 1);
      what = "truncate " + path;
      QXHANDLE h = fs.CreateFile(Utf8ToUtf16(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0);
      bool ok = h != QX_INVALID_HANDLE;
      if (ok) {
        fs.SetFilePointer(h, LONG(to), nullptr, FILE_BEGIN);
        ok = fs.SetEndOfFile(h);
        fs.CloseHandle(h);
      }
      if (!ok) {
        if (GetLastError() == ERROR_DISK_FULL) continue;
        *error = what + " failed " + std::to_string(GetLastError());
        return false;
      }
      content.resize(to, '\0');
    } else if (op < 67) {  // rename or move
      std::vector<std::string> all;
      for (auto& e : model->entries) all.push_back(e.first);
      if (all.empty()) continue;
      const std::string from = all[pick(all.size())];
      auto ds = dirs();
      const std::string toDir = ds[pick(ds.size())];
      const std::string to = toDir + "\\" + kNames[pick(sizeof kNames / sizeof *kNames)];
      const bool isDir = model->entries[from] == "<dir>";
      // A directory may not move onto itself or into any of its descendants. The prefix test
      // appends "\\" so that "\\a" does not match "\\ab", and both sides are case-folded.
      const bool intoSelf = isDir && (Lower(toDir) == Lower(from) || Lower(toDir).rfind(Lower(from) + "\\", 0) == 0);
      // A target that differs from the source only in case is not treated as existing, so a
      // case-only rename is expected to succeed.
      const bool exists = Find(model, to) != model->entries.end() && Lower(to) != Lower(from);
      what = "move " + from + " -> " + to;
      bool ok = fs.MoveFile(Utf8ToUtf16(from).c_str(), Utf8ToUtf16(to).c_str());
      // When the move must fail, success is an error, and a failure with any code is accepted.
      if (intoSelf || exists) {
        if (ok) {
          *error = what + " should have failed";
          return false;
        }
        continue;
      }
      if (!ok) {
        // Error 1006 is tolerated as a skipped step, just like a full disk.
        if (GetLastError() == ERROR_DISK_FULL || GetLastError() == 1006) continue;
        *error = what + " failed " + std::to_string(GetLastError());
        return false;
      }
      std::map<std::string, std::string> moved;
      // Every entry equal to from, or under from + "\\", is rekeyed: moving "\\a" to "\\b\\c"
      // turns "\\a\\x" into "\\b\\c\\x". The entries are collected in moved and inserted after the
      // loop, so nothing is added to the map while it is being erased from.
      for (auto it = model->entries.begin(); it != model->entries.end();) {
        if (it->first == from || it->first.rfind(from + "\\", 0) == 0) {
          moved[to + it->first.substr(from.size())] = it->second;
          it = model->entries.erase(it);
        } else {
          ++it;
        }
      }
      model->entries.insert(moved.begin(), moved.end());
    } else if (op < 77) {  // delete a file
      auto fl = files();
      if (fl.empty()) continue;
      const std::string path = fl[pick(fl.size())];
      what = "delete " + path;
      // Deleting a file the model holds must always succeed; even a full disk counts as a failure
      // here.
      if (!fs.DeleteFile(Utf8ToUtf16(path).c_str())) {
        *error = what + " failed " + std::to_string(GetLastError());
        return false;
      }
      model->entries.erase(path);
    } else if (op < 90) {  // make a directory
      auto ds = dirs();
      const std::string parent = ds[pick(ds.size())];
      // Parents with more than six backslashes are skipped, which keeps the tree at most seven
      // levels deep.
      if (std::count(parent.begin(), parent.end(), '\\') > 6) continue;
      const std::string path = parent + "\\" + kNames[pick(sizeof kNames / sizeof *kNames)];
      const bool exists = Find(model, path) != model->entries.end();
      what = "mkdir " + path;
      bool ok = fs.CreateDirectory(Utf8ToUtf16(path).c_str(), nullptr);
      if (exists) {
        // Creating an existing name, whether file or directory and matched ignoring case, must
        // fail with ERROR_FILE_EXISTS.
        if (ok || GetLastError() != ERROR_FILE_EXISTS) {
          *error = what + " on an existing name gave " + std::to_string(GetLastError());
          return false;
        }
        continue;
      }
      if (!ok) {
        if (GetLastError() == ERROR_DISK_FULL) continue;
        *error = what + " failed " + std::to_string(GetLastError());
        return false;
      }
      model->entries[path] = "<dir>";
    } else {  // remove a directory
      auto ds = dirs();
      if (ds.size() < 2) continue;
      // 1 + pick(size - 1) never picks index 0, the root.
      const std::string path = ds[1 + pick(ds.size() - 1)];
      bool empty = true;
      for (auto& e : model->entries)
        if (e.first.rfind(path + "\\", 0) == 0) empty = false;
      what = "rmdir " + path;
      bool ok = fs.RemoveDirectory(Utf8ToUtf16(path).c_str());
      // The engine must succeed exactly when the model says the directory is empty, and a refusal
      // must report ERROR_DIR_NOT_EMPTY.
      if (ok != empty || (!ok && GetLastError() != ERROR_DIR_NOT_EMPTY)) {
        *error = what + (ok ? " removed a non-empty directory" : " failed " + std::to_string(GetLastError()));
        return false;
      }
      if (ok) model->entries.erase(path);
    }
    // Every operation above closes its handles, so any handle still open after a step fails the
    // run.
    if (fs.OpenHandleCount() != 0) {
      *error = "after " + what + ": " + std::to_string(fs.OpenHandleCount()) + " handles left open";
      return false;
    }
    // Setting QVF_FAT_TRACE prints each step to stderr and runs a full chain check after it.
    if (std::getenv("QVF_FAT_TRACE")) {
      std::fprintf(stderr, "step %d: %s\n", step, what.c_str());
      std::string c = CheckChains(fs);
      if (!c.empty()) {
        *error = "after " + what + ": " + c;
        return false;
      }
    }
    // Check the tree after every step.
    std::string snapError;
    auto tree = SnapshotTree(fs, &snapError);
    if (!snapError.empty()) {
      *error = "after " + what + ": " + snapError;
      return false;
    }
    // On a mismatch, lists every path that is missing or has different content, once from each
    // side.
    if (tree != model->entries) {
      *error = "after " + what + ": tree differs from the model";
      for (auto& e : tree)
        if (!model->entries.count(e.first) || model->entries[e.first] != e.second) *error += "\n  engine: " + e.first;
      for (auto& e : model->entries)
        if (!tree.count(e.first) || tree[e.first] != e.second) *error += "\n  model:  " + e.first;
      return false;
    }
  }
  return true;
}
