/*
 * COM reference counting and drag-continuation answers for the drop sources. The file source runs
 * its extract callback once, on the first release of the left button where the allowed test
 * passes, and turns the result into drop or cancel.
 */
#include "ui/dnd/DropSource_win32.h"

HRESULT CIDropSource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropSource)) {
    *ppv = static_cast<IDropSource*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CIDropSource::AddRef() { return ULONG(::InterlockedIncrement(&m_lRef)); }

ULONG CIDropSource::Release() {
  const LONG n = ::InterlockedDecrement(&m_lRef);
  // The object frees itself at the last release; the count starts at 1, so the creator holds the
  // first reference.
  if (n == 0) delete this;
  return ULONG(n);
}

HRESULT CIDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  if (escapePressed) return DRAGDROP_S_CANCEL;
  if (!(keyState & MK_LBUTTON)) return DRAGDROP_S_DROP;
  return S_OK;
}

HRESULT CIDropSource::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

CFileDropSource::CFileDropSource(std::function<bool()> allowed, std::function<bool()> extract,
                                 std::vector<std::u16string> folders, std::vector<std::u16string> files,
                                 std::u16string extractionFolder)
    : m_fnAllowed(std::move(allowed)),
      m_fnExtract(std::move(extract)),
      m_lstFolders(std::move(folders)),
      m_lstFiles(std::move(files)),
      m_strFolder(std::move(extractionFolder)) {}

HRESULT CFileDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  // The extraction pumps messages; a call that arrives meanwhile waits for
  // the outcome of the one that runs.
  if (m_bExtracting) return S_OK;
  // m_bDropped keeps a later call from extracting again; without an allowed test the base answers,
  // which drops on release.
  if (!escapePressed && !(keyState & MK_LBUTTON) && !m_bDropped && m_fnAllowed && m_fnAllowed()) {
    m_bDropped = true;
    m_bExtracting = true;
    HCURSOR old = ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
    // A missing extract callback counts as incomplete, so the drag is cancelled.
    const bool complete = m_fnExtract && m_fnExtract();
    ::SetCursor(old);
    m_bExtracting = false;
    return complete ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
  }
  return CIDropSource::QueryContinueDrag(escapePressed, keyState);
}
