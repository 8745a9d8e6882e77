// The data object of a drag out and of the clipboard: CF_HDROP in global
// memory and nothing else (CIDataObject), with its format enumerator
// (CEnumFormatEtc). Windows only.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstdint>
#include <string>
#include <vector>

// The one format offered and accepted.
FORMATETC HDropFormat();
// A movable global block holding bytes; null when it cannot be made.
HGLOBAL GlobalFromBytes(const std::vector<uint8_t>& bytes);
// The bytes of a global block (outside memory: its size bounds the read).
bool BytesFromGlobal(HGLOBAL block, std::vector<uint8_t>* bytes);
// The paths of a CF_HDROP block, 8-bit paths in the host's code page.
bool PathsFromHDrop(HGLOBAL block, std::vector<std::u16string>* paths);

class CIDataObject : public IDataObject {
 public:
  // source: the drag's drop source, held for the object's life (or none).
  explicit CIDataObject(IDropSource* source);
  CIDataObject(const CIDataObject&) = delete;
  CIDataObject& operator=(const CIDataObject&) = delete;

  // A data object offering the file list block (count 1).
  static CIDataObject* ForFiles(const std::vector<uint8_t>& block, IDropSource* source);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Every call hands out a block of its own, which the caller releases.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* fmt, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* fmt, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* fmt) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  // Stores CF_HDROP in global memory (taken when release is set, else
  // copied); every other format is refused.
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* fmt, STGMEDIUM* medium, BOOL release) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override;

 private:
  ~CIDataObject();
  int Find(const FORMATETC* fmt) const;
  volatile LONG m_lRef = 1;
  std::vector<FORMATETC> m_formats;
  std::vector<STGMEDIUM> m_media;
  IDropSource* m_pSource;
};

class CEnumFormatEtc : public IEnumFORMATETC {
 public:
  explicit CEnumFormatEtc(const std::vector<FORMATETC>& formats, size_t at = 0);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* out, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** out) override;

 private:
  ~CEnumFormatEtc() = default;
  volatile LONG m_lRef = 1;
  std::vector<FORMATETC> m_formats;
  size_t m_nAt;
};
