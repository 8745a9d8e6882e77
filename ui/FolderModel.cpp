/*
 * Keeps an in-memory tree of the folders and files of a file system, filled by enumerating an
 * IFilesystem, and sorts, searches and formats its rows for the tree and list views. Each
 * TDirectory owns its folder rows and file rows; row indices give folders before files, and each
 * child folder points to its parent, from which PathOf builds paths. ReadFolder and AddEntry merge
 * enumerated entries into a folder by case-folded name, and the folder's own sort column and
 * direction then order each group, while AddEntryInPlace moves only the touched row. m_pCurrent
 * points into the tree, and RemoveEntry and Reset keep it on a live folder.
 */
#include "ui/FolderModel.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "media/AuditLogName.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "ui/UiServices.h"

namespace {

// Folds ASCII, Latin-1 (except 0xD7), basic Greek (except 0x3A2) and Cyrillic capitals to small
// letters; every other unit is returned as it is, so comparisons are by unit, not by locale.
char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
  if (c < 0xC0) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return char16_t(c + 32);            // Latin-1
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return char16_t(c + 32);              // Greek
  if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);                            // Cyrillic
  // 0x400 to 0x40F map 80 up, to 0x450 to 0x45F.
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  return c;
}

int CompareU64(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Column 1 is type, 2 is size, 3 is write time; any other value sorts by name.
int CompareEntries(const TFATEntry& a, const TFATEntry& b, int column) {
  switch (column) {
    case 1: return CFolderModel::CompareNoCase(a.m_strType, b.m_strType);
    case 2: return CompareU64(a.m_nSize, b.m_nSize);
    case 3: return CompareU64(FileTimeToU64(a.m_ftWrite), FileTimeToU64(b.m_ftWrite));
    default: return CFolderModel::CompareNoCase(a.m_strName, b.m_strName);
  }
}

// Stable (equal keys keep their order, as passes of adjacent swaps would),
// in n log n, by keys made once per row (keys[i] is row i's) rather than at
// every comparison.
template <class T, class K>
void SortByKeys(std::vector<std::unique_ptr<T>>& v, int direction, const std::vector<K>& keys) {
  // An index permutation is sorted rather than the pointers, so keys[i] stays tied to row i; the
  // rows are then moved into the new order in one pass.
  std::vector<uint32_t> order(v.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    // Descending swaps the arguments instead of negating the result, so rows with equal keys keep
    // their order in both directions.
    return direction > 0 ? keys[a] < keys[b] : keys[b] < keys[a];
  });
  std::vector<std::unique_ptr<T>> sorted;
  sorted.reserve(v.size());
  for (uint32_t i : order) sorted.push_back(std::move(v[i]));
  v.swap(sorted);
}

// A name or type as it sorts: its folded units, kept side by side with the
// other rows' in one buffer (no allocation per row, and comparisons read
// memory in one place), compared as plain units, which is the order of
// CompareNoCase.
struct SFoldedText {
  const char16_t* text;
  uint32_t size;
  bool operator<(const SFoldedText& o) const {
    const int c = std::char_traits<char16_t>::compare(text, o.text, std::min(size, o.size));
    // On a common prefix the shorter text sorts first: "ab" before "abc".
    return c != 0 ? c < 0 : size < o.size;
  }
};

template <class T>
void SortByText(std::vector<std::unique_ptr<T>>& v, int direction, std::u16string TFATEntry::*field) {
  size_t total = 0;
  for (const auto& p : v) total += ((*p).*field).size();
  std::vector<char16_t> folded;
  folded.reserve(total);
  for (const auto& p : v)
    for (char16_t c : (*p).*field) folded.push_back(FoldCase(c));
  // The pointers into folded are taken only after the buffer is complete, so no later push_back
  // can move what they point at.
  std::vector<SFoldedText> keys;
  keys.reserve(v.size());
  size_t at = 0;
  for (const auto& p : v) {
    const uint32_t n = uint32_t(((*p).*field).size());
    // Row i's key starts where the units of rows 0 to i-1 end.
    keys.push_back({folded.data() + at, n});
    at += n;
  }
  SortByKeys(v, direction, keys);
}

