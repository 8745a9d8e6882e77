#include "media/CopyRules.h"

#include "platform/Clock.h"

namespace {

bool IsHost(int32_t type) { return type == FS_TYPE_HOST || type == FS_TYPE_HOST_ENCRYPTED; }

uint64_t U64(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Upper case of the letters FAT folds (Latin-1, Latin Extended-A pairs,
// Greek and Cyrillic); anything else is itself.
char16_t Fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Pairs: even upper, odd lower, except 0x139-0x148 and 0x179-0x17E, where
    // the odd one is upper.
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddUpper) return (c & 1) ? c : char16_t(c - 1);
    return (c & 1) ? char16_t(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  return c;
}

bool Digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A unit as the listing order compares it: folded, letters in lower case so
// that "_" and other marks come before them as in the Windows Explorer.
char16_t NaturalUnit(char16_t c) {
  c = Fold(c);
  return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

}  // namespace

bool QxWriteTimeUtc(IFilesystem* fs, const char16_t* path, FILETIME* out) {
  FILETIME c, a, w;
  if (!fs || !fs->GetFileTimeByName(path, &c, &a, &w)) return false;
  if (IsHost(fs->GetType())) {
    *out = w;
    return true;
  }
  return QxLocalToFileTime(w, out);
}

EOverwriteChoice QxOverwriteChoice(EOverwriteRule rule, IFilesystem* srcFs, const char16_t* src, IFilesystem* dstFs,
                                   const char16_t* dst) {
  switch (rule) {
    case EOverwriteRule::Always: return EOverwriteChoice::Replace;
    case EOverwriteRule::Never: return EOverwriteChoice::Skip;
    case EOverwriteRule::Ask: return EOverwriteChoice::Ask;
    case EOverwriteRule::Update: break;
  }
  const uint64_t ss = srcFs->GetFileSizeByName(src), ds = dstFs->GetFileSizeByName(dst);
  if (ss == ~0ull || ds == ~0ull || ss != ds) return EOverwriteChoice::Replace;
  FILETIME st, dt;
  if (!QxWriteTimeUtc(srcFs, src, &st) || !QxWriteTimeUtc(dstFs, dst, &dt)) return EOverwriteChoice::Replace;
  return U64(st) > U64(dt) + kQxTimeSlack ? EOverwriteChoice::Replace : EOverwriteChoice::Skip;
}

bool QxHasWildcard(const std::u16string& name) { return name.find_first_of(u"*?") != std::u16string::npos; }

bool QxNameMatches(const std::u16string& pattern, const std::u16string& name) {
  // Greedy match with one point to return to after the last "*".
  size_t p = 0, n = 0, star = std::u16string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || (pattern[p] != u'*' && Fold(pattern[p]) == Fold(name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

int QxNaturalCompare(const std::u16string& a, const std::u16string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (Digit(a[i]) && Digit(b[j])) {
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == u'0') ++si;
      while (sj < b.size() && b[sj] == u'0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && Digit(a[ei])) ++ei;
      while (ej < b.size() && Digit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (size_t k = 0; k < ei - si; ++k)
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const char16_t x = NaturalUnit(a[i]), y = NaturalUnit(b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  // Equal without regard to case: a fixed order all the same.
  return a < b ? -1 : a > b ? 1 : 0;
}

// A letter or mark becomes its NaturalUnit. A run of digits becomes u'0'
// (every digit compares alike with every other unit, none of which folds
// into the digits), then the count of its digits without leading zeros in
// two units, then those digits: shorter numbers first, equal lengths digit
// by digit.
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
      key += NaturalUnit(name[i++]);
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
