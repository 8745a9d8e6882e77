/*
 * Builds and parses CF_HDROP file list blocks as plain bytes. BuildDropFiles writes the header,
 * wide paths each ended by a zero, and a final zero. ParseDropFiles reads both wide and 8-bit
 * lists from outside input.
 */
#include "ui/dnd/DropFiles.h"

namespace {

void PutLe32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = uint8_t(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Usable(const std::u16string& path) {
  // Paths with an embedded zero are refused, because that zero would end the path early and split
  // it in two.
  return !path.empty() && path.size() <= kDropFilesMaxPath && path.find(u'\0') == std::u16string::npos;
}

void AppendPath(std::vector<uint8_t>* out, const std::u16string& path) {
  for (char16_t c : path) {
    out->push_back(uint8_t(c));
    out->push_back(uint8_t(c >> 8));
  }
  out->push_back(0);
  out->push_back(0);
}

std::u16string Latin1(const std::string& bytes) {
  std::u16string s;
  s.reserve(bytes.size());
  for (unsigned char c : bytes) s.push_back(char16_t(c));
  return s;
}

}  // namespace

std::vector<uint8_t> BuildDropFiles(const std::vector<std::u16string>& folders,
                                    const std::vector<std::u16string>& files) {
  // For example, folder "C:\a" alone gives 20 header bytes, then 10 path bytes including its zero,
  // then the final 2 zero bytes: 32 bytes in all.
  std::vector<uint8_t> out(kDropFilesHeaderSize, 0);
  PutLe32(&out, kDropFilesOffsetFiles, uint32_t(kDropFilesHeaderSize));
  PutLe32(&out, kDropFilesOffsetWide, 1);
  for (const auto& p : folders)
    if (Usable(p)) AppendPath(&out, p);
  for (const auto& p : files)
    if (Usable(p)) AppendPath(&out, p);
  out.push_back(0);
  out.push_back(0);
  return out;
}

bool ParseDropFiles(const uint8_t* data, size_t size, std::vector<std::u16string>* paths, FnDecodeNarrow decode) {
  paths->clear();
  if (!data || size < kDropFilesHeaderSize) return false;
  const uint32_t first = GetLe32(data + kDropFilesOffsetFiles);
  const bool wide = GetLe32(data + kDropFilesOffsetWide) != 0;
  // An offset inside the header or at or past the block's end leaves no place for a path, so the
  // block is refused.
  if (first < kDropFilesHeaderSize || first >= size) return false;
  if (wide) {
    std::u16string path;
    bool tooLong = false;
    for (size_t at = first; at + 2 <= size; at += 2) {
      const char16_t c = char16_t(data[at] | data[at + 1] << 8);
      if (c != 0) {
        // Characters past the limit are dropped while the rest of the path is still read, so the
        // next path starts at the right place.
        if (path.size() < kDropFilesMaxPath) path.push_back(c);
        else tooLong = true;
        continue;
      }
      if (path.empty() && !tooLong) return true;  // the list's final zero
      if (!tooLong) paths->push_back(path);
      path.clear();
      tooLong = false;
    }
    return true;  // no final zero: what ended with its own zero is taken
  }
  if (!decode) decode = &Latin1;
  std::string bytes;
  for (size_t at = first; at < size; ++at) {
    if (data[at] != 0) {
      bytes.push_back(char(data[at]));
      continue;
    }
    // In 8-bit lists an empty string also ends the list; decoded paths that are empty, too long or
    // hold a zero are dropped.
    if (bytes.empty()) return true;
    std::u16string path = decode(bytes);
    if (Usable(path)) paths->push_back(path);
    bytes.clear();
  }
  return true;
}
