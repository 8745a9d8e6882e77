// The decisions of drag and drop that need no window: the effect a drop
// target answers, whether the window's own drag may land, which folder of
// the medium a drop on the list or the tree goes to, and the sorting of a
// dropped list into folders and files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TDirectory;

// Effects and key-state bits with the values of the host's OLE.
enum : uint32_t {
  kDropEffectNone = 0,
  kDropEffectCopy = 1,
  kDropEffectMove = 2,
  kDropEffectLink = 4,
};
enum : uint32_t {
  kDropKeyShift = 0x4,
  kDropKeyControl = 0x8,
};

// The effect a drop target answers. Ctrl and Shift together ask for a link,
// which the medium cannot hold: none. Anything else is served as a copy when
// the source allows one, else none. Never a move: a source told "moved"
// deletes its originals, while the copy in runs later on a worker that may
// still stop or fail.
uint32_t DropEffectFor(bool acceptable, uint32_t keyState, uint32_t allowed);

// Whether a drop may land: not while this window's own drag is over its own
// tree or list (it would copy the files back onto themselves).
bool DropAllowed(bool ownDragRunning, bool cursorOverViews, bool viewsFocused);

// The folder a drop on the list goes to: a subfolder row is that folder;
// row -1, a file row and a row out of range are the current folder.
TDirectory* ListDropFolder(TDirectory* current, int row);

// Host folders and files of a dropped list, each in the list's order.
struct SDropLists {
  std::vector<std::u16string> folders;
  std::vector<std::u16string> files;
  bool Empty() const { return folders.empty() && files.empty(); }
};
SDropLists SortDropPaths(const std::vector<std::u16string>& paths,
                         const std::function<bool(const std::u16string&)>& isFolder);
