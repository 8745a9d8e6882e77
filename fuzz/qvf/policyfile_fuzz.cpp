// The --policy file of "qvf create" is text from outside the program.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/PolicyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<uint8_t> stored;
  std::string why;
  QxPolicyFromText(std::string(reinterpret_cast<const char*>(data), size), &stored, &why);
  return 0;
}