template <class T, class Number>
void SortByNumber(std::vector<std::unique_ptr<T>>& v, int direction, Number number) {
  std::vector<uint64_t> keys;
  keys.reserve(v.size());
  for (const auto& p : v) keys.push_back(number(*p));
  SortByKeys(v, direction, keys);
}

template <class T>
void SortArray(std::vector<std::unique_ptr<T>>& v, int column, int direction) {
  // Direction 0 leaves the rows in the order they were added.
  if (direction == 0 || v.size() < 2) return;
  switch (column) {
    case 1: SortByText(v, direction, &TFATEntry::m_strType); break;
    case 2: SortByNumber(v, direction, [](const TFATEntry& e) { return e.m_nSize; }); break;
    case 3: SortByNumber(v, direction, [](const TFATEntry& e) { return FileTimeToU64(e.m_ftWrite); }); break;
    default: SortByText(v, direction, &TFATEntry::m_strName); break;
  }
}

// Name keys of ReadFolder's index.
std::u16string Folded(const std::u16string& s) {
  std::u16string out(s);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

// Moves row 'from' of a folder group sorted but for that row to where a
// stable sort would put it: after the rows that sort before it, before
// those that sort after it, and among rows of an equal key where it was.
template <class T>
void PlaceRow(std::vector<std::unique_ptr<T>>& v, size_t from, int column, int direction) {
  if (direction == 0 || from >= v.size()) return;
  std::unique_ptr<T> row = std::move(v[from]);
  v.erase(v.begin() + std::ptrdiff_t(from));
  auto before = [&](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
    int c = CompareEntries(*a, *b, column);
    return direction > 0 ? c < 0 : c > 0;
  };
  auto lo = std::lower_bound(v.begin(), v.end(), row, before);
  auto hi = std::upper_bound(lo, v.end(), row, before);
  auto at = v.begin() + std::ptrdiff_t(std::min(from, v.size()));
  // The insertion point is the row's old index clamped into the run of equal keys. Example,
  // ascending by name: [a, x, c, e] with from 1 leaves [a, c, e], lo and hi are both 3, so x goes
  // to the end.
  at = std::min(std::max(at, lo), hi);
  v.insert(at, std::move(row));
}

std::u16string FromFind(const char16_t* s, size_t cap) {
  size_t n = 0;
  while (n < cap && s[n]) ++n;
  return std::u16string(s, n);
}

}  // namespace

// Row indices run over folders first, then files: with 3 folders, row 4 is file 1, and past the
// end gives null.
TFATEntry* TDirectory::Row(size_t i, bool* isFolder) const {
  if (i < m_subdirs.size()) {
    if (isFolder) *isFolder = true;
    return m_subdirs[i].get();
  }
  i -= m_subdirs.size();
  if (i < m_files.size()) {
    if (isFolder) *isFolder = false;
    return m_files[i].get();
  }
  return nullptr;
}

TDirectory* TDirectory::FindSubdir(const std::u16string& name) const {
  for (auto& d : m_subdirs)
    if (CFolderModel::EqualNoCase(d->m_strName, name)) return d.get();
  return nullptr;
}

void TDirectory::Clear() {
  m_subdirs.clear();
  m_files.clear();
  m_bLoaded = m_bExpanded = false;
  m_nHasSubfolders = -1;
}

CFolderModel::CFolderModel() {
  m_root.m_strName = UiText(u"$IDS_TREE_ROOT");
  m_root.m_dwAttributes = FILE_ATTRIBUTE_DIRECTORY;
  m_pCurrent = &m_root;
}

