// Composite operations of the file-system base: copy-file, copy-tree,
// count-tree. (Placeholder bodies until the workers' rules are built.)
#include "media/IFilesystem.h"
#include "media/IUICallback.h"
#include "platform/LastError.h"

uint64_t IFilesystem::CopyFileTo(IFilesystem*, const char16_t*, const char16_t*, IUICallback*, bool) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return ~0ull;
}

uint64_t IFilesystem::CopyTreeTo(IFilesystem*, const char16_t*, const char16_t*, IUICallback*, bool, bool,
                                 uint64_t*) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return ~0ull;
}

void IFilesystem::CountTree(const char16_t*, uint32_t* count) {
  if (count) *count = 0;
}
