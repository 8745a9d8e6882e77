// The volume checker of the qvf tool reads a volume that may be damaged or
// hostile: every byte of it comes from the medium.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/FatCheck.h"

namespace {
class CMemoryDevice : public ISectorDevice {
 public:
  CMemoryDevice(const uint8_t* data, size_t size) : m_data(data, data + size) {
    m_data.resize((size + 511) / 512 * 512 + (size ? 0 : 512), 0);
  }
  bool ReadSectors(const uint64_t* offset, uint32_t length, void* out) override {
    if (*offset % 512 || length == 0 || length % 512 || *offset > m_data.size() || length > m_data.size() - *offset)
      return false;
    std::memcpy(out, m_data.data() + *offset, length);
    return true;
  }
  bool WriteSectors(const uint64_t*, uint32_t, const void*) override { return false; }
  uint64_t GetDataSize() override { return m_data.size(); }

 private:
  std::vector<uint8_t> m_data;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  CMemoryDevice dev(data, size);
  CFatCheckReport r = CheckFatVolume(&dev);
  (void)r;
  return 0;
}
