// The OEM code page of short names (code page 850, the default of DOS and of
// the common FAT tools in Western Europe). Names the engine writes are pure
// ASCII; bytes 0x80..0xFF of names written elsewhere are shown through it.
#pragma once

#include <cstdint>
#include <string>

// UTF-8 text of OEM bytes.
std::string FatOemToUtf8(const uint8_t* bytes, size_t count);