int CFolderModel::CompareNoCase(const std::u16string& a, const std::u16string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool CFolderModel::EqualNoCase(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

std::u16string CFolderModel::PathOf(const TDirectory* dir) {
  std::vector<const TDirectory*> chain;
  // The root is the node without a parent and adds no part: the root gives "\", and a folder B
  // inside A gives "\A\B".
  for (const TDirectory* d = dir; d && d->m_pParent; d = d->m_pParent) chain.push_back(d);
  if (chain.empty()) return u"\\";
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += u"\\" + (*it)->m_strName;
  return path;
}

std::u16string CFolderModel::ChildPath(const TDirectory* dir, const std::u16string& name) {
  std::u16string p = PathOf(dir);
  // Only the root's path ends in a separator, so its children become "\name" rather than "\\name".
  if (p.back() != u'\\') p += u'\\';
  return p + name;
}

std::vector<std::u16string> CFolderModel::SplitPath(const std::u16string& path) {
  std::vector<std::u16string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == std::u16string::npos) j = path.size();
    // Empty parts from doubled, leading or trailing separators are skipped: "\A\\B\" gives A and
    // B.
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::u16string CFolderModel::TypeText(const std::u16string& name, bool folder) const {
  std::u16string t;
  // An empty answer from the namer, or no namer at all, falls back to the generic folder or file
  // text.
  if (m_typeNamer) t = m_typeNamer(name, folder);
  if (t.empty()) t = UiText(folder ? u"$IDS_FOLDER" : u"$IDS_FILE");
  return t;
}

// The rows of one folder by folded name, for a read that merges a whole
// listing: one look-up per found name instead of a walk of the folder.
struct CFolderModel::SNameIndex {
  std::unordered_map<std::u16string, TDirectory*> subdirs;
  std::unordered_map<std::u16string, TFATEntry*> files;
  explicit SNameIndex(const TDirectory& dir) {
    subdirs.reserve(dir.m_subdirs.size());
    files.reserve(dir.m_files.size());
    // emplace keeps the first of two names that fold alike.
    for (const auto& d : dir.m_subdirs) subdirs.emplace(Folded(d->m_strName), d.get());
    for (const auto& f : dir.m_files) files.emplace(Folded(f->m_strName), f.get());
  }
};

TDirectory* CFolderModel::AddEntry(TDirectory* dir, const QX_FIND_DATAW& data, bool toLocalTime) {
  return AddFound(dir, data, toLocalTime, nullptr, nullptr);
}

TDirectory* CFolderModel::AddEntryInPlace(TDirectory* dir, const QX_FIND_DATAW& data, bool toLocalTime) {
  TFATEntry* row = nullptr;
  TDirectory* sub = AddFound(dir, data, toLocalTime, nullptr, &row);
  // No row is returned when the name was skipped (empty, ".", "..", or the audit log).
  if (!row) return sub;
  if (sub) {
    // The row is found by pointer, whether AddFound appended it or updated an existing one whose
    // size or time may now sort elsewhere, and is then moved within its own group.
    for (size_t i = 0; i < dir->m_subdirs.size(); ++i)
      if (dir->m_subdirs[i].get() == row) {
        PlaceRow(dir->m_subdirs, i, dir->m_nSortColumn, dir->m_nSortDirection);
        break;
      }
  } else {
    for (size_t i = 0; i < dir->m_files.size(); ++i)
      if (dir->m_files[i].get() == row) {
        PlaceRow(dir->m_files, i, dir->m_nSortColumn, dir->m_nSortDirection);
        break;
      }
  }
  return sub;
}

TDirectory* CFolderModel::AddFound(TDirectory* dir, const QX_FIND_DATAW& data, bool toLocalTime, SNameIndex* index,
                                   TFATEntry** row) {
  if (row) *row = nullptr;
  std::u16string name = FromFind(data.cFileName, 260);
  // The enumeration's own entries and empty names add nothing.
  if (name.empty() || name == u"." || name == u"..") return nullptr;
  FILETIME write = data.ftLastWriteTime;
  if (toLocalTime) {
    FILETIME local;
    // If the conversion fails, the time stays as enumerated.
    if (QxFileTimeToLocal(write, &local)) write = local;
  }
  uint64_t size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // The folded key is needed only for index look-ups and inserts.
  std::u16string key = index ? Folded(name) : std::u16string();
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    TDirectory* known = nullptr;
    if (index) {
      auto it = index->subdirs.find(key);
      if (it != index->subdirs.end()) known = it->second;
    } else {
      known = dir->FindSubdir(name);
    }
    // A known folder only takes the new write time; its children, attributes and tree state stay
    // as they were.
    if (known) {
      known->m_ftWrite = write;
      if (row) *row = known;
      return known;
    }
    auto d = std::make_unique<TDirectory>();
    d->m_strName = name;
    d->m_strType = TypeText(name, true);
    d->m_ftWrite = write;
    d->m_dwAttributes = data.dwFileAttributes;
    d->m_pParent = dir;
    TDirectory* added = d.get();
    dir->m_subdirs.push_back(std::move(d));
    // The new name joins the index, so a repeated name later in the same listing merges with it.
    if (index) index->subdirs.emplace(std::move(key), added);
    if (row) *row = added;
    return added;
  }
  if (QxIsAuditLogName(name.c_str())) return nullptr;  // the audit log is never shown
  TFATEntry* known = nullptr;
  if (index) {
    auto it = index->files.find(key);
    if (it != index->files.end()) known = it->second;
  } else {
    for (auto& f : dir->m_files)
      if (EqualNoCase(f->m_strName, name)) {
        known = f.get();
        break;
      }
  }
  if (known) {
    known->m_ftWrite = write;
    known->m_nSize = size;
    known->m_dwAttributes = data.dwFileAttributes;
    if (row) *row = known;
    // File rows return null even when row is set; AddEntryInPlace tells files from folders by this
    // null.
    return nullptr;
  }
  auto f = std::make_unique<TFATEntry>();
  f->m_strName = name;
  f->m_strType = TypeText(name, false);
  f->m_ftWrite = write;
  f->m_nSize = size;
  f->m_dwAttributes = data.dwFileAttributes;
  if (index) index->files.emplace(std::move(key), f.get());
  if (row) *row = f.get();
  dir->m_files.push_back(std::move(f));
  return nullptr;
}

bool CFolderModel::ReadFolder(IFilesystem* fs, TDirectory* dir) {
  if (!fs) return false;
  std::u16string pattern = ChildPath(dir, u"*");
  const int32_t type = fs->GetType();
  // Times are converted to local time only for the two host types.
  const bool toLocal = type == FS_TYPE_HOST || type == FS_TYPE_HOST_ENCRYPTED;
  QX_FIND_DATAW data;
  QXHANDLE h = fs->FindFirstFile(pattern.c_str(), &data);
  if (h == QX_INVALID_HANDLE) {
    // An empty folder is a valid listing.
    if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_NO_MORE_FILES) return false;
  } else {
    // Everything the enumeration gives is kept as it comes: no name is
    // looked up again on the file system.
    SNameIndex index(*dir);
    do {
      AddFound(dir, data, toLocal, &index, nullptr);
    } while (fs->FindNextFile(h, &data));
    fs->FindClose(h);
  }
  dir->m_bLoaded = true;
  // Appended rows are put into the folder's current sort order.
  Sort(dir);
  return true;
}

