/*
 * Opens the medium through either a test-installed create function or CVolume::Open, and records
 * the result in a CMediumSession. The session holds either a volume that supplies the file system
 * or, from the test seam, a bare file system it owns. Destroy routes each file system to the
 * test's destroy function when one is set, otherwise to FS_DestroyInstance.
 */
#include "ui/MediumFactory.h"

#include "volume/FsFactory.h"

CMediumFactory::PfnCreate CMediumFactory::s_pfnCreate = nullptr;
CMediumFactory::PfnDestroy CMediumFactory::s_pfnDestroy = nullptr;

void CMediumSession::Close() {
  // A volume's file system belongs to the volume and is released with it; only a test-supplied one
  // is destroyed directly.
  if (m_pVolume) {
    m_pVolume->Close();
    m_pVolume.reset();
  } else if (m_pFs) {
    CMediumFactory::Destroy(m_pFs);
  }
  m_pFs = nullptr;
  m_bReadOnlyPassword = false;
}

uint32_t CMediumFactory::OpenMedium(const SVolumeRequest& req, CMediumSession* session, SVolumeFailure* why,
                                    std::vector<uint8_t>* keyOut) {
  // Any medium the session held is closed before opening.
  session->Close();
  if (s_pfnCreate) {
    int selector = FS_SELECT_CONTAINER;
    IFilesystem* fs = nullptr;
    bool roPassword = false;
    // Either read-only flag opens read-only.
    const uint32_t status = s_pfnCreate(&fs, req.location.c_str(), req.readOnly || req.openReadOnly, &selector,
                                        req.prompt, &roPassword, req.sectorSize, keyOut);
    if (status != FS_STATUS_SUCCESS) {
      // A non-FAT failure with a read-only password is reported as that read-only reason.
      if (status == FS_STATUS_NOT_FAT && roPassword && why) why->readOnly = EReadOnlyReason::ReadOnlyPassword;
      // Whatever the failed call produced is freed; Destroy ignores null.
      Destroy(fs);
      return status;
    }
    session->m_pFs = fs;
    session->m_bReadOnlyPassword = roPassword;
    return status;
  }
  const uint32_t status = CVolume::Open(req, &session->m_pVolume, why, keyOut);
  if (status != FS_STATUS_SUCCESS) return status;
  // The file system is borrowed from the volume, which keeps owning it.
  session->m_pFs = session->m_pVolume->FileSystem();
  session->m_bReadOnlyPassword = session->m_pVolume->OpenedWithReadOnlyPassword();
  // A medium with a missing part still opens successfully; why receives the reason and the gap.
  if (session->Incomplete() && why) {
    why->reason = EVolumeFailure::Incomplete;
    why->readOnly = EReadOnlyReason::Incomplete;
    why->gap = session->m_pVolume->Gap();
  }
  return status;
}

IFilesystem* CMediumFactory::CreateHost(uint32_t* status) {
  IFilesystem* fs = nullptr;
  int selector = FS_SELECT_HOST;
  if (s_pfnCreate)
    *status = s_pfnCreate(&fs, nullptr, false, &selector, nullptr, nullptr, 512, nullptr);
  else
    *status = FS_CreateInstance(&fs, nullptr, false, &selector, nullptr, nullptr, 512, nullptr, nullptr);
  if (*status != FS_STATUS_SUCCESS) {
    Destroy(fs);
    return nullptr;
  }
  return fs;
}

void CMediumFactory::Destroy(IFilesystem* fs) {
  if (!fs) return;
  if (s_pfnDestroy)
    s_pfnDestroy(fs);
  else
    FS_DestroyInstance(fs);
}
