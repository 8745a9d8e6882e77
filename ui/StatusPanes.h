// The texts of the status bar's first two panes (selection count and the
// size of the selected files), recomputed by the frame on every change of
// the list's selection, of the current folder and of the focus.
#pragma once

#include <string>
#include <vector>

#include "ui/FolderModel.h"

struct CStatusPaneTexts {
  std::u16string items;  // pane 0
  std::u16string size;   // pane 1 ("" when nothing is to be shown)
};

// listFocus: the list has the keyboard focus; rows: the selected rows of dir
// (the current folder, may be null). Without list focus pane 0 reads
// "$IDS_READY" and pane 1 is empty; with it pane 0 counts the selected rows
// and pane 1 gives the size of the selected files, empty when they hold no
// byte (folders count nothing).
CStatusPaneTexts SelectionStatusTexts(const TDirectory* dir, bool listFocus, const std::vector<int>& rows);
