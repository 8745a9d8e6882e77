// The explorer window's folder load and sorts over a real medium, without a
// window: the list view is an owner-data view that asks the folder model for
// the rows it paints, so what the user waits for when a big folder opens is
// the model's read (the engine's enumeration and one model entry per name)
// and, on a column click, its sort. For each folder given: the engine's
// enumeration alone, the model's load, and a sort by each column; best of
// ROUNDS, in ms and per entry; then the per-entry ratio of the last folder
// to the first.
//
// Usage: folder_load_bench MEDIUM PASSWORDFILE FOLDER [FOLDER...] ROUNDS
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Utf.h"
#include "tools/Commands.h"
#include "tools/MediumAccess.h"
#include "ui/FolderModel.h"
#include "volume/Volume.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// As the window's namer: one shell look-up per extension, then a cache.
std::u16string CachedTypeName(const std::u16string& name, bool folder) {
  static std::map<std::u16string, std::u16string> cache;
  std::u16string ext;
  if (!folder) {
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) ext = name.substr(dot);
  }
  auto it = cache.find(ext);
  if (it != cache.end()) return it->second;
  return cache[ext] = folder ? u"File folder" : ext + u" File";
}

size_t EnumerateOnly(IFilesystem* fs, const std::u16string& folder) {
  QX_FIND_DATAW data;
  size_t n = 0;
  QXHANDLE h = fs->FindFirstFile((folder + u"\\*").c_str(), &data);
  if (h == QX_INVALID_HANDLE) return 0;
  do ++n;
  while (fs->FindNextFile(h, &data));
  fs->FindClose(h);
  return n;
}

struct Figures {
  size_t rows = 0;
  double enumerate = 1e30, load = 1e30, sort[4] = {1e30, 1e30, 1e30, 1e30};
};

bool Measure(IFilesystem* fs, const std::u16string& folder, int rounds, Figures* f) {
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    EnumerateOnly(fs, folder);
    auto t1 = Clock::now();
    f->enumerate = std::min(f->enumerate, Ms(t0, t1));

    CFolderModel model;
    model.SetTypeNamer(&CachedTypeName);
    TDirectory* dir = &model.Root();
    for (const auto& part : CFolderModel::SplitPath(folder)) {
      if (!model.ReadFolder(fs, dir)) return false;
      dir = dir->FindSubdir(part);
      if (!dir) return false;
    }
    t0 = Clock::now();
    if (!model.ReadFolder(fs, dir)) return false;
    t1 = Clock::now();
    f->load = std::min(f->load, Ms(t0, t1));
    f->rows = dir->RowCount();
    for (int column = 0; column < 4; ++column) {
      t0 = Clock::now();
      CFolderModel::ClickColumn(dir, column);
      t1 = Clock::now();
      f->sort[column] = std::min(f->sort[column], Ms(t0, t1));
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: folder_load_bench MEDIUM PASSWORDFILE FOLDER [FOLDER...] ROUNDS\n");
    return 2;
  }
  SPasswordOptions pwd;
  pwd.file = argv[2];
  if (!QvfSetupPasswords(pwd)) return 1;
  std::unique_ptr<CVolume> vol;
  if (QvfOpenVolume(argv[1], EAccess::Read, &vol) != 0) return 1;
  const int rounds = std::max(1, std::atoi(argv[argc - 1]));
  std::vector<Figures> all;
  for (int i = 3; i < argc - 1; ++i) {
    Figures f;
    std::u16string folder = Utf8ToUtf16(argv[i]);
    std::replace(folder.begin(), folder.end(), u'/', u'\\');
    if (!Measure(vol->FileSystem(), folder, rounds, &f)) {
      std::fprintf(stderr, "%s: cannot read the folder\n", argv[i]);
      return 1;
    }
    std::printf("%-10s %6zu rows: enumerate %8.2f ms, load %8.2f ms (%.2f us a row); "
                "sort name %.2f, type %.2f, size %.2f, modified %.2f ms\n",
                argv[i], f.rows, f.enumerate, f.load, f.load * 1000 / double(f.rows), f.sort[0], f.sort[1], f.sort[2],
                f.sort[3]);
    all.push_back(f);
  }
  if (all.size() >= 2) {
    const Figures& a = all.front();
    const Figures& b = all.back();
    auto per = [](double ms, size_t rows) { return ms / double(rows); };
    std::printf("per row, %zu against %zu rows: load %.2f, sort by name %.2f (goal: at most 1.50 and %.2f)\n",
                b.rows, a.rows, per(b.load, b.rows) / per(a.load, a.rows),
                per(b.sort[0], b.rows) / per(a.sort[0], a.rows),
                std::log2(double(b.rows)) / std::log2(double(a.rows)));
  }
  vol->Close();
  return 0;
}
