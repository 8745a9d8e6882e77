// The drop targets of the explorer's tree and list: they accept CF_HDROP in
// global memory, answer the effect of DropRules.h, move the drop highlight
// while a drag is over them, and hand a drop to the frame as
// UM_DROP_ON_TREE / UM_DROP_ON_LIST with the host folders and files
// (SDropLists). Windows only.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <functional>

#include "ui/dnd/DropRules.h"

class CIDropTarget : public IDropTarget {
 public:
  // view: the tree or list; frame: receives the drop message; allowed: the
  // frame's drop-allowed test.
  CIDropTarget(HWND view, HWND frame, std::function<bool()> allowed);
  CIDropTarget(const CIDropTarget&) = delete;
  CIDropTarget& operator=(const CIDropTarget&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL pt, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) override;

 protected:
  virtual ~CIDropTarget() = default;
  // Moves the highlight to the place under pt (screen coordinates).
  virtual void Highlight(POINTL pt) = 0;
  // Puts the highlight back as it was before the drag came.
  virtual void Restore() = 0;
  // Sends the drop message for the sorted lists.
  virtual void OnDrop(const SDropLists& lists) = 0;
  HWND m_hView;
  HWND m_hFrame;

 private:
  volatile LONG m_lRef = 1;
  std::function<bool()> m_fnAllowed;
  bool m_bAcceptable = false;  // the data object offers our format
};

class CTreeDropTarget : public CIDropTarget {
 public:
  using CIDropTarget::CIDropTarget;

 protected:
  void Highlight(POINTL pt) override;
  void Restore() override;
  void OnDrop(const SDropLists& lists) override;

 private:
  HTREEITEM m_hItem = nullptr;    // the item under the cursor
  HTREEITEM m_hBefore = nullptr;  // the drop highlight before the drag
  bool m_bSaved = false;
};

class CListDropTarget : public CIDropTarget {
 public:
  using CIDropTarget::CIDropTarget;

 protected:
  void Highlight(POINTL pt) override;
  void Restore() override;
  void OnDrop(const SDropLists& lists) override;

 private:
  int m_nRow = -1;        // highlighted row
  UINT m_nRowState = 0;   // its state before the highlight
};
