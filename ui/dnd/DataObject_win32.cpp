/*
 * Implements the data object, which offers only CF_HDROP, and its format enumerator, plus helpers
 * that move bytes into and out of global memory. ForFiles wraps a built file list block and stores
 * it through SetData. GetData then hands each caller a fresh copy, while the object keeps its own
 * block until the destructor releases it. m_formats and m_media are parallel vectors kept index
 * for index, and Find returns the index shared by both.
 */
#include "ui/dnd/DataObject_win32.h"

#include <shlobj.h>

#include <cstring>

#include "platform/Utf.h"
#include "ui/dnd/DropFiles.h"

namespace {

std::u16string FromCodePage(const std::string& bytes) {
  // The first call only measures the UTF-16 length; a failure or an empty input gives an empty
  // string.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string out(size_t(n), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), AsWide(&out[0]), n);
  return out;
}

HGLOBAL CopyGlobal(HGLOBAL from) {
  std::vector<uint8_t> bytes;
  // Copies through a byte vector, so the new block has the old block's full GlobalSize, which may
  // exceed the size first asked for.
  return BytesFromGlobal(from, &bytes) ? GlobalFromBytes(bytes) : nullptr;
}

}  // namespace

FORMATETC HDropFormat() {
  FORMATETC f{};
  f.cfFormat = CF_HDROP;
  f.ptd = nullptr;
  f.dwAspect = DVASPECT_CONTENT;
  f.lindex = -1;
  f.tymed = TYMED_HGLOBAL;
  return f;
}

HGLOBAL GlobalFromBytes(const std::vector<uint8_t>& bytes) {
  // GlobalAlloc is never asked for zero bytes; an empty vector gets a one-byte block.
  HGLOBAL h = ::GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
  if (!h) return nullptr;
  void* p = ::GlobalLock(h);
  if (!p) {
    ::GlobalFree(h);
    return nullptr;
  }
  if (!bytes.empty()) memcpy(p, bytes.data(), bytes.size());
  ::GlobalUnlock(h);
  return h;
}

bool BytesFromGlobal(HGLOBAL block, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (!block) return false;
  const SIZE_T size = ::GlobalSize(block);
  const void* p = ::GlobalLock(block);
  if (!p) return false;
  bytes->assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
  ::GlobalUnlock(block);
  return true;
}

bool PathsFromHDrop(HGLOBAL block, std::vector<std::u16string>* paths) {
  std::vector<uint8_t> bytes;
  if (!BytesFromGlobal(block, &bytes)) return false;
  return ParseDropFiles(bytes.data(), bytes.size(), paths, &FromCodePage);
}

// ---------------------------------------------------------------------------
// CIDataObject

CIDataObject::CIDataObject(IDropSource* source) : m_pSource(source) {
  if (m_pSource) m_pSource->AddRef();
}

CIDataObject::~CIDataObject() {
  for (auto& m : m_media) ::ReleaseStgMedium(&m);
  if (m_pSource) m_pSource->Release();
}

CIDataObject* CIDataObject::ForFiles(const std::vector<uint8_t>& block, IDropSource* source) {
  // The new object starts with one reference, which the caller owns on success and which Release
  // drops on failure.
  CIDataObject* obj = new CIDataObject(source);
  FORMATETC fmt = HDropFormat();
  STGMEDIUM medium{};
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = GlobalFromBytes(block);
  // SetData with release TRUE takes the block only on success, so on failure the block is freed
  // here.
  if (!medium.hGlobal || FAILED(obj->SetData(&fmt, &medium, TRUE))) {
    if (medium.hGlobal) ::GlobalFree(medium.hGlobal);
    obj->Release();
    return nullptr;
  }
  return obj;
}

HRESULT CIDataObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
    *ppv = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CIDataObject::AddRef() { return ULONG(::InterlockedIncrement(&m_lRef)); }

ULONG CIDataObject::Release() {
  const LONG n = ::InterlockedDecrement(&m_lRef);
  if (n == 0) delete this;
  return ULONG(n);
}

