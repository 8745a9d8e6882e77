// What opening, unlocking or re-keying a medium reports, and the password
// prompt that the key managers call. Shared by the key managers, the sector
// layer's factory, the volume layer and every front end.
#pragma once

#include <cstdint>
#include <functional>

// File-system status codes.
enum : uint32_t {
  FS_STATUS_SUCCESS = 0x8000,
  FS_STATUS_ACCESS_DENIED = 0x8001,
  FS_STATUS_STANDALONE_FORBIDDEN = 0x8002,
  FS_STATUS_HEADER_DAMAGED = 0x8003,
  FS_STATUS_DECRYPT_FAILED = 0x8004,
  FS_STATUS_TOO_MANY_ATTEMPTS = 0x8005,
  FS_STATUS_ACCESS_DENIED2 = 0x8006,
  FS_STATUS_LOCKED_REMOTE_HELP = 0x8007,
  FS_STATUS_CONTAINER_OPEN_FAILED = 0x8008,
  FS_STATUS_NOT_FAT = 0x8009,
  FS_STATUS_INTERNAL_A = 0x800A,
  FS_STATUS_INTERNAL_B = 0x800B,
  FS_STATUS_NOT_SUPPORTED = 0x800C,
  FS_STATUS_INTERNAL_D = 0x800D,
  FS_STATUS_DEVICE_ACCESS_DENIED = 0x800E,
  FS_STATUS_LOCKED_AUTO_ONLY = 0x800F,
  FS_STATUS_LOCKED_NO_HELP = 0x8010,
};

// Password callback: (buffer of 256 UTF-16 characters, want-new, show-incorrect,
// policy note) -> 1 when the user confirmed and the buffer was filled, 0 when
// the user cancelled. Shared by unlock, password change and key recovery.
typedef int (*PFN_PASSWORD_CALLBACK)(char16_t* buffer, bool wantNew, bool showIncorrect, const char16_t* policyNote);

// The key managers' prompt: the same call as PFN_PASSWORD_CALLBACK, from any
// callable (a plain callback converts; an empty prompt means "cancelled").
typedef std::function<int(char16_t* buffer, bool newPassword, bool wrongBefore, const char16_t* note)>
    QxPasswordPrompt;
// Current UTC time as FILETIME units; the key managers take one so that
// tests can set the time that lock-outs are measured against.
typedef std::function<uint64_t()> QxUtcClock;