bool CFolderModel::HasSubfolders(IFilesystem* fs, const std::u16string& path) {
  if (!fs) return false;
  std::u16string pattern = path;
  // A separator is added unless one is there, so "X" and "X\" both list "X\*".
  if (pattern.empty() || pattern.back() != u'\\') pattern += u'\\';
  pattern += u'*';
  QX_FIND_DATAW data;
  QXHANDLE h = fs->FindFirstFile(pattern.c_str(), &data);
  if (h == QX_INVALID_HANDLE) return false;
  bool found = false;
  do {
    std::u16string name = FromFind(data.cFileName, 260);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != u"." && name != u"..") found = true;
  } while (!found && fs->FindNextFile(h, &data));
  fs->FindClose(h);
  return found;
}

bool CFolderModel::RemoveEntry(TDirectory* dir, const std::u16string& name) {
  for (auto it = dir->m_subdirs.begin(); it != dir->m_subdirs.end(); ++it) {
    if (EqualNoCase((*it)->m_strName, name)) {
      if (m_pCurrent) {
        // If the current folder is the removed one or lies below it, current moves to dir, since
        // erasing frees that whole subtree.
        for (TDirectory* d = m_pCurrent; d; d = d->m_pParent)
          if (d == it->get()) m_pCurrent = dir;
      }
      dir->m_subdirs.erase(it);
      return true;
    }
  }
  // Files are searched only when no folder had the name.
  for (auto it = dir->m_files.begin(); it != dir->m_files.end(); ++it) {
    if (EqualNoCase((*it)->m_strName, name)) {
      dir->m_files.erase(it);
      return true;
    }
  }
  return false;
}

