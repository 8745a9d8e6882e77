/*
 * Converts and compares FAT names. It covers strict UTF-8 decoding, UTF-8/UTF-16 conversion,
 * case-folded comparison and hashing, building 8.3 short names and search patterns, numeric tails,
 * and wildcard matching. Decoding rejects overlong forms, surrogates and values above U+10FFFF, so
 * a malformed name gives -FAT_EILSEQ or false. FatNameEquals, FatNameFoldHash and long-pattern
 * matching share one fold, so names that compare equal also hash equal.
 */
#include "fat/FatNames.h"

#include <cstring>
#include <vector>

#include "fat/CaseMap.h"
#include "fat/FatResult.h"
#include "fat/OemCodePage.h"

// Returns the sequence length (1 to 4) with the code point, or 0 on failure. Failures are a bad
// lead byte, a truncated or broken sequence, an overlong form, a surrogate, or a value past
// U+10FFFF. For example, C0 80 decodes to 0, which is below 0x80, so it is rejected. i must be
// below s.size().
size_t FatUtf8Decode(const std::string& s, size_t i, uint32_t* cp) {
  const size_t n = s.size();
  const uint8_t b0 = uint8_t(s[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  uint32_t c, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    const uint8_t b = uint8_t(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return len;
}

int FatUtf8ToUtf16(const std::string& s, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    uint32_t c;
    size_t len = FatUtf8Decode(s, i, &c);
    if (!len) return -FAT_EILSEQ;
    // Supplementary code points become surrogate pairs. For U+1F600, 0xF600 splits into D83D and
    // DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      *out += char16_t(0xD800 + (c >> 10));
      *out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      *out += char16_t(c);
    }
    i += len;
  }
  return 0;
}

static void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c < 0x800) {
    *out += char(0xC0 | (c >> 6));
    *out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += char(0xE0 | (c >> 12));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  } else {
    *out += char(0xF0 | (c >> 18));
    *out += char(0x80 | ((c >> 12) & 0x3F));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  }
}

int FatUtf16ToUtf8(const char16_t* u, size_t count, std::string* out) {
  out->clear();
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = u[i];
    // A high surrogate must be followed by a low one. A lone low surrogate is refused below.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= count || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF) return -FAT_EILSEQ;
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return -FAT_EILSEQ;
    }
    AppendUtf8(out, c);
  }
  return 0;
}

// ASCII letters go to upper case while other code points go through FatSimpleLower. Comparison
// only needs both sides mapped the same way.
static uint32_t Fold(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  return FatSimpleLower(c);
}

// Returns 1 when equal, 0 when different, or -FAT_EILSEQ. Decoding stops at the first difference,
// so a bad byte after it is not seen.
int FatNameEquals(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t ca, cb;
    size_t la = FatUtf8Decode(a, i, &ca), lb = FatUtf8Decode(b, j, &cb);
    if (!la || !lb) return -FAT_EILSEQ;
    if (Fold(ca) != Fold(cb)) return 0;
    i += la;
    j += lb;
  }
  // A name that is a prefix of the other is not equal.
  return (i == a.size() && j == b.size()) ? 1 : 0;
}

bool FatNameFoldHash(const std::string& name, uint64_t* hash) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over 32-bit folded code points
  for (size_t i = 0; i < name.size();) {
    uint32_t c;
    const size_t len = FatUtf8Decode(name, i, &c);
    if (!len) return false;
    c = Fold(c);
    // Each folded code point feeds its four bytes in, low byte first.
    for (int k = 0; k < 4; ++k) {
      h ^= (c >> (8 * k)) & 0xFF;
      h *= 1099511628211ull;
    }
    i += len;
  }
  *hash = h;
  return true;
}

