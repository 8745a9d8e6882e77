#include "ui/FolderModel.h"

#include <algorithm>
#include <cstdio>

#include "media/AuditLogName.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "ui/UiServices.h"

namespace {

char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
  if (c < 0xC0) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return char16_t(c + 32);            // Latin-1
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return char16_t(c + 32);              // Greek
  if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);                            // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  return c;
}

int CompareU64(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int CompareEntries(const TFATEntry& a, const TFATEntry& b, int column) {
  switch (column) {
    case 1: return CFolderModel::CompareNoCase(a.m_strType, b.m_strType);
    case 2: return CompareU64(a.m_nSize, b.m_nSize);
    case 3: return CompareU64(FileTimeToU64(a.m_ftWrite), FileTimeToU64(b.m_ftWrite));
    default: return CFolderModel::CompareNoCase(a.m_strName, b.m_strName);
  }
}

// Same order as passes of adjacent swaps (equal keys keep their order),
// in n log n.
template <class T>
void SortArray(std::vector<std::unique_ptr<T>>& v, int column, int direction) {
  if (direction == 0) return;
  std::stable_sort(v.begin(), v.end(), [&](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
    int c = CompareEntries(*a, *b, column);
    return direction > 0 ? c < 0 : c > 0;
  });
}

std::u16string FromFind(const char16_t* s, size_t cap) {
  size_t n = 0;
  while (n < cap && s[n]) ++n;
  return std::u16string(s, n);
}

}  // namespace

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
  m_bLoaded = m_bPlaceholder = m_bExpanded = false;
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
  for (const TDirectory* d = dir; d && d->m_pParent; d = d->m_pParent) chain.push_back(d);
  if (chain.empty()) return u"\\";
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += u"\\" + (*it)->m_strName;
  return path;
}

std::u16string CFolderModel::ChildPath(const TDirectory* dir, const std::u16string& name) {
  std::u16string p = PathOf(dir);
  if (p.back() != u'\\') p += u'\\';
  return p + name;
}

std::vector<std::u16string> CFolderModel::SplitPath(const std::u16string& path) {
  std::vector<std::u16string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == std::u16string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::u16string CFolderModel::TypeText(const std::u16string& name, bool folder) const {
  std::u16string t;
  if (m_typeNamer) t = m_typeNamer(name, folder);
  if (t.empty()) t = UiText(folder ? u"$IDS_FOLDER" : u"$IDS_FILE");
  return t;
}

TDirectory* CFolderModel::AddEntry(TDirectory* dir, const QX_FIND_DATAW& data, bool toLocalTime) {
  std::u16string name = FromFind(data.cFileName, 260);
  if (name.empty() || name == u"." || name == u"..") return nullptr;
  FILETIME write = data.ftLastWriteTime;
  if (toLocalTime) {
    FILETIME local;
    if (QxFileTimeToLocal(write, &local)) write = local;
  }
  uint64_t size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (TDirectory* d = dir->FindSubdir(name)) {
      d->m_ftWrite = write;
      return d;
    }
    auto d = std::make_unique<TDirectory>();
    d->m_strName = name;
    d->m_strType = TypeText(name, true);
    d->m_ftWrite = write;
    d->m_dwAttributes = data.dwFileAttributes;
    d->m_pParent = dir;
    dir->m_subdirs.push_back(std::move(d));
    return dir->m_subdirs.back().get();
  }
  if (QxIsAuditLogName(name.c_str())) return nullptr;  // the audit log is never shown
  for (auto& f : dir->m_files) {
    if (EqualNoCase(f->m_strName, name)) {
      f->m_ftWrite = write;
      f->m_nSize = size;
      f->m_dwAttributes = data.dwFileAttributes;
      return nullptr;
    }
  }
  auto f = std::make_unique<TFATEntry>();
  f->m_strName = name;
  f->m_strType = TypeText(name, false);
  f->m_ftWrite = write;
  f->m_nSize = size;
  f->m_dwAttributes = data.dwFileAttributes;
  dir->m_files.push_back(std::move(f));
  return nullptr;
}

bool CFolderModel::ReadFolder(IFilesystem* fs, TDirectory* dir) {
  if (!fs) return false;
  std::u16string pattern = ChildPath(dir, u"*");
  const int32_t type = fs->GetType();
  const bool toLocal = type == FS_TYPE_HOST || type == FS_TYPE_HOST_ENCRYPTED;
  QX_FIND_DATAW data;
  QXHANDLE h = fs->FindFirstFile(pattern.c_str(), &data);
  if (h == QX_INVALID_HANDLE) {
    // An empty folder is a valid listing.
    if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_NO_MORE_FILES) return false;
  } else {
    do {
      AddEntry(dir, data, toLocal);
    } while (fs->FindNextFile(h, &data));
    fs->FindClose(h);
  }
  dir->m_bLoaded = true;
  Sort(dir);
  return true;
}

bool CFolderModel::HasSubfolders(IFilesystem* fs, const std::u16string& path) {
  if (!fs) return false;
  std::u16string pattern = path;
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
        for (TDirectory* d = m_pCurrent; d; d = d->m_pParent)
          if (d == it->get()) m_pCurrent = dir;
      }
      dir->m_subdirs.erase(it);
      return true;
    }
  }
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
  m_root.m_hItem = nullptr;
  m_pCurrent = &m_root;
}

void CFolderModel::Sort(TDirectory* dir) {
  SortArray(dir->m_subdirs, dir->m_nSortColumn, dir->m_nSortDirection);
  SortArray(dir->m_files, dir->m_nSortColumn, dir->m_nSortDirection);
}

void CFolderModel::ClickColumn(TDirectory* dir, int column) {
  int direction = dir->m_nSortDirection == 0 ? 1 : dir->m_nSortDirection;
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
  for (int i = std::max(start, subdirs) - subdirs; i < int(dir->m_files.size()); ++i)
    if (EqualNoCase(dir->m_files[i]->m_strName, text)) return subdirs + i;
  return -1;
}

std::u16string CFolderModel::FormatSize(uint64_t size) {
  double kb = double(size) / 1024.0;
  if (kb < 1.0) kb = 1.0;
  char digits[64];
  snprintf(digits, sizeof digits, "%.0f", kb);
  std::string s(digits), out;
  int n = int(s.size());
  for (int i = 0; i < n; ++i) {
    out += s[i];
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  out += " KB";
  return std::u16string(out.begin(), out.end());
}

uint64_t CFolderModel::SelectedBytes(const TDirectory* dir, const std::vector<int>& rows) {
  uint64_t total = 0;
  for (int r : rows) {
    bool folder = false;
    TFATEntry* e = r >= 0 ? dir->Row(size_t(r), &folder) : nullptr;
    if (e && !folder) total += e->m_nSize;
  }
  return total;
}
