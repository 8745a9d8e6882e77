/*
 * Sends a request as a 16-byte header of four little-endian 32-bit words plus the payload, then
 * reads the reply header back into the same fields, then the reply body. After TransactOver,
 * Command, Marker and ReplyLength therefore describe the reply rather than the request.
 */
#include "app/ClientPipe.h"

#include <cstring>

#include "platform/Endian.h"

const char kQxClientPipeName[] = "\\\\.\\pipe\\Tessaly";

void CPipeRequest::SetPayload(const void* data, size_t len) {
  m_payload.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
  // The length field keeps only the low 32 bits of len.
  m_uLength = uint32_t(len);
}

void CPipeRequest::EncodeHeader(uint8_t out[kQxPipeHeaderSize]) const {
  StoreLE32(out + 0, m_uCommand);
  StoreLE32(out + 4, m_uMarker);
  StoreLE32(out + 8, m_uLength);
  StoreLE32(out + 12, m_uReserved);
}

void CPipeRequest::DecodeHeader(const uint8_t in[kQxPipeHeaderSize]) {
  m_uCommand = LoadLE32(in + 0);
  m_uMarker = LoadLE32(in + 4);
  m_uLength = LoadLE32(in + 8);
  m_uReserved = LoadLE32(in + 12);
}

bool CPipeRequest::ReplyChar(int* value) const {
  // The header's length and the bytes actually read must both be one.
  if (ReplyLength() != 1 || m_reply.size() != 1) return false;
  // The byte is sign-extended: 0xFF gives -1, while 0x45 gives 69.
  if (value) *value = int(int8_t(m_reply[0]));
  return true;
}

bool CPipeRequest::TransactOver(IQxPipeStream& stream) {
  uint8_t header[kQxPipeHeaderSize];
  EncodeHeader(header);
  if (!stream.Write(header, sizeof header)) return false;
  if (m_uLength != 0 && !stream.Write(m_payload.data(), m_payload.size())) return false;
  if (!stream.Read(header, sizeof header)) return false;
  DecodeHeader(header);
  const int32_t len = ReplyLength();
  // The length is read as signed, so a header length of 0xFFFFFFFF counts as -1: no body, and the
  // call succeeds.
  if (len <= 0) return true;
  // The reply is refused before anything is allocated.
  if (len > kQxPipeMaxReply) return false;
  m_reply.assign(size_t(len), 0);
  return stream.Read(m_reply.data(), m_reply.size());
}
