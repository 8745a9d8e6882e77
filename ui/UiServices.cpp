/*
 * Thin adapters from the window to the application's string table and log, plus helpers that fill
 * one placeholder and build file-dialog filter strings.
 */
#include "ui/UiServices.h"

#include <cstdarg>

#include "app/DiagLog.h"
#include "app/StringTable.h"
#include "platform/Utf.h"

std::u16string UiText(const std::u16string& key) {
  if (key.empty() || key[0] != u'$') return key;
  return QxStrings().Lookup(key, u"");
}

void UiLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  QxLogWriteV(format, args);
  va_end(args);
}

std::u16string UiFormat(const std::u16string& format, const std::u16string& value) {
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != u'%') continue;
    char16_t c = format[i + 1];
    // Only the first placeholder is replaced, e.g. "%d items" with "3" gives "3 items"; later
    // placeholders stay as written.
    if (c == u'd' || c == u'i' || c == u'u' || c == u's') return format.substr(0, i) + value + format.substr(i + 2);
    // A doubled %% is stepped over so it is never read as a placeholder; it stays in the result as
    // %%.
    if (c == u'%') ++i;
  }
  return format;
}

std::u16string UiFormatInt(const std::u16string& format, long long value) {
  return UiFormat(format, Utf8ToUtf16(std::to_string(value)));
}

std::u16string UiFileFilter(const char16_t* key, const char16_t* pattern) {
  std::u16string filter = UiText(key);
  filter.push_back(u'\0');
  filter += pattern;
  filter.push_back(u'\0');
  filter.push_back(u'\0');
  return filter;
}
