/*
 * COM drop targets for the tree and the list. DragEnter records whether the data offers the HDROP
 * format, DragOver answers the effect and moves the highlight, and Drop reads the paths, sorts
 * them by their host attributes and sends them to the frame. The tree variant highlights the item
 * under the cursor and keeps the drop highlight that was there before. The list variant marks a
 * row with LVIS_DROPHILITED and restores that row's earlier state. DragLeave and Drop both restore
 * the highlight and clear the acceptance flag.
 */
#include "ui/dnd/DropTarget_win32.h"

#include "platform/Utf.h"
#include "ui/FrameMessages.h"
#include "ui/dnd/DataObject_win32.h"

CIDropTarget::CIDropTarget(HWND view, HWND frame, std::function<bool()> allowed)
    : m_hView(view), m_hFrame(frame), m_fnAllowed(std::move(allowed)) {}

HRESULT CIDropTarget::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *ppv = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CIDropTarget::AddRef() { return ULONG(::InterlockedIncrement(&m_lRef)); }

ULONG CIDropTarget::Release() {
  const LONG n = ::InterlockedDecrement(&m_lRef);
  if (n == 0) delete this;
  return ULONG(n);
}

HRESULT CIDropTarget::DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  FORMATETC fmt = HDropFormat();
  m_bAcceptable = data && data->QueryGetData(&fmt) == S_OK;
  // DragEnter answers through DragOver, so the first effect and highlight follow the same rules as
  // every later move.
  return DragOver(keyState, pt, effect);
}

HRESULT CIDropTarget::DragOver(DWORD keyState, POINTL pt, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  if (!m_bAcceptable || (m_fnAllowed && !m_fnAllowed())) {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  *effect = DropEffectFor(true, keyState, *effect);
  Highlight(pt);
  return S_OK;
}

HRESULT CIDropTarget::DragLeave() {
  Restore();
  m_bAcceptable = false;
  return S_OK;
}

HRESULT CIDropTarget::Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  const DWORD allowed = *effect;
  *effect = DROPEFFECT_NONE;
  FORMATETC fmt = HDropFormat();
  if (data && m_bAcceptable && (!m_fnAllowed || m_fnAllowed()) &&
      DropEffectFor(true, keyState, allowed) == DROPEFFECT_COPY) {
    STGMEDIUM medium{};
    if (SUCCEEDED(data->GetData(&fmt, &medium))) {
      std::vector<std::u16string> paths;
      if (medium.tymed == TYMED_HGLOBAL && PathsFromHDrop(medium.hGlobal, &paths)) {
        const SDropLists lists = SortDropPaths(paths, [](const std::u16string& p) {
          const DWORD a = ::GetFileAttributesW(AsWide(p.c_str()));
          // A path whose attributes cannot be read counts as a file.
          return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
        });
        if (!lists.Empty()) {
          // The highlight is set again at the drop point, so m_hItem or m_nRow names the place
          // OnDrop reports.
          Highlight(pt);
          // SendMessage returns only after the frame has handled the message, so the address of
          // the local lists stays valid while the frame reads it.
          OnDrop(lists);
          *effect = DROPEFFECT_COPY;
        }
      }
      ::ReleaseStgMedium(&medium);
    }
  }
  Restore();
  m_bAcceptable = false;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Tree

void CTreeDropTarget::Highlight(POINTL pt) {
  if (!m_bSaved) {
    m_hBefore = TreeView_GetDropHilight(m_hView);
    m_bSaved = true;
  }
  TVHITTESTINFO ht{};
  ht.pt = POINT{pt.x, pt.y};
  ::ScreenToClient(m_hView, &ht.pt);
  HTREEITEM item = TreeView_HitTest(m_hView, &ht);
  // A hit in the item's row but off its icon, label or state icon does not count; m_hItem becomes
  // null.
  if (!(ht.flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON))) item = nullptr;
  m_hItem = item;
  if (item) TreeView_SelectDropTarget(m_hView, item);
}

void CTreeDropTarget::Restore() {
  if (m_bSaved) TreeView_SelectDropTarget(m_hView, m_hBefore);
  m_bSaved = false;
  m_hBefore = nullptr;
  m_hItem = nullptr;
}

void CTreeDropTarget::OnDrop(const SDropLists& lists) {
  ::SendMessageW(m_hFrame, UM_DROP_ON_TREE, reinterpret_cast<WPARAM>(&lists), reinterpret_cast<LPARAM>(m_hItem));
}

// ---------------------------------------------------------------------------
// List

void CListDropTarget::Highlight(POINTL pt) {
  LVHITTESTINFO ht{};
  ht.pt = POINT{pt.x, pt.y};
  ::ScreenToClient(m_hView, &ht.pt);
  const int row = ListView_HitTest(m_hView, &ht);
  if (row < 0 || !(ht.flags & LVHT_ONITEM)) {
    Restore();
    return;
  }
  // Staying on the same row keeps the saved state. Saving again would record the drop highlight
  // itself as the row's earlier state.
  if (row == m_nRow) return;
  ::SetFocus(m_hView);
  Restore();
  m_nRow = row;
  m_nRowState = ListView_GetItemState(m_hView, row, LVIS_DROPHILITED);
  ListView_SetItemState(m_hView, row, LVIS_DROPHILITED, LVIS_DROPHILITED);
}

void CListDropTarget::Restore() {
  // Only the LVIS_DROPHILITED bit of the saved state is written back.
  if (m_nRow >= 0) ListView_SetItemState(m_hView, m_nRow, m_nRowState, LVIS_DROPHILITED);
  m_nRow = -1;
  m_nRowState = 0;
}

// The LPARAM is the highlighted row, or -1 when the cursor is on no row.
void CListDropTarget::OnDrop(const SDropLists& lists) {
  ::SendMessageW(m_hFrame, UM_DROP_ON_LIST, reinterpret_cast<WPARAM>(&lists), LPARAM(m_nRow));
}
