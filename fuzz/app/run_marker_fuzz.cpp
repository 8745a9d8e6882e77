// A leftover temporary folder's run marker is read at start-up from a folder
// any earlier run (or anyone who can write the user's temporary folder) may
// have filled: parse it, and every copy it yields must stay below the folder
// and survive a serialise/parse round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/RunMarker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kRunMarkerMaxBytes) return 0;
  std::vector<SMarkerCopy> copies;
  if (!ParseRunMarker(std::string(reinterpret_cast<const char*>(data), size), &copies)) return 0;
  for (const auto& c : copies) {
    const std::u16string& p = c.relPath;
    if (p.empty() || p[0] == u'\\' || p[0] == u'/' || (p.size() > 1 && p[1] == u':')) abort();
    // No step climbs out of the folder.
    size_t start = 0;
    while (start <= p.size()) {
      size_t end = p.find_first_of(u"\\/", start);
      if (end == std::u16string::npos) end = p.size();
      if (p.compare(start, end - start, u"..") == 0) abort();
      start = end + 1;
    }
  }
  std::vector<SMarkerCopy> again;
  if (!ParseRunMarker(SerialiseRunMarker(copies), &again) || again.size() != copies.size()) abort();
  for (size_t i = 0; i < copies.size(); ++i)
    if (again[i].relPath != copies[i].relPath || again[i].writeTime != copies[i].writeTime) abort();
  return 0;
}