bool FatHasWildcards(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// FAT_SN_CASE records that lower-case letters were raised. FAT_SN_LOSSY records that something was
// dropped, replaced or cut to fit.
int FatMakeShortName(const std::string& name, bool allowWild, uint8_t out[11], int* flagsOut) {
  int flags = 0;
  if (name.empty()) return -FAT_EINVAL;
  const size_t n = name.size();
  // The extension dot: the last '.' that is neither first nor last and has
  // no '.' beside it.
  size_t extDot = std::string::npos;
  // Scans from the end down to index 1, so a leading dot never starts an extension. In "a..b" the
  // last dot has a dot beside it, so there is no extension at all.
  for (size_t i = n; i-- > 1;) {
    if (name[i] != '.') continue;
    if (i + 1 < n && name[i - 1] != '.' && name[i + 1] != '.') extDot = i;
    break;
  }
  // Normalised copy, split into base and extension: one byte a character,
  // 0 standing for a character beyond ASCII (control characters are refused).
  std::string base, ext;
  base.reserve(n);
  for (size_t i = 0; i < n;) {
    const uint8_t b = uint8_t(name[i]);
    if (b >= 0x80) {
      uint32_t cp;
      size_t len = FatUtf8Decode(name, i, &cp);
      if (!len) return -FAT_EILSEQ;
      flags |= FAT_SN_LOSSY;
      (i > extDot && extDot != std::string::npos ? ext : base).push_back('\0');
      i += len;
      continue;
    }
    char c = char(b);
    bool toExt = extDot != std::string::npos && i > extDot;
    ++i;
    if (b < 0x20 || std::strchr("\"/:<>\\|", c)) return -FAT_EINVAL;
    if ((c == '*' || c == '?') && !allowWild) return -FAT_EINVAL;
    if (c >= 'a' && c <= 'z') {
      c = char(c - 32);
      flags |= FAT_SN_CASE;
    } else if (std::strchr("+,;=[]", c)) {
      c = '_';
      flags |= FAT_SN_LOSSY;
    } else if (c == ' ') {
      flags |= FAT_SN_LOSSY;
      continue;
    } else if (c == '.') {
      // i has already been advanced, so i - 1 is this dot's index.
      if (i - 1 == extDot) continue;  // the extension dot separates the parts
      flags |= FAT_SN_LOSSY;
      continue;
    }
    (toExt ? ext : base).push_back(c);
  }
  // fill truncates: "longfilename.text" becomes LONGFILE and TEX, with the lossy flag set.
  std::memset(out, ' ', 11);
  auto fill = [&](const std::string& part, uint8_t* dst, size_t room) {
    size_t k = 0;
    for (char piece : part) {
      if (k == room) {
        flags |= FAT_SN_LOSSY;
        break;
      }
      if (piece != '\0') {
        dst[k++] = uint8_t(piece);
      } else {
        dst[k++] = '_';
        flags |= FAT_SN_LOSSY;
      }
    }
  };
  fill(base, out, 8);
  fill(ext, out + 8, 3);
  // A base left empty is refused. For " .txt" the space is dropped and the base is blank.
  if (out[0] == ' ') return -FAT_EINVAL;
  // A first byte of 0xE5 would read as a deleted entry, so it is stored as 0x05, which
  // FatShortNameText turns back.
  if (out[0] == 0xE5) out[0] = 0x05;
  *flagsOut = flags;
  return 0;
}

void FatApplyTail(uint8_t name[11], uint32_t n) {
  char digits[12];
  int d = 0;
  char tmp[12];
  do {
    tmp[d++] = char('0' + n % 10);
    n /= 10;
  } while (n);
  for (int k = 0; k < d; ++k) digits[k] = tmp[d - 1 - k];
  // The tail takes the first padding space within the first 7 - d bytes, or else sits at byte 7 -
  // d. With n=1, README becomes README~1, and FOO with n=12 becomes FOO~12.
  const int limit = 7 - d;
  int p = limit;
  for (int i = 0; i < limit; ++i)
    if (name[i] == ' ') {
      p = i;
      break;
    }
  name[p] = '~';
  for (int k = 0; k < d; ++k) name[p + 1 + k] = uint8_t(digits[k]);
}

// "." and ".." are kept literally. Otherwise the last dot splits base from extension, and any
// earlier dot is refused.
int FatMakePattern(const std::string& name, uint8_t out[11], bool* hasWild) {
  std::memset(out, ' ', 11);
  *hasWild = false;
  if (name == "." || name == "..") {
    std::memcpy(out, name.data(), name.size());
    return 0;
  }
  const size_t dot = name.rfind('.');
  const std::string parts[2] = {name.substr(0, dot), dot == std::string::npos ? std::string() : name.substr(dot + 1)};
  const size_t rooms[2] = {8, 3};
  uint8_t* dsts[2] = {out, out + 8};
  for (int p = 0; p < 2; ++p) {
    const std::string& s = parts[p];
    size_t k = 0;
    // Characters past 8 or 3 are dropped without error.
    for (size_t i = 0; i < s.size() && k < rooms[p];) {
      const uint8_t b = uint8_t(s[i]);
      if (b >= 0x80) {
        uint32_t cp;
        size_t len = FatUtf8Decode(s, i, &cp);
        if (!len) return -FAT_EILSEQ;
        dsts[p][k++] = '_';
        i += len;
        continue;
      }
      ++i;
      if (b == '*') {
        *hasWild = true;
        while (k < rooms[p]) dsts[p][k++] = '?';
        break;
      }
      if (b == '?') *hasWild = true;
      if (b < 0x20 || std::strchr("\"+,./:;<=>[\\]|", char(b))) return -FAT_EINVAL;
      dsts[p][k++] = uint8_t(b >= 'a' && b <= 'z' ? b - 32 : b);
    }
  }
  if (out[0] == ' ') return -FAT_EINVAL;
  if (out[0] == 0xE5) out[0] = 0x05;
  return 0;
}

bool FatMatchShortPattern(const uint8_t pattern[11], const uint8_t name[11]) {
  // '?' matches any byte, padding spaces included.
  for (int i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

static bool DecodeAll(const std::string& s, std::vector<uint32_t>* out) {
  for (size_t i = 0; i < s.size();) {
    uint32_t c;
    size_t len = FatUtf8Decode(s, i, &c);
    if (!len) return false;
    out->push_back(c);
    i += len;
  }
  return true;
}

int FatMatchLongPattern(const std::string& pattern, const std::string& name) {
  // The common listing patterns match every name.
  if (pattern.find_first_not_of('*') == std::string::npos || pattern == "*.*") {
    uint32_t cp;
    for (size_t i = 0; i < name.size();) {
      size_t len = FatUtf8Decode(name, i, &cp);
      if (!len) return -FAT_EILSEQ;
      i += len;
    }
    // An empty pattern matches only an empty name.
    return pattern.empty() ? (name.empty() ? 1 : 0) : 1;
  }
  std::vector<uint32_t> p, s;
  if (!DecodeAll(pattern, &p) || !DecodeAll(name, &s)) return -FAT_EILSEQ;
  const bool nameHasDot = name.find('.') != std::string::npos;
  const size_t P = p.size(), S = s.size();
  // reach[i][j][u]: pattern[i..] can match name[j..], u = the end-of-name
  // allowance already used. Filled backwards; bounded by the name lengths.
  std::vector<uint8_t> memo((P + 1) * (S + 1) * 2, 0);
  auto at = [&](size_t i, size_t j, int u) -> uint8_t& { return memo[(i * (S + 1) + j) * 2 + u]; };
  // Filling i and j downwards, with u=1 before u=0, makes every cell read here already computed.
  for (size_t i = P + 1; i-- > 0;) {
    for (size_t j = S + 1; j-- > 0;) {
      for (int u = 1; u >= 0; --u) {
        bool r;
        if (i == P) {
          r = j == S;
        } else if (p[i] == '*') {
          r = at(i + 1, j, u) || (j < S && at(i, j + 1, u));
        } else if (j == S) {
          // At the end of a dotless name, one pattern '.' or '?' may match nothing, and u marks
          // that this has been used. So README matches "README.*" through '.' and then '*'.
          r = !nameHasDot && !u && (p[i] == '.' || p[i] == '?') && at(i + 1, j, 1);
        } else if (p[i] == '?') {
          r = at(i + 1, j + 1, u);
        } else {
          r = Fold(p[i]) == Fold(s[j]) && at(i + 1, j + 1, u);
        }
        at(i, j, u) = r;
      }
    }
  }
  return at(0, 0, 0) ? 1 : 0;
}

std::string FatShortNameText(const uint8_t* name, uint8_t caseFlags, bool applyCase) {
  uint8_t base[8], ext[3];
  std::memcpy(base, name, 8);
  std::memcpy(ext, name + 8, 3);
  if (base[0] == 0x05) base[0] = 0xE5;
  size_t bl = 8, el = 3;
  while (bl > 0 && base[bl - 1] == ' ') --bl;
  while (el > 0 && ext[el - 1] == ' ') --el;
  // Case flag 0x08 lowers the base and 0x10 lowers the extension. So "FOO     C  " with 0x10 gives
  // "FOO.c".
  if (applyCase) {
    for (size_t i = 0; i < bl; ++i)
      if ((caseFlags & 0x08) && base[i] >= 'A' && base[i] <= 'Z') base[i] = uint8_t(base[i] + 32);
    for (size_t i = 0; i < el; ++i)
      if ((caseFlags & 0x10) && ext[i] >= 'A' && ext[i] <= 'Z') ext[i] = uint8_t(ext[i] + 32);
  }
  std::string out = FatOemToUtf8(base, bl);
  // The dot appears only when the extension is non-empty.
  if (el) out += '.' + FatOemToUtf8(ext, el);
  return out;
}
