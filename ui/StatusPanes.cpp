/*
 * Builds the two status-bar pane texts from the list's selection, dropping stale rows first so
 * that the count and the size describe the same rows.
 */
#include "ui/StatusPanes.h"

#include "ui/UiServices.h"

CStatusPaneTexts SelectionStatusTexts(const TDirectory* dir, bool listFocus, const std::vector<int>& rows) {
  CStatusPaneTexts t;
  if (!listFocus) {
    t.items = UiText(u"$IDS_READY");
    return t;
  }
  // Rows that are not in the folder (a stale index) count as nothing.
  size_t count = 0;
  std::vector<int> valid;
  for (int r : rows) {
    // With a null dir every row is dropped, so the count reads 0.
    if (r < 0 || !dir || size_t(r) >= dir->RowCount()) continue;
    ++count;
    valid.push_back(r);
  }
  t.items = UiFormatInt(UiText(u"$IDS_STATUS_ITEMS"), static_cast<long long>(count));
  const uint64_t bytes = dir ? CFolderModel::SelectedBytes(dir, valid) : 0;
  if (bytes != 0) t.size = CFolderModel::FormatSize(bytes);
  return t;
}
