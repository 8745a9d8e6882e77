/*
 * Tests whether a path's last component is the audit log's long or short name, folding only ASCII
 * A to Z.
 */
#include "media/AuditLogName.h"

#include <string>

static bool EqualsNoCase(const char16_t* a, const char16_t* b) {
  for (; *a && *b; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
    if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
    if (x != y) return false;
  }
  return *a == 0 && *b == 0;
}

bool QxIsAuditLogName(const char16_t* name) {
  if (!name) return false;
  const char16_t* base = name;
  // A trailing separator leaves an empty base, which never matches.
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'\\' || *p == u'/') base = p + 1;
  return EqualsNoCase(base, kQxAuditLogLongName) || EqualsNoCase(base, kQxAuditLogShortName);
}
