/*
 * Backs ISectorDevice with a host image file through CQxHostFile. Open or Create sets the size and
 * the read-only flag. Every sector read or write first passes Check, which needs an open file and
 * a non-empty, 512-aligned range inside the image.
 */
#include "media/PlainImageDevice.h"

#include <vector>

#include "platform/LastError.h"

bool CPlainImageDevice::Open(const std::u16string& path, bool readOnly) {
  // Any image already open is closed first, so a failed open leaves the device closed with size 0.
  Close();
  DWORD access = readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  if (!m_file.Open(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING)) return false;
  if (!m_file.GetSize(&m_qwSize)) {
    m_file.Close();
    return false;
  }
  m_bReadOnly = readOnly;
  return true;
}

bool CPlainImageDevice::Create(const std::u16string& path, uint64_t size) {
  Close();
  if (!m_file.Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS)) return false;
  std::vector<uint8_t> zeros(65536, 0);
  for (uint64_t at = 0; at < size;) {
    // Zeros go out in pieces of at most 65536 bytes: a 100000-byte image takes 65536 and then
    // 34464.
    uint32_t n = uint32_t(size - at < zeros.size() ? size - at : zeros.size());
    if (!m_file.WriteFullAt(at, zeros.data(), n)) {
      m_file.Close();
      return false;
    }
    at += n;
  }
  m_qwSize = size;
  m_bReadOnly = false;
  return true;
}

void CPlainImageDevice::Close() {
  m_file.Close();
  m_qwSize = 0;
}

bool CPlainImageDevice::Check(const uint64_t* offset, uint32_t length) const {
  if (!m_file.IsOpen()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!offset || (*offset % 512) != 0 || length == 0 || (length % 512) != 0 || *offset > m_qwSize ||
      length > m_qwSize - *offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

bool CPlainImageDevice::ReadSectors(const uint64_t* offset, uint32_t length, void* out) {
  return Check(offset, length) && m_file.ReadFullAt(*offset, out, length);
}

bool CPlainImageDevice::WriteSectors(const uint64_t* offset, uint32_t length, const void* in) {
  if (!Check(offset, length)) return false;
  // On a read-only image the range is still checked, then the write is dropped with success.
  if (m_bReadOnly) return true;
  return m_file.WriteFullAt(*offset, in, length);
}

bool CPlainImageDevice::Flush() { return m_bReadOnly || m_file.Flush(); }
