// Result codes of the FAT engine. Every engine operation returns an int:
// 0 or a positive count on success, the negative of one of these codes on
// failure. The file-system interface turns a failure into a Win32 error code
// through FatResultToWin32 and leaves it as the thread's last error.
#pragma once

#include <cstdint>

enum : int {
  FAT_OK = 0,
  FAT_ENOENT = 2,
  FAT_EIO = 5,
  FAT_ENXIO = 6,
  FAT_EBADF = 9,
  FAT_EACCES = 13,
  FAT_EBUSY = 16,
  FAT_EEXIST = 17,
  FAT_ENOTDIR = 20,
  FAT_EISDIR = 21,
  FAT_EINVAL = 22,
  FAT_ENFILE = 23,
  FAT_EFBIG = 27,
  FAT_ENOSPC = 28,
  FAT_ENAMETOOLONG = 38,
  FAT_ENOTEMPTY = 41,
  FAT_EILSEQ = 42,
  FAT_EOVERFLOW = 75,  // a file would reach 4 GiB, the limit of its 32-bit size
  FAT_ENOTSUP = 129,
};

// Win32 error code for a negative (or positive) engine code; codes outside
// the table give ERROR_GEN_FAILURE.
uint32_t FatResultToWin32(int code);