int CIDataObject::Find(const FORMATETC* fmt) const {
  if (!fmt) return -1;
  for (size_t i = 0; i < m_formats.size(); ++i) {
    const FORMATETC& f = m_formats[i];
    // A match needs the same clipboard format, the same aspect and at least one shared storage
    // medium bit; ptd and lindex are not compared.
    if (f.cfFormat == fmt->cfFormat && (f.tymed & fmt->tymed) && f.dwAspect == fmt->dwAspect) return int(i);
  }
  return -1;
}

HRESULT CIDataObject::GetData(FORMATETC* fmt, STGMEDIUM* medium) {
  if (!fmt || !medium) return E_INVALIDARG;
  const int i = Find(fmt);
  if (i < 0) return DV_E_FORMATETC;
  // The receiver frees what it gets; the stored block stays ours.
  HGLOBAL copy = CopyGlobal(m_media[size_t(i)].hGlobal);
  if (!copy) return E_OUTOFMEMORY;
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = copy;
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT CIDataObject::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT CIDataObject::QueryGetData(FORMATETC* fmt) { return Find(fmt) >= 0 ? S_OK : DV_E_FORMATETC; }

HRESULT CIDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  if (!out) return E_INVALIDARG;
  out->ptd = nullptr;
  // ptd is cleared as the interface requires, even though no canonical format is offered.
  return E_NOTIMPL;
}

HRESULT CIDataObject::SetData(FORMATETC* fmt, STGMEDIUM* medium, BOOL release) {
  if (!fmt || !medium) return E_INVALIDARG;
  if (fmt->cfFormat != CF_HDROP || fmt->dwAspect != DVASPECT_CONTENT || medium->tymed != TYMED_HGLOBAL ||
      !medium->hGlobal)
    return E_NOTIMPL;
  STGMEDIUM stored{};
  stored.tymed = TYMED_HGLOBAL;
  if (release) {
    // Taking ownership copies the whole STGMEDIUM, pUnkForRelease included, so ReleaseStgMedium
    // later frees it the way the giver set it up.
    stored = *medium;
  } else {
    stored.hGlobal = CopyGlobal(medium->hGlobal);
    if (!stored.hGlobal) return E_OUTOFMEMORY;
  }
  FORMATETC f = HDropFormat();
  const int i = Find(&f);
  // An existing CF_HDROP entry is replaced and its old medium released, so the object never holds
  // more than one format.
  if (i >= 0) {
    ::ReleaseStgMedium(&m_media[size_t(i)]);
    m_media[size_t(i)] = stored;
  } else {
    m_formats.push_back(f);
    m_media.push_back(stored);
  }
  return S_OK;
}

HRESULT CIDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (direction != DATADIR_GET) return E_NOTIMPL;
  *out = new CEnumFormatEtc(m_formats);
  return S_OK;
}

HRESULT CIDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT CIDataObject::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT CIDataObject::EnumDAdvise(IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

// ---------------------------------------------------------------------------
// CEnumFormatEtc

CEnumFormatEtc::CEnumFormatEtc(const std::vector<FORMATETC>& formats, size_t at) : m_formats(formats), m_nAt(at) {}

HRESULT CEnumFormatEtc::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumFORMATETC)) {
    *ppv = static_cast<IEnumFORMATETC*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CEnumFormatEtc::AddRef() { return ULONG(::InterlockedIncrement(&m_lRef)); }

ULONG CEnumFormatEtc::Release() {
  const LONG n = ::InterlockedDecrement(&m_lRef);
  if (n == 0) delete this;
  return ULONG(n);
}

HRESULT CEnumFormatEtc::Next(ULONG count, FORMATETC* out, ULONG* fetched) {
  // fetched may be null only when a single format is asked for.
  if (!out || (count > 1 && !fetched)) return E_INVALIDARG;
  ULONG n = 0;
  while (n < count && m_nAt < m_formats.size()) out[n++] = m_formats[m_nAt++];
  if (fetched) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

HRESULT CEnumFormatEtc::Skip(ULONG count) {
  m_nAt += count;
  if (m_nAt > m_formats.size()) {
    m_nAt = m_formats.size();
    return S_FALSE;
  }
  return S_OK;
}

HRESULT CEnumFormatEtc::Reset() {
  m_nAt = 0;
  return S_OK;
}

HRESULT CEnumFormatEtc::Clone(IEnumFORMATETC** out) {
  if (!out) return E_INVALIDARG;
  *out = new CEnumFormatEtc(m_formats, m_nAt);
  return S_OK;
}
