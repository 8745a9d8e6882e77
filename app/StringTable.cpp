#include "app/StringTable.h"

#include <cstdarg>

#include "app/QxFormat.h"
#include "platform/Utf.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// "\t" -> tab, "\n" -> line feed, "\\" -> "\", in this order.
std::string Unescape(std::string s) {
  ReplaceAll(s, "\\t", "\t");
  ReplaceAll(s, "\\n", "\n");
  ReplaceAll(s, "\\\\", "\\");
  return s;
}

}  // namespace

bool CQxStringTable::Parse(const char* data, size_t len) {
  if (!data || len == 0) return false;
  // The text ends at its terminating zero, if any.
  for (size_t i = 0; i < len; ++i) {
    if (data[i] == 0) {
      len = i;
      break;
    }
  }
  if (len == 0) return false;

  size_t pos = 0;
  // Takes the bytes up to the next line feed; tells whether one was found.
  auto takeLine = [&](std::string* line) {
    size_t end = pos;
    while (end < len && data[end] != '\n') ++end;
    *line = Trim(std::string(data + pos, end - pos));
    const bool lf = end < len;
    pos = lf ? end + 1 : end;
    return lf;
  };

  while (pos < len) {
    // Control characters, blanks and non-ASCII bytes before a line (this
    // also drops a byte-order mark).
    while (pos < len && (uint8_t(data[pos]) < 33 || uint8_t(data[pos]) >= 128)) ++pos;
    if (pos >= len) break;
    std::string line;
    bool lf = takeLine(&line);
    while (!line.empty() && line.back() == '\\' && lf) {
      line.pop_back();
      std::string next;
      lf = takeLine(&next);
      line += next;
    }
    if (line.empty() || line[0] == ';' || line[0] == '/') continue;
    // Split first, then trim and unescape each side, so that a text may
    // end in an escaped line feed or tab.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::u16string key = Utf8ToUtf16(Unescape(Trim(line.substr(0, eq))));
    std::u16string text = Utf8ToUtf16(Unescape(Trim(line.substr(eq + 1))));
    if (!text.empty() && text[0] == u'^') text = Lookup(text.substr(1));
    m_map[key] = text;
  }
  return true;
}

std::u16string CQxStringTable::Lookup(const std::u16string& key, const char16_t* def) const {
  std::u16string text;
  auto it = m_map.find(key);
  if (it != m_map.end())
    text = it->second;
  else
    text = def ? std::u16string(def) : key;
  if (text.empty() && !key.empty()) return kMissingPrefix + key + kMissingSuffix;
  return text;
}

AutoClientLocalise& QxStrings() {
  static AutoClientLocalise* s_pTable = new AutoClientLocalise;
  return *s_pTable;
}

std::u16string QxLoadString(const std::u16string& keyOrText) {
  if (keyOrText.empty() || keyOrText[0] != u'$') return keyOrText;
  return QxStrings().Lookup(keyOrText);
}

std::u16string QxLoadStringF(const char16_t* key, ...) {
  std::u16string fmt = QxLoadString(key ? key : u"");
  va_list ap;
  va_start(ap, key);
  std::u16string r = QxFormatWV(fmt.c_str(), ap);
  va_end(ap);
  return r;
}
