// The client's reply is outside input: feed arbitrary bytes as the reply
// stream of an exchange.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/ClientPipe.h"

namespace {
// Discards every write and serves reads from the fuzz input in order, so the input acts as the
// whole reply stream.
class CReplayStream : public IQxPipeStream {
 public:
  CReplayStream(const uint8_t* d, size_t n) : m_d(d), m_n(n) {}
  bool Write(const void*, size_t) override { return true; }
  bool Read(void* out, size_t len) override {
    // m_pos never exceeds m_n, so this cannot underflow. A read longer than what remains fails and
    // consumes nothing.
    if (len > m_n - m_pos) return false;
    memcpy(out, m_d + m_pos, len);
    m_pos += len;
    return true;
  }

 private:
  const uint8_t* m_d;
  size_t m_n;
  size_t m_pos = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CReplayStream stream(data, size);
  CPipeRequest req;
  req.SetCommand(0x141F);
  const uint8_t drive = 'E';
  req.SetPayload(&drive, 1);
  if (req.TransactOver(stream) && req.ReplyLength() > 0) {
    // The volatile XOR forces every reported reply byte to be read.
    volatile uint8_t sink = 0;
    for (int32_t i = 0; i < req.ReplyLength(); ++i) sink ^= req.ReplyData()[i];
  }
  return 0;
}
