// The About dialog's (100) text: "$ID_ABT_TEXT" with the program's own file
// version, read from its version resource; 8.0.0 when that cannot be read.
// Portable: the resource bytes are parsed here, bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SFileVersion {
  uint16_t major = 8, minor = 0, build = 0;
};

// Finds the fixed file information (signature 0xFEEF04BD, dword aligned) in
// a VS_VERSION_INFO resource and takes the high and low words of its most
// significant version double-word and the low word of the least
// significant one. False, with 8.0.0 in *out, when it is not there whole.
bool ParseFileVersion(const uint8_t* data, size_t size, SFileVersion* out);

std::u16string AboutText(const SFileVersion& version);
