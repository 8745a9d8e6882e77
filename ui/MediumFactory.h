// How the frame makes and destroys its two file systems. Defaults to the
// media library's factory; tests put their own in its place.
#pragma once

#include <cstdint>
#include <vector>

#include "media/IFilesystem.h"

struct CMediumFactory {
  // (out file system, path or drive string, read-only, type selector (0 the
  // medium, 1 the host), password callback, out read-only-password flag,
  // sector size, out key bytes) -> file-system status.
  using PfnCreate = uint32_t (*)(IFilesystem** out, const char16_t* path, bool readOnly, int* selector,
                                 PFN_PASSWORD_CALLBACK callback, bool* readOnlyPassword, uint32_t sectorSize,
                                 std::vector<uint8_t>* keyOut);
  using PfnDestroy = void (*)(IFilesystem* fs);
  static PfnCreate s_pfnCreate;
  static PfnDestroy s_pfnDestroy;
  static uint32_t Create(IFilesystem** out, const char16_t* path, bool readOnly, int selector,
                         PFN_PASSWORD_CALLBACK callback, bool* readOnlyPassword, uint32_t sectorSize,
                         std::vector<uint8_t>* keyOut);
  static void Destroy(IFilesystem* fs);
};
