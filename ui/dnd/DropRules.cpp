/*
 * Drop decisions that need no window: the effect a target answers, whether a drop may land, the
 * folder a list row stands for, and the split of dropped paths by a caller's folder test.
 */
#include "ui/dnd/DropRules.h"

#include "ui/FolderModel.h"

uint32_t DropEffectFor(bool acceptable, uint32_t keyState, uint32_t allowed) {
  if (!acceptable) return kDropEffectNone;
  const bool ctrl = (keyState & kDropKeyControl) != 0, shift = (keyState & kDropKeyShift) != 0;
  // Ctrl and Shift together (keyState 0x0C) give none, even when the source allows a copy.
  if (ctrl && shift) return kDropEffectNone;
  return (allowed & kDropEffectCopy) ? kDropEffectCopy : kDropEffectNone;
}

bool DropAllowed(bool ownDragRunning, bool cursorOverViews, bool viewsFocused) {
  // Blocks only when all three hold: the window's own drag, over its views, with them focused.
  return !ownDragRunning || !cursorOverViews || !viewsFocused;
}

TDirectory* ListDropFolder(TDirectory* current, int row) {
  if (!current || row < 0) return current;
  bool folder = false;
  TFATEntry* e = current->Row(size_t(row), &folder);
  return e && folder ? static_cast<TDirectory*>(e) : current;
}

SDropLists SortDropPaths(const std::vector<std::u16string>& paths,
                         const std::function<bool(const std::u16string&)>& isFolder) {
  SDropLists out;
  for (const auto& p : paths) (isFolder(p) ? out.folders : out.files).push_back(p);
  return out;
}
