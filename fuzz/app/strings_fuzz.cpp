// Language file parser and lookups over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "app/QxFormat.h"
#include "app/StringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CQxStringTable t;
  t.Parse(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, text] : t.Entries()) {
    (void)t.Lookup(key);
    (void)t.Lookup(u"^" + key);
  }
  return 0;
}