void CFolderModel::Reset() {
  m_root.Clear();
  m_root.m_strName = UiText(u"$IDS_TREE_ROOT");
  // The tree item handle is cleared along with the rows.
  m_root.m_hItem = nullptr;
  m_pCurrent = &m_root;
}

void CFolderModel::Sort(TDirectory* dir) {
  SortArray(dir->m_subdirs, dir->m_nSortColumn, dir->m_nSortDirection);
  SortArray(dir->m_files, dir->m_nSortColumn, dir->m_nSortDirection);
}

void CFolderModel::ClickColumn(TDirectory* dir, int column) {
  int direction = dir->m_nSortDirection == 0 ? 1 : dir->m_nSortDirection;
  // The same column flips the direction, with an unsorted folder counted as ascending, so it turns
  // descending; a new column starts ascending. Example: sorted by name ascending, a click on name
  // gives -1 and a click on size gives 1.
  direction = column == dir->m_nSortColumn ? -direction : 1;
  dir->m_nSortColumn = column;
  dir->m_nSortDirection = direction;
  Sort(dir);
}

int CFolderModel::FindRow(const TDirectory* dir, const std::u16string& text, int start) {
  if (start < 0) start = 0;
  const int subdirs = int(dir->m_subdirs.size());
  for (int i = start; i < subdirs; ++i)
    if (EqualNoCase(dir->m_subdirs[i]->m_strName, text)) return i;
  // start counts across both groups: with 3 folders and start 5, files are searched from index 2,
  // and a match at i returns 3 + i.
  for (int i = std::max(start, subdirs) - subdirs; i < int(dir->m_files.size()); ++i)
    if (EqualNoCase(dir->m_files[i]->m_strName, text)) return subdirs + i;
  return -1;
}

int CFolderModel::FindPrefix(const TDirectory* dir, const std::u16string& text, int start) {
  const size_t rows = dir->RowCount();
  for (size_t i = size_t(std::max(start, 0)); i < rows; ++i) {
    const std::u16string& name = dir->Row(i)->m_strName;
    // Matches a folded prefix; an empty text matches the row at start.
    if (name.size() < text.size()) continue;
    size_t k = 0;
    while (k < text.size() && FoldCase(name[k]) == FoldCase(text[k])) ++k;
    if (k == text.size()) return int(i);
  }
  return -1;
}

std::u16string CFolderModel::FormatSize(uint64_t size) {
  double kb = double(size) / 1024.0;
  // Rounded to whole KB and never less than 1: 0 bytes gives "1 KB", and 1536000 gives "1,500 KB".
  if (kb < 1.0) kb = 1.0;
  char digits[64];
  snprintf(digits, sizeof digits, "%.0f", kb);
  std::string s(digits), out;
  int n = int(s.size());
  for (int i = 0; i < n; ++i) {
    out += s[i];
    int left = n - 1 - i;
    // Puts a comma after each digit that has a multiple of three digits to its right.
    if (left > 0 && left % 3 == 0) out += ',';
  }
  out += " KB";
  return std::u16string(out.begin(), out.end());
}

uint64_t CFolderModel::SelectedBytes(const TDirectory* dir, const std::vector<int>& rows) {
  uint64_t total = 0;
  for (int r : rows) {
    bool folder = false;
    // Negative or out-of-range rows and folder rows add nothing.
    TFATEntry* e = r >= 0 ? dir->Row(size_t(r), &folder) : nullptr;
    if (e && !folder) total += e->m_nSize;
  }
  return total;
}
