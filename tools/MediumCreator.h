// Lays out the container files of a new medium: a single "DVRem.qvf" (volume,
// then the 64 KB header) or a series "dvrem000.qvf", "DVREM001.QVF", ... (one
// sector of prefix, the header, then the volume running on across the files).
// The volume part of every file of a series is a whole number of 64 KiB, so a
// cluster never spans two files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SMediumLayout {
  uint64_t volumeBytes = 0;   // multiple of 512
  uint32_t files = 0;         // 0: single file; N >= 1: series of N files
  uint32_t sectorSize = 512;  // length of the series' prefix
  uint32_t ivBase = 0;
};

// Header version and key blob offset written into new headers.
constexpr uint32_t kNewHeaderVersion = 3;
constexpr uint32_t kNewHeaderBlobOffset = 512;

// Volume bytes held by each file of a series (empty when the layout cannot be
// split that way: fewer than 64 KiB per file).
std::vector<uint64_t> QxSeriesVolumeParts(uint64_t volumeBytes, uint32_t files);

// The 65536-byte header: magic, blob offset, version, blob length, update
// time (local), IV base, the blob. False when the blob does not fit.
bool QxBuildContainerHeader(const std::vector<uint8_t>& blob, uint32_t ivBase, std::vector<uint8_t>* header);

// Names of the files of a layout inside folder (which ends in a separator).
std::vector<std::u16string> QxContainerFileNames(const std::u16string& folder, const SMediumLayout& layout);

// Creates the files (refusing to replace existing ones) at their full size
// with the header in place; the volume area is left for the caller to fill
// through the sector layer. On failure removes what it created and says why.
bool QxCreateContainerFiles(const std::u16string& folder, const SMediumLayout& layout,
                            const std::vector<uint8_t>& blob, std::string* reason);

// Removes the files of a layout (cleanup after a failed or interrupted create).
void QxRemoveContainerFiles(const std::u16string& folder, const SMediumLayout& layout);
