// The query to an installed full client over its local named pipe: one
// request, one reply per connection.
//
// Wire format (little-endian): a 16-byte header - command, marker 0xABBA,
// payload length, reserved 0 - then the payload. The reply has the same
// header, then as many bytes as its length says when that is positive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The two questions the frame asks, each with the medium's drive letter as
// a one-byte payload.
enum : uint32_t {
  kQxPipeCmdOwnsMedium = 0x141F,   // reply byte 0: the client shows it; else access denied
  kQxPipeCmdClientDrive = 0x141E,  // reply byte: the letter of the decrypted drive
};
constexpr uint32_t kQxPipeMarker = 0xABBA;
constexpr size_t kQxPipeHeaderSize = 16;
// Replies longer than this are refused rather than allocated.
constexpr int32_t kQxPipeMaxReply = 0x100000;
extern const char kQxClientPipeName[];  // "\\.\pipe\Tessaly"

// The byte stream of one connection. Read and Write move exactly len bytes
// or fail.
class IQxPipeStream {
 public:
  virtual ~IQxPipeStream() = default;
  virtual bool Write(const void* data, size_t len) = 0;
  virtual bool Read(void* data, size_t len) = 0;
};

class CPipeRequest {
 public:
  CPipeRequest() = default;
  void SetCommand(uint32_t command) { m_uCommand = command; }
  void SetPayload(const void* data, size_t len);

  // Opens the client's pipe and runs the exchange; the pipe is closed
  // again before returning. False when the pipe cannot be opened or any
  // part of the exchange fails. pipeName is for tests.
  bool Transact(const char* pipeName = kQxClientPipeName);
  // The exchange over an open stream.
  bool TransactOver(IQxPipeStream& stream);

  uint32_t Command() const { return m_uCommand; }
  uint32_t Marker() const { return m_uMarker; }
  int32_t ReplyLength() const { return int32_t(m_uLength); }
  const uint8_t* ReplyData() const { return m_reply.empty() ? nullptr : m_reply.data(); }
  // A one-byte reply as the client sends it: a signed character (a drive
  // letter only when positive). False when the reply is not one byte.
  bool ReplyChar(int* value) const;

  // The 16 header bytes as they go on the wire, and back.
  void EncodeHeader(uint8_t out[kQxPipeHeaderSize]) const;
  void DecodeHeader(const uint8_t in[kQxPipeHeaderSize]);

 private:
  uint32_t m_uCommand = 0;
  uint32_t m_uMarker = kQxPipeMarker;
  uint32_t m_uLength = 0;
  uint32_t m_uReserved = 0;
  std::vector<uint8_t> m_payload;
  std::vector<uint8_t> m_reply;
};
