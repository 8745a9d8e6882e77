// Unicode simple lower-case mapping used for case-insensitive name matching.
#pragma once

#include <cstdint>

// Lower-case form of one code point; code points without a mapping (and
// those outside the folded pages) are returned unchanged.
uint32_t FatSimpleLower(uint32_t c);
