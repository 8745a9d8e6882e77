// Base64 (standard alphabet, '=' padding) as the password policy is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Blanks and the control characters 7 to 13 are skipped anywhere. Padding
// ends the data; after it only padding and skipped characters may follow.
// False for any other character or a dangling single digit.
bool QxBase64Decode(const char* text, size_t length, std::vector<uint8_t>* out);
// Encodes with padding and no line breaks (for the authoring side).
void QxBase64Encode(const uint8_t* data, size_t length, std::vector<uint8_t>* text);
