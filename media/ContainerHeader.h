// The 64 KB container header: field offsets and the rewrite with a new key
// blob (shared by the sector layer and the mounted-volume back end).
#pragma once

#include <cstdint>

constexpr uint32_t kDvremHeaderSize = 65536;
constexpr uint32_t kDvremOffMagic = 0;        // "DVREM"
constexpr uint32_t kDvremOffBlobOffset = 8;   // u32: key blob offset inside the header
constexpr uint32_t kDvremOffVersion = 12;     // u32: 3 or more
constexpr uint32_t kDvremOffBlobLength = 32;  // u32: key blob length
constexpr uint32_t kDvremOffUpdateTime = 100; // SYSTEMTIME, local time of the last rewrite
constexpr uint32_t kDvremOffIvBase = 120;     // u32: added to every volume offset for the IV
constexpr uint32_t kDvremMinVersion = 3;
// The header is written in sectors of this size; the first holds every
// field, so a rewrite of it switches the blob offset in one write.
constexpr uint32_t kDvremHeaderSector = 512;

// True when the header carries the magic "DVREM".
bool QxHeaderHasMagic(const uint8_t* header);
// Bounds of the key blob; false when it does not lie inside the header.
bool QxHeaderBlobBounds(const uint8_t* header, uint32_t* offset, uint32_t* length);
// fresh = cached with the new blob at the blob offset, the blob length and
// the current local time set. False with ERROR_INVALID_PARAMETER (87) when
// the blob would reach past the header's end.
bool QxBuildHeaderWithBlob(const uint8_t* cached, const uint8_t* blob, uint32_t length, uint8_t* fresh);
// Where a new blob of 'length' bytes can be written before the offset is
// switched to it: a multiple of 512 outside the first sector and outside
// the sectors of the current blob (curOff, curLen), whose 'length' bytes are
// all zero (unused): right after the current blob, else right after the
// first sector. 0 when there is no such place.
uint32_t QxFreeBlobPlace(const uint8_t* header, uint32_t curOff, uint32_t curLen, uint32_t length);
