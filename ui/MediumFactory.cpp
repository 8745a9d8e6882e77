#include "ui/MediumFactory.h"

#include "platform/LastError.h"

#if defined(QVF_HAVE_FS_FACTORY)
#include "media/FsFactory.h"

static uint32_t DefaultCreate(IFilesystem** out, const char16_t* path, bool readOnly, int* selector,
                              PFN_PASSWORD_CALLBACK callback, bool* readOnlyPassword, uint32_t sectorSize,
                              std::vector<uint8_t>* keyOut) {
  return FS_CreateInstance(out, path, readOnly, selector, callback, readOnlyPassword, sectorSize, keyOut, nullptr);
}
static void DefaultDestroy(IFilesystem* fs) { FS_DestroyInstance(fs); }
CMediumFactory::PfnCreate CMediumFactory::s_pfnCreate = &DefaultCreate;
CMediumFactory::PfnDestroy CMediumFactory::s_pfnDestroy = &DefaultDestroy;
#else
CMediumFactory::PfnCreate CMediumFactory::s_pfnCreate = nullptr;
CMediumFactory::PfnDestroy CMediumFactory::s_pfnDestroy = nullptr;
#endif

uint32_t CMediumFactory::Create(IFilesystem** out, const char16_t* path, bool readOnly, int selector,
                                PFN_PASSWORD_CALLBACK callback, bool* readOnlyPassword, uint32_t sectorSize,
                                std::vector<uint8_t>* keyOut) {
  *out = nullptr;
  if (!s_pfnCreate) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FS_STATUS_NOT_FAT;
  }
  int sel = selector;
  return s_pfnCreate(out, path, readOnly, &sel, callback, readOnlyPassword, sectorSize, keyOut);
}

void CMediumFactory::Destroy(IFilesystem* fs) {
  if (!fs) return;
  if (s_pfnDestroy)
    s_pfnDestroy(fs);
  else
    delete fs;
}
