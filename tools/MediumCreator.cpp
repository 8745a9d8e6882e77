/*
 * Creates the host files of a new medium at their full size with the header in place.
 * QxCreateContainerFiles checks that the blob fits and the volume size is valid, works out each
 * file's full size (a series split through QxSeriesVolumeParts) and refuses when any target name
 * already exists. It then creates each file, writes the header and, for a series, a zeroed prefix
 * sector, extends it by writing its last byte and flushes; any failure deletes what it created.
 * QxRemoveContainerFiles deletes by the same name list.
 */
#include "tools/MediumCreator.h"

#include <cstdio>
#include <cstring>

#include "media/DVRemIO.h"
#include "media/HostFile.h"
#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/LastError.h"

namespace {
constexpr uint64_t kPartAlign = 65536;

std::string LastErrorText() { return "system error " + std::to_string(GetLastError()); }
}  // namespace

// The chunk is the even share rounded up to 64 KiB and the last file takes the remainder:
// 1,000,000 bytes in 3 files gives 393216, 393216, 213568. Rounding can leave nothing for a later
// file (198144 bytes in 3: 131072, 67072, 0), and that layout yields an empty list.
std::vector<uint64_t> QxSeriesVolumeParts(uint64_t volumeBytes, uint32_t files) {
  std::vector<uint64_t> parts;
  if (files == 0 || volumeBytes < uint64_t(files) * kPartAlign) return parts;
  uint64_t chunk = (volumeBytes / files + kPartAlign - 1) / kPartAlign * kPartAlign;
  uint64_t left = volumeBytes;
  for (uint32_t i = 0; i < files; ++i) {
    uint64_t n = (i + 1 == files) ? left : std::min(chunk, left);
    if (n == 0) return {};
    parts.push_back(n);
    left -= n;
  }
  return parts;
}

bool QxBuildContainerHeader(const std::vector<uint8_t>& blob, uint32_t ivBase, std::vector<uint8_t>* header) {
  if (blob.size() > kDvremHeaderSize - kNewHeaderBlobOffset) return false;
  // The header starts all zero, so every byte it does not set is zero; numbers are stored
  // little-endian and the time as eight 16-bit fields in SYSTEMTIME order.
  header->assign(kDvremHeaderSize, 0);
  uint8_t* h = header->data();
  std::memcpy(h + kDvremOffMagic, "DVREM", 5);
  StoreLE32(h + kDvremOffBlobOffset, kNewHeaderBlobOffset);
  StoreLE32(h + kDvremOffVersion, kNewHeaderVersion);
  StoreLE32(h + kDvremOffBlobLength, uint32_t(blob.size()));
  SYSTEMTIME st = QxNowLocalSystemTime();
  const WORD fields[8] = {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond,
                          st.wMilliseconds};
  for (int i = 0; i < 8; ++i) StoreLE16(h + kDvremOffUpdateTime + 2 * i, fields[i]);
  StoreLE32(h + kDvremOffIvBase, ivBase);
  if (!blob.empty()) std::memcpy(h + kNewHeaderBlobOffset, blob.data(), blob.size());
  return true;
}

std::vector<std::u16string> QxContainerFileNames(const std::u16string& folder, const SMediumLayout& layout) {
  std::vector<std::u16string> names;
  if (layout.files == 0) {
    names.push_back(folder + u"DVRem.qvf");
  } else {
    for (uint32_t i = 0; i < layout.files; ++i) names.push_back(DVRemIO::SeriesFileName(folder, false, i));
  }
  return names;
}

void QxRemoveContainerFiles(const std::u16string& folder, const SMediumLayout& layout) {
  for (const auto& n : QxContainerFileNames(folder, layout)) QxHostDeleteFile(n);
}

bool QxCreateContainerFiles(const std::u16string& folder, const SMediumLayout& layout,
                            const std::vector<uint8_t>& blob, std::string* reason) {
  std::vector<uint8_t> header;
  if (!QxBuildContainerHeader(blob, layout.ivBase, &header)) {
    *reason = "key blob too large for the container header";
    return false;
  }
  if (layout.volumeBytes == 0 || layout.volumeBytes % 512) {
    *reason = "volume size must be a positive multiple of 512 bytes";
    return false;
  }
  std::vector<uint64_t> sizes;  // full size of each file
  if (layout.files == 0) {
    sizes.push_back(layout.volumeBytes + kDvremHeaderSize);
  } else {
    std::vector<uint64_t> parts = QxSeriesVolumeParts(layout.volumeBytes, layout.files);
    if (parts.empty()) {
      *reason = "too many files for this size (each needs at least 64 KiB)";
      return false;
    }
    sizes = parts;
    // The first file of a series also holds the prefix sector and the header before its volume
    // part.
    sizes[0] += layout.sectorSize + kDvremHeaderSize;
  }
  std::vector<std::u16string> names = QxContainerFileNames(folder, layout);
  for (size_t i = 0; i < names.size(); ++i) {
    if (QxHostGetAttributes(names[i]) != INVALID_FILE_ATTRIBUTES) {
      for (size_t j = 0; j < i; ++j) QxHostDeleteFile(names[j]);
      *reason = "the folder already holds a medium";
      return false;
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    CQxHostFile f;
    // CREATE_NEW fails if a file appeared after the check, so an existing file is never replaced.
    bool ok = f.Open(names[i], GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    if (ok) {
      // A single file keeps its header after the volume, a series after the prefix sector.
      uint64_t headerAt = layout.files == 0 ? layout.volumeBytes : layout.sectorSize;
      if (i == 0) {
        ok = f.WriteFullAt(headerAt, header.data(), kDvremHeaderSize);
        if (ok && layout.files != 0) {
          std::vector<uint8_t> prefix(layout.sectorSize, 0);
          ok = f.WriteFullAt(0, prefix.data(), uint32_t(prefix.size()));
        }
      }
      // Full length now; the volume area is written by the caller.
      uint8_t zero = 0;
      // The single file's header write already ends at its full size; every other file reaches
      // sizes[i] by writing its last byte.
      if (ok && !(i == 0 && layout.files == 0)) ok = f.WriteFullAt(sizes[i] - 1, &zero, 1);
      if (ok) ok = f.Flush();
    }
    // The system error is read before Close and the deletions can change it; files up to and
    // including the failed one are removed.
    if (!ok) {
      *reason = LastErrorText();
      f.Close();
      for (size_t j = 0; j <= i; ++j) QxHostDeleteFile(names[j]);
      return false;
    }
  }
  return true;
}
