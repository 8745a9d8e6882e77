/*
 * Turns an engine result code into the Win32 error code that the file-system interface leaves as
 * the thread's last error.
 */
#include "fat/FatResult.h"

#include "platform/Win32Compat.h"

uint32_t FatResultToWin32(int code) {
  // Either sign maps alike, so a negative engine return can be passed in as it is.
  if (code < 0) code = -code;
  switch (code) {
    case FAT_OK: return ERROR_SUCCESS;
    case FAT_ENOENT: return 2;
    case FAT_EIO: return 30;
    // Several engine codes share one Win32 value, so the mapping cannot be reversed.
    case FAT_ENXIO: return 21;
    case FAT_EBADF: return 6;
    case FAT_EACCES: return 5;
    case FAT_EBUSY: return 21;
    case FAT_EEXIST: return 80;
    case FAT_ENOTDIR: return 1006;
    case FAT_EISDIR: return 267;
    case FAT_EINVAL: return 6;
    case FAT_ENFILE: return 4;
    case FAT_EFBIG: return 1006;
    case FAT_ENOSPC: return 112;
    case FAT_ENAMETOOLONG: return 206;
    case FAT_ENOTEMPTY: return 145;
    case FAT_EILSEQ: return 206;
    case FAT_EOVERFLOW: return 223;
    case FAT_ENOTSUP: return 50;
    default: return 31;
  }
}
