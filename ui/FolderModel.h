// The explorer's in-memory model of the medium: folders read lazily through
// the medium's file system, sorted per folder, and the texts the views show.
// No window code: the tree holds one item per loaded folder pointing at its
// TDirectory, and the owner-data list asks the model for every cell.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/IFilesystem.h"
#include "platform/Win32Compat.h"

// A file shown in the list.
struct TFATEntry {
  virtual ~TFATEntry() = default;
  std::u16string m_strName;
  std::u16string m_strType;
  FILETIME m_ftWrite{0, 0};
  uint64_t m_nSize = 0;
  DWORD m_dwAttributes = 0;
  int m_nIcon = -1;  // shell icon index, computed on first display
};

// A folder: a file entry with its listing and tree state.
struct TDirectory : TFATEntry {
  TDirectory* m_pParent = nullptr;
  void* m_hItem = nullptr;  // tree item handle
  std::vector<std::unique_ptr<TDirectory>> m_subdirs;
  std::vector<std::unique_ptr<TFATEntry>> m_files;
  bool m_bLoaded = false;
  // Before the folder is read, whether it has subfolders as far as the tree
  // asked (its expand button): -1 not asked yet, 0 none, 1 some.
  int m_nHasSubfolders = -1;
  bool m_bExpanded = false;
  int m_nSortColumn = 0;     // 0 name, 1 type, 2 size, 3 modified
  int m_nSortDirection = 0;  // 1 ascending, -1 descending, 0 unsorted

  size_t RowCount() const { return m_subdirs.size() + m_files.size(); }
  // Row i: subfolder i below the subfolder count, else a file. Null out of range.
  TFATEntry* Row(size_t i, bool* isFolder = nullptr) const;
  TDirectory* FindSubdir(const std::u16string& name) const;
  void Clear();
};

class CFolderModel {
 public:
  // Shell type text for a name (folder or file); empty when none is known.
  using TypeNamer = std::function<std::u16string(const std::u16string& name, bool folder)>;

  CFolderModel();

  TDirectory& Root() { return m_root; }
  TDirectory* Current() const { return m_pCurrent; }
  void SetCurrent(TDirectory* dir) { m_pCurrent = dir; }
  void SetTypeNamer(TypeNamer namer) { m_typeNamer = std::move(namer); }

  // Full medium path of a folder: "\" for the root, "\A\B" below it.
  static std::u16string PathOf(const TDirectory* dir);
  // Path of an entry inside a folder.
  static std::u16string ChildPath(const TDirectory* dir, const std::u16string& name);
  // Splits "\A\B" into {"A", "B"}.
  static std::vector<std::u16string> SplitPath(const std::u16string& path);

  // Reads a folder's listing through the file system (merging into what is
  // there), then sorts it. False when the folder cannot be listed.
  bool ReadFolder(IFilesystem* fs, TDirectory* dir);
  // Adds one found entry or refreshes the entry of the same name. Returns the
  // new or refreshed folder when the entry is a folder.
  TDirectory* AddEntry(TDirectory* dir, const QX_FIND_DATAW& data, bool toLocalTime);
  // The same for a folder kept in its order: only the added or refreshed row
  // moves, to where Sort would put it (the rest must be in order already),
  // with a few comparisons instead of a sort of the whole folder.
  TDirectory* AddEntryInPlace(TDirectory* dir, const QX_FIND_DATAW& data, bool toLocalTime);
  // Removes the row named so (case-insensitive). False when none.
  bool RemoveEntry(TDirectory* dir, const std::u16string& name);
  // True when the folder has at least one subfolder (for the placeholder).
  static bool HasSubfolders(IFilesystem* fs, const std::u16string& path);

  // Drops everything below the root.
  void Reset();

  // Sorting: stable, in n log n, each row's key made once per sort.
  static void Sort(TDirectory* dir);
  static void ClickColumn(TDirectory* dir, int column);

  // Type-to-select: first row from start whose name equals text
  // (case-insensitive), subfolders before files; -1 when none.
  static int FindRow(const TDirectory* dir, const std::u16string& text, int start = 0);
  // The same for the first row from start whose name begins with text.
  static int FindPrefix(const TDirectory* dir, const std::u16string& text, int start = 0);

  // Texts.
  static std::u16string FormatSize(uint64_t size);  // "1,234 KB"
  // Selected rows: count and total size of the selected files.
  static uint64_t SelectedBytes(const TDirectory* dir, const std::vector<int>& rows);

  static bool EqualNoCase(const std::u16string& a, const std::u16string& b);
  static int CompareNoCase(const std::u16string& a, const std::u16string& b);

 private:
  struct SNameIndex;
  // AddEntry's work; with an index (ReadFolder's) names are found through it
  // and added to it. *row: the row added or refreshed, if any.
  TDirectory* AddFound(TDirectory* dir, const QX_FIND_DATAW& data, bool toLocalTime, SNameIndex* index,
                       TFATEntry** row);
  std::u16string TypeText(const std::u16string& name, bool folder) const;

  TDirectory m_root;
  TDirectory* m_pCurrent = nullptr;
  TypeNamer m_typeNamer;
};
