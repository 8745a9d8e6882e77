#include "media/LongPath.h"

#include "platform/LastError.h"

bool QxMakeLongPath(const char16_t* path, std::u16string* out) {
  out->clear();
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::u16string p(path);
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  if (p.compare(0, 4, u"\\\\?\\") == 0 || p.compare(0, 4, u"\\\\.\\") == 0) {
    *out = p;
  } else if (p.compare(0, 2, u"\\\\") == 0) {
    *out = u"\\\\?\\unc\\" + p.substr(2);
  } else {
    *out = u"\\\\?\\" + p;
  }
  // The +1 is the terminator, so a 32766-character result passes and a 32767-character one fails.
  if (out->size() + 1 > kQxLongPathMax) {
    out->clear();
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}
