// The key blob scrambler: a byte-wise stream over a 16-byte state that every
// scrambled byte feeds back into. The final state is the blob's check state.
#pragma once

#include <cstddef>
#include <cstdint>

enum EBlobScrambleMode { BLOB_SCRAMBLE, BLOB_UNSCRAMBLE };

constexpr size_t kBlobCheckStateSize = 16;

// Scrambles or unscrambles data in place and writes the final state to
// checkState (16 bytes).
void QxBlobScramble(EBlobScrambleMode mode, uint8_t* data, size_t length, uint8_t* checkState);
