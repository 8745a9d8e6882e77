/*
 * XORs each byte with one of 16 state bytes chosen by its position, then replaces that state byte
 * with the complement of the scrambled byte plus the low 8 bits of the index. Both directions feed
 * back the scrambled byte, so unscrambling ends with the same state that scrambling produced.
 */
#include "crypto/keyblob/BlobScrambler.h"

#include "platform/Endian.h"

// The start state is built from four words at run time (little-endian each).
static void InitialState(uint8_t* s) {
  static const uint32_t kWords[4] = {0x6C0F3A95u, 0xD41E8B27u, 0x3B97E0C4u, 0x85A2516Fu};
  for (int i = 0; i < 4; ++i) StoreLE32(s + 4 * i, kWords[i]);
}

void QxBlobScramble(EBlobScrambleMode mode, uint8_t* data, size_t length, uint8_t* checkState) {
  uint8_t s[16];
  InitialState(s);
  for (size_t i = 0; i < length; ++i) {
    uint8_t in = data[i];
    uint8_t out = uint8_t(in ^ s[i % 16]);
    // Any mode other than BLOB_SCRAMBLE unscrambles, and then the input byte is the scrambled one.
    uint8_t scrambled = mode == BLOB_SCRAMBLE ? out : in;
    data[i] = out;
    // Example: scrambled byte 0x10 at index 17 sets s[1] to ~(0x10 + 0x11) = 0xDE.
    s[i % 16] = uint8_t(~uint8_t(scrambled + uint8_t(i)));
  }
  for (int i = 0; i < 16; ++i) checkState[i] = s[i];
}
