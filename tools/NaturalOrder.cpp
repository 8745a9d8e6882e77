#include "tools/NaturalOrder.h"

#include <cstdint>

namespace {

// Upper case of the letters FAT folds, as QxNaturalCompare folds them
// (Latin-1, Latin Extended-A pairs, Greek, Cyrillic); anything else is
// itself. The tool's unit test holds the two orders equal for every unit.
char16_t Fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddUpper) return (c & 1) ? c : char16_t(c - 1);
    return (c & 1) ? char16_t(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  return c;
}

bool Digit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

// A letter or mark becomes its folded unit, ASCII letters in lower case so
// that "_" sorts before them. A run of digits becomes u'0' (every digit
// compares alike with every other unit, none of which folds into the digits),
// then the count of its digits without leading zeros in two units, then
// those digits: shorter numbers first, equal lengths digit by digit.
std::u16string QxNaturalKey(const std::u16string& name) {
  std::u16string key;
  key.reserve(name.size() + 4);
  QxAppendNaturalKey(name, &key);
  return key;
}

void QxAppendNaturalKey(const std::u16string& name, std::u16string* out) {
  std::u16string& key = *out;
  size_t i = 0;
  while (i < name.size()) {
    if (!Digit(name[i])) {
      char16_t c = Fold(name[i++]);
      key += c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
      continue;
    }
    while (i < name.size() && name[i] == u'0') ++i;
    size_t end = i;
    while (end < name.size() && Digit(name[end])) ++end;
    const uint32_t digits = uint32_t(end - i);
    key += u'0';
    key += char16_t(digits >> 16);
    key += char16_t(digits & 0xFFFF);
    key.append(name, i, end - i);
    i = end;
  }
}
