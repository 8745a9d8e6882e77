/*
 * Builds, parses and matches temporary copy names. QxPartialCopyName appends the suffix and an
 * optional counter. When that exceeds the unit or UTF-8 limit, it cuts the name and adds "~" and a
 * hash of the whole name. QxIsPartialCopyName splits a name at its last suffix.
 * QxPartialCopyBelongsTo runs the builder on a candidate and compares the result with the stored
 * temporary name, so the plain and shortened forms are matched by one rule.
 */
#include "media/PartialCopyName.h"

const char16_t kQxPartialSuffix[] = u".qvf-partial";

namespace {

constexpr size_t kMaxUnits = 254;
constexpr size_t kMaxUtf8 = 255;
// Length in UTF-16 units, without the array's terminator.
constexpr size_t kSuffixLen = sizeof kQxPartialSuffix / sizeof kQxPartialSuffix[0] - 1;

// Only ASCII a-z are folded; any other character compares exactly.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// UTF-8 length of UTF-16 text (a lone surrogate counts as the 3 bytes of
// its replacement).
size_t Utf8Length(const std::u16string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      n += 4;
      ++i;
    } else n += 3;
  }
  return n;
}

bool Fits(const std::u16string& s) { return s.size() <= kMaxUnits && Utf8Length(s) <= kMaxUtf8; }

std::u16string Tail(unsigned attempt) {
  std::u16string t(kQxPartialSuffix);
  if (attempt > 0) {
    // The counter shown is attempt + 1: attempt 1 gives "-2" and attempt 98 gives "-99".
    const unsigned n = attempt + 1;
    t.push_back(u'-');
    if (n >= 10) t.push_back(char16_t(u'0' + n / 10));
    t.push_back(char16_t(u'0' + n % 10));
  }
  return t;
}

std::u16string Hex8(uint32_t v) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string out(8, u'0');
  for (int i = 7; i >= 0; --i, v >>= 4) out[size_t(i)] = digits[v & 15];
  return out;
}

}  // namespace

uint32_t QxPartialNameHash(const std::u16string& name) {
  // 32-bit FNV-1a, fed each folded unit as its low byte and then its high byte.
  uint32_t h = 2166136261u;
  for (char16_t c : name) {
    const uint16_t u = Fold(c);
    h = (h ^ (u & 0xFF)) * 16777619u;
    h = (h ^ (u >> 8)) * 16777619u;
  }
  return h;
}

std::u16string QxPartialCopyName(const std::u16string& name, unsigned attempt) {
  const std::u16string tail = Tail(attempt);
  std::u16string full = name + tail;
  if (Fits(full)) return full;
  const std::u16string mark = u"~" + Hex8(QxPartialNameHash(name)) + tail;
  // For a 300-unit ASCII name at attempt 0 the mark is 1 + 8 + 12 = 21 units, so keep falls from
  // 254 until 233 + 21 = 254 units fits.
  size_t keep = name.size() < kMaxUnits ? name.size() : kMaxUnits;
  for (;;) {
    // Never cut a surrogate pair in two.
    if (keep > 0 && name[keep - 1] >= 0xD800 && name[keep - 1] <= 0xDBFF) {
      --keep;
      continue;
    }
    std::u16string candidate = name.substr(0, keep) + mark;
    // With keep at 0 the candidate is the mark alone.
    if (Fits(candidate) || keep == 0) return candidate;
    --keep;
  }
}

bool QxIsPartialCopyName(const std::u16string& name, QxPartialCopyOrigin* origin) {
  // The last occurrence is used, so a stem that itself contains the suffix stays whole; a suffix
  // at position 0 leaves no stem and is rejected.
  const size_t at = name.rfind(kQxPartialSuffix);
  if (at == std::u16string::npos || at == 0) return false;
  const std::u16string rest = name.substr(at + kSuffixLen);
  unsigned attempt = 0;
  if (!rest.empty()) {
    // "-2" .. "-99", no leading zero.
    if (rest.size() < 2 || rest.size() > 3 || rest[0] != u'-' || rest[1] < u'1' || rest[1] > u'9') return false;
    if (rest.size() == 3 && (rest[2] < u'0' || rest[2] > u'9')) return false;
    unsigned n = unsigned(rest[1] - u'0');
    if (rest.size() == 3) n = n * 10 + unsigned(rest[2] - u'0');
    // Rejects "-1", which the builder never produces because attempt 0 has no counter.
    if (n < 2) return false;
    attempt = n - 1;
  }
  if (origin) {
    origin->temp = name;
    origin->stem = name.substr(0, at);
    origin->attempt = attempt;
  }
  return true;
}

bool QxPartialCopyBelongsTo(const QxPartialCopyOrigin& origin, const std::u16string& candidate) {
  // The temporary name itself, or an empty name, is never its own owner.
  if (candidate.empty() || SameIgnoringCase(candidate, origin.temp)) return false;
  // A long candidate rebuilds to the same hash-bearing short name, so the shortened form is
  // matched without decoding it.
  return SameIgnoringCase(QxPartialCopyName(candidate, origin.attempt), origin.temp);
}
