// The file list block that the drop targets and Paste read from other
// programs: any bytes parse without reading outside them, and the paths of a
// block that parses build a block that parses to the same paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/dnd/DropFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that any read past it is seen.
  std::vector<uint8_t> bytes(data, data + size);
  std::vector<std::u16string> paths;
  if (!ParseDropFiles(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &paths)) {
    if (!paths.empty()) abort();
    return 0;
  }
  for (const auto& p : paths)
    if (p.empty() || p.size() > kDropFilesMaxPath || p.find(u'\0') != std::u16string::npos) abort();
  const std::vector<uint8_t> again = BuildDropFiles({}, paths);
  std::vector<std::u16string> back;
  if (!ParseDropFiles(again.data(), again.size(), &back) || back != paths) abort();
  return 0;
}
