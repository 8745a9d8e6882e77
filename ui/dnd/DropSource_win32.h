// The drop source of a drag out of the explorer window: the base behaviour
// (CIDropSource) and the source whose files exist only on the medium
// (CFileDropSource), which extracts them into the drag's folder when the
// button is released over a target. Windows only.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

class CIDropSource : public IDropSource {
 public:
  CIDropSource() = default;
  CIDropSource(const CIDropSource&) = delete;
  CIDropSource& operator=(const CIDropSource&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // Escape cancels, a released left button drops, anything else goes on.
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override;

 protected:
  virtual ~CIDropSource() = default;

 private:
  volatile LONG m_lRef = 1;
};

class CFileDropSource : public CIDropSource {
 public:
  // allowed: the frame's drop-allowed test. extract: copies the selection
  // into the drag's folder (kind 3), pumping messages until it ends; true
  // when every item arrived.
  CFileDropSource(std::function<bool()> allowed, std::function<bool()> extract,
                  std::vector<std::u16string> folders, std::vector<std::u16string> files,
                  std::u16string extractionFolder);

  // When the button is released over a place the drop may go: extract
  // first, then drop; a copy that was stopped or failed cancels the drag, so
  // that no target gets part of the selection.
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;

  bool Dropped() const { return m_bDropped; }
  const std::vector<std::u16string>& Folders() const { return m_lstFolders; }
  const std::vector<std::u16string>& Files() const { return m_lstFiles; }
  const std::u16string& ExtractionFolder() const { return m_strFolder; }

 private:
  std::function<bool()> m_fnAllowed, m_fnExtract;
  std::vector<std::u16string> m_lstFolders, m_lstFiles;  // full medium paths
  std::u16string m_strFolder;
  bool m_bDropped = false;
  bool m_bExtracting = false;
};
