// printf-style formatting for the diagnostic log and the message texts.
//
// The conversions are those of the C library, plus the wide-string forms
// "%ws", "%ls" and "%S" (a zero-terminated UTF-16 string, inserted as UTF-8)
// and "%wc"/"%lc"/"%C" (one UTF-16 unit). The output is always terminated and
// cut at cap - 1 bytes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Returns the number of bytes written (without the terminating zero).
size_t QxFormatV(char* buf, size_t cap, const char* fmt, va_list ap);
size_t QxFormat(char* buf, size_t cap, const char* fmt, ...);

// UTF-16 formatting for visible texts: "%s" and "%ws" both take a UTF-16
// string (the Windows wide-printf convention), "%hs" an 8-bit one; "%c" a
// UTF-16 unit. Numbers as in the C library.
std::u16string QxFormatWV(const char16_t* fmt, va_list ap);
std::u16string QxFormatW(const char16_t* fmt, ...);
