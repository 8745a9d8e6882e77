/*
 * Serves byte-range reads and writes on a sector device by rounding each request out to whole
 * sectors, moving at most one run per step through one buffer. Bytes of a partly covered sector
 * are kept by reading it before writing it back.
 */
#include "mount/RawImageOps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/SectorDevice.h"

namespace {
constexpr uint32_t kSector = 512;
// Whole sectors are moved in runs of at most this many bytes.
constexpr uint32_t kRun = 1u << 20;
}  // namespace

CRawImageOps::CRawImageOps(ISectorDevice* device, uint64_t size, bool readOnly)
    : m_pDevice(device), m_nSize(size / kSector * kSector), m_bReadOnly(readOnly), m_buffer(kRun) {}

int CRawImageOps::Read(void* buffer, uint32_t size, uint64_t offset) {
  if (offset >= m_nSize || size == 0) return 0;
  size = uint32_t(std::min<uint64_t>(size, m_nSize - offset));
  size = std::min<uint32_t>(size, 0x7FFFFFFFu);
  return Transfer(static_cast<uint8_t*>(buffer), nullptr, size, offset);
}

int CRawImageOps::Write(const void* buffer, uint32_t size, uint64_t offset) {
  if (m_bReadOnly) return -EROFS;
  if (size == 0) return 0;
  // The whole write must fit; none is shortened at the end.
  if (offset >= m_nSize || size > m_nSize - offset) return -ENOSPC;
  size = std::min<uint32_t>(size, 0x7FFFFFFFu);
  m_bWritten = true;
  return Transfer(nullptr, static_cast<const uint8_t*>(buffer), size, offset);
}

int CRawImageOps::Transfer(uint8_t* out, const uint8_t* in, uint32_t size, uint64_t offset) {
  uint32_t done = 0;
  while (done < size) {
    const uint64_t at = offset + done;
    const uint64_t first = at / kSector * kSector;
    const uint32_t skip = uint32_t(at - first);
    // Whole sectors covering the rest of the request, at most one run.
    uint64_t span = std::min<uint64_t>(uint64_t(skip) + (size - done), kRun);
    span = (span + kSector - 1) / kSector * kSector;
    span = std::min<uint64_t>(span, m_nSize - first);
    const uint32_t take = uint32_t(std::min<uint64_t>(span - skip, size - done));
    const bool partial = skip != 0 || (take % kSector) != 0;
    if (out || partial) {
      // After some bytes moved, a failure returns that count instead of an error.
      if (!m_pDevice->ReadSectors(&first, uint32_t(span), m_buffer.data())) return done ? int(done) : -EIO;
    }
    if (out) {
      std::memcpy(out + done, m_buffer.data() + skip, take);
    } else {
      std::memcpy(m_buffer.data() + skip, in + done, take);
      if (!m_pDevice->WriteSectors(&first, uint32_t(span), m_buffer.data())) return done ? int(done) : -EIO;
    }
    done += take;
  }
  return int(done);
}

int CRawImageOps::Flush() {
  if (m_bReadOnly) return 0;
  return m_pDevice->Flush() ? 0 : -EIO;
}
