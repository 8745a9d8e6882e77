// The file list block of CF_HDROP, the one format in which files leave and
// enter the explorer window (drag and drop, clipboard): a DROPFILES header
// followed by zero-terminated paths and a final zero. Built and read here
// without the window system; the layout and the reading rules are in
// docs/formats.md ("File list block (CF_HDROP)").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Header fields by offset, little-endian 32-bit values.
constexpr size_t kDropFilesOffsetFiles = 0;  // offset of the first path from the block's start
constexpr size_t kDropFilesOffsetPtX = 4;
constexpr size_t kDropFilesOffsetPtY = 8;
constexpr size_t kDropFilesOffsetNonClient = 12;
constexpr size_t kDropFilesOffsetWide = 16;  // non-zero: UTF-16 paths, else 8-bit ones
constexpr size_t kDropFilesHeaderSize = 20;
// Longest path taken from a block, in characters (the longest path the
// host's wide file functions accept). Longer paths are left out, never cut:
// a cut path names another file.
constexpr size_t kDropFilesMaxPath = 32767;

// The block for folders and files (folders first, each list in its order):
// wide paths, the point (0, 0), client coordinates. Empty paths and paths
// with a zero character are left out.
std::vector<uint8_t> BuildDropFiles(const std::vector<std::u16string>& folders,
                                    const std::vector<std::u16string>& files);

// How 8-bit paths of an old-style block become UTF-16 (the window passes the
// host's code page; without one each byte is taken as its own code point).
typedef std::u16string (*FnDecodeNarrow)(const std::string& bytes);

// Reads a block that another program made (outside input): false when the
// header is short or its path offset points outside the block. Paths end at
// their zero; the list ends at an empty path or at the block's end; a last
// path the block cuts off without its zero is left out, and so are paths
// longer than kDropFilesMaxPath.
bool ParseDropFiles(const uint8_t* data, size_t size, std::vector<std::u16string>* paths,
                    FnDecodeNarrow decode = nullptr);
