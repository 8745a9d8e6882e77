// Sizes on the command line: a whole number of bytes with an optional binary
// suffix K, M, G or T (also written KB/KiB ...), for example "64M" or "1G".
#pragma once

#include <cstdint>
#include <string>

// False for an empty, negative, fractional or overflowing value or an unknown
// suffix.
bool ParseSize(const std::string& text, uint64_t* out);

// "1.5 MiB" style text for messages and listings.
std::string FormatSize(uint64_t bytes);
