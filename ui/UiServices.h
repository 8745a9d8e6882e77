// The window's reach into the application shell: localised text by key
// (the process's string table, filled from resources/lang at start) and the
// diagnostic log. Messages go through UiMessage (ui/UiMessage.h).
#pragma once

#include <cstdint>
#include <string>

// Looks up a "$" key in the process's string table; a key the table lacks
// gives the missing-translation marker. Texts that do not begin with "$"
// are returned unchanged.
std::u16string UiText(const std::u16string& key);
// printf-style diagnostic line through the program's log.
void UiLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Replaces the first %d, %i, %u or %s in a localised format with a value.
std::u16string UiFormat(const std::u16string& format, const std::u16string& value);
std::u16string UiFormatInt(const std::u16string& format, long long value);
// A file dialog's filter: the localised description of key, then the
// pattern ("*.qvf"), each ended with a zero, and the closing zero.
std::u16string UiFileFilter(const char16_t* key, const char16_t* pattern);
