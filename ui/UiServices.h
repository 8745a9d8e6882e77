// The few application services the explorer window uses: localised text by
// key, the diagnostic log and the modal message service. The application
// module installs its own implementations at start; until it does, text
// comes from a small built-in English table and the log is silent, so the
// window and its tests run on their own.
#pragma once

#include <cstdint>
#include <string>

struct UiServices {
  // Localised text for a "$" key; null = built-in table.
  std::u16string (*text)(const std::u16string& key) = nullptr;
  // One diagnostic line, already formatted (null = discarded).
  void (*log)(const char* line) = nullptr;
  // Modal message by key; flags are the message-box icon flags (16, 48, 64);
  // withErrorText appends the system text of errorCode. Returns the button.
  int (*message)(void* owner, const std::u16string& key, uint32_t flags, bool withErrorText,
                 uint32_t errorCode) = nullptr;
};

UiServices& GetUiServices();

// Looks up a key; texts that do not begin with "$" are returned unchanged.
std::u16string UiText(const std::u16string& key);
// printf-style diagnostic line through the installed log.
void UiLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Replaces the first %d, %i, %u or %s in a localised format with a value.
std::u16string UiFormat(const std::u16string& format, const std::u16string& value);
std::u16string UiFormatInt(const std::u16string& format, long long value);
