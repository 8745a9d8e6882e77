// A small in-memory file system for the window logic tests: a tree of
// folders and files with sizes and times, listed through FindFirstFile /
// FindNextFile, and a named-value store.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/IFilesystem.h"
#include "platform/LastError.h"

// Implements IFilesystem for tests. Only the folder listing and the named-value calls do real
// work. The handle-based file calls, attribute, delete, move and create calls return failure or
// fixed values.
class CFakeFs : public IFilesystem {
 public:
  // One entry of the tree. Children are used only when folder is set; size and time are reported
  // by FindNextFile.
  struct Node {
    std::u16string name;
    bool folder = false;
    uint64_t size = 0;
    uint64_t time = 0;
    std::vector<Node> children;
  };
  // Paths start with a backslash that stands for this nameless root folder.
  Node root = Node{u"", true, 0, 0, {}};
  std::map<std::u16string, std::vector<uint8_t>> values;
  // When set, SetKeyBlobValue still counts the call in setCount but stores nothing and returns
  // false.
  bool failSet = false;
  int setCount = 0;
  int findCount = 0;  // listings started (FindFirstFile calls)
  int type = 3;

  // Adds a path like "\A\b.txt" (folders end without a dot only by choice).
  Node* Add(const std::u16string& path, bool folder, uint64_t size = 0, uint64_t time = 0) {
    // Walks the path part by part from the root; i starts at 1 to skip the leading backslash. For
    // "\A\b.txt": "A" (j = 2) is created as a folder because more follows, then "b.txt" gets the
    // folder flag, size and time. Existing parts are reused, so adding the same path twice only
    // updates size and time.
    Node* cur = &root;
    size_t i = 1;
    while (true) {
      size_t j = path.find(u'\\', i);
      std::u16string part = path.substr(i, j == std::u16string::npos ? std::u16string::npos : j - i);
      Node* next = nullptr;
      // No break: with duplicate names, the last match is taken, as in Find.
      for (auto& c : cur->children)
        if (c.name == part) next = &c;
      if (!next) {
        cur->children.push_back(Node{part, j != std::u16string::npos || folder, 0, 0, {}});
        next = &cur->children.back();
      }
      if (j == std::u16string::npos) {
        next->size = size;
        next->time = time;
        return next;
      }
      cur = next;
      i = j + 1;
    }
  }

  int32_t GetType() override { return type; }
  bool IsReady() override { return true; }
  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK, bool) override { return 0x800C; }
  bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) override {
    auto it = values.find(name);
    if (it == values.end()) return false;
    out->bytes = it->second;
    return true;
  }
  bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) override {
    ++setCount;
    if (failSet) return false;
    values[name] = value;
    return true;
  }
  QXHANDLE CreateFile(const char16_t*, DWORD, DWORD, void*, DWORD, DWORD) override { return QX_INVALID_HANDLE; }
  bool CloseHandle(QXHANDLE) override { return true; }
  bool FlushFileBuffers(QXHANDLE) override { return true; }
  bool SetEndOfFile(QXHANDLE) override { return false; }
  bool ReadFile(QXHANDLE, void*, DWORD, DWORD*) override { return false; }
  bool WriteFile(QXHANDLE, const void*, DWORD, DWORD*) override { return false; }
  uint64_t GetFileSize(QXHANDLE) override { return 0; }
  bool GetFileTime(QXHANDLE, FILETIME*, FILETIME*, FILETIME*) override { return false; }
  bool SetFileTime(QXHANDLE, const FILETIME*, const FILETIME*, const FILETIME*) override { return false; }
  DWORD GetFileAttributes(const char16_t*) override { return INVALID_FILE_ATTRIBUTES; }
  bool SetFileAttributes(const char16_t*, DWORD) override { return false; }
  bool DeleteFile(const char16_t*) override { return false; }
  int64_t GetFreeSpace() override { return -1; }
  uint64_t GetTotalSpace() override { return 0; }
  // The pattern must end in "\*". "\*" lists the root, because Find of the empty prefix returns
  // root. Children are copied into the Search, so later Add calls do not change an open listing.
  QXHANDLE FindFirstFile(const char16_t* pattern, QX_FIND_DATAW* data) override {
    ++findCount;
    std::u16string p(pattern);
    if (p.size() < 2 || p.substr(p.size() - 2) != u"\\*") {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return QX_INVALID_HANDLE;
    }
    Node* dir = Find(p.substr(0, p.size() - 2));
    if (!dir || !dir->folder) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return QX_INVALID_HANDLE;
    }
    Search s;
    // Only non-root folders list "." and ".." first, so an empty root is the only case that ends
    // in ERROR_FILE_NOT_FOUND.
    if (dir != &root) {
      s.items.push_back(Node{u".", true, 0, 0, {}});
      s.items.push_back(Node{u"..", true, 0, 0, {}});
    }
    for (auto& c : dir->children) s.items.push_back(c);
    if (s.items.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return QX_INVALID_HANDLE;
    }
    searches.push_back(s);
    // Handles are one-based positions in searches. FindNextFile subtracts 1. FindClose removes
    // nothing, so the numbers keep growing.
    QXHANDLE h = QXHANDLE(searches.size());
    // Fills data with the first item, as the real call does.
    FindNextFile(h, data);
    return h;
  }
  bool FindNextFile(QXHANDLE h, QX_FIND_DATAW* data) override {
    Search& s = searches[h - 1];
    if (s.pos >= s.items.size()) {
      SetLastError(ERROR_NO_MORE_FILES);
      return false;
    }
    const Node& n = s.items[s.pos++];
    *data = QX_FIND_DATAW{};
    data->dwFileAttributes = n.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // The 64-bit time and size are split into low and high 32-bit halves.
    data->ftLastWriteTime.dwLowDateTime = DWORD(n.time);
    data->ftLastWriteTime.dwHighDateTime = DWORD(n.time >> 32);
    data->nFileSizeLow = DWORD(n.size);
    data->nFileSizeHigh = DWORD(n.size >> 32);
    for (size_t i = 0; i < n.name.size() && i < 259; ++i) data->cFileName[i] = n.name[i];
    return true;
  }
  bool FindClose(QXHANDLE) override { return true; }
  bool RemoveDirectory(const char16_t*) override { return false; }
  uint64_t SetFilePointer(QXHANDLE, LONG, LONG*, DWORD) override { return ~0ull; }
  bool MoveFile(const char16_t*, const char16_t*) override { return false; }
  bool CreateDirectory(const char16_t*, void*) override { return false; }

 private:
  struct Search {
    std::vector<Node> items;
    size_t pos = 0;
  };
  std::vector<Search> searches;
  // Same walk as Add, but it returns nullptr at the first missing part instead of creating it. An
  // empty path or "\" returns root.
  Node* Find(const std::u16string& path) {
    Node* cur = &root;
    size_t i = 1;
    while (i < path.size()) {
      size_t j = path.find(u'\\', i);
      std::u16string part = path.substr(i, j == std::u16string::npos ? std::u16string::npos : j - i);
      Node* next = nullptr;
      for (auto& c : cur->children)
        if (c.name == part) next = &c;
      if (!next) return nullptr;
      cur = next;
      if (j == std::u16string::npos) break;
      i = j + 1;
    }
    return cur;
  }
};
