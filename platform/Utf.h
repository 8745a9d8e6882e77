// UTF-8 <-> UTF-16 conversion for the core (UTF-16 is char16_t).
// Invalid input is replaced by U+FFFD; conversion never fails.
#pragma once

#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// Length of a zero-terminated UTF-16 string.
size_t QxStrLen16(const char16_t* s);

#ifdef _WIN32
// Win32 calls take wchar_t; both are 16-bit code units on Windows.
inline const wchar_t* AsWide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline wchar_t* AsWide(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
inline const char16_t* AsU16(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }
inline char16_t* AsU16(wchar_t* s) { return reinterpret_cast<char16_t*>(s); }
#endif
