/*
 * A self-contained printf engine. FormatInto copies literal text into a bounded Sink, and for each
 * directive ParseConversion reads flags, width, precision and length. ConvertOne then reads the
 * argument and renders it, for numbers by rebuilding a plain directive with CConversion and
 * handing it to snprintf. Strings and characters are rendered here so UTF-16 arguments come out as
 * UTF-8. QxFormatV writes into the caller's buffer, while QxFormatWV formats a UTF-16 format as
 * UTF-8 and converts the result back.
 */
#include "app/QxFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/Utf.h"

namespace {

// Appends to a bounded buffer; remembers when output was cut.
struct Sink {
  char* buf;
  size_t cap;
  size_t len = 0;
  // Keeps len at most cap - 1 and the buffer always terminated, dropping whatever does not fit.
  // With cap 8 and len 5, a 4-byte piece writes 2 bytes and len becomes 7; after that, every Put
  // writes nothing.
  void Put(const char* s, size_t n) {
    if (cap == 0) return;
    size_t room = cap - 1 - len;
    if (n > room) n = room;
    memcpy(buf + len, s, n);
    len += n;
    buf[len] = 0;
  }
};

size_t Len16(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// One parsed conversion directive.
struct Conversion {
  std::string flags;  // "-+ #0"
  int width = -1;     // -1: none
  int precision = -1;
  // The length modifier that was read, so ConvertOne can choose the type va_arg must read. kW is
  // the 'w' modifier for wide characters and strings.
  enum Len { kNone, kHH, kH, kL, kLL, kBigL, kJ, kZ, kT, kW } len = kNone;
  char conv = 0;
};

// Builds "%<flags><width>.<prec><lenmod><conv>" for the C library.
std::string CConversion(const Conversion& s, const char* lenmod) {
  // Example: flags "0", width 8, conversion 'X' and lenmod "ll" give "%08llX". The parsed modifier
  // is replaced by the one matching the type actually read.
  std::string f = "%" + s.flags;
  if (s.width >= 0) f += std::to_string(s.width);
  if (s.precision >= 0) f += "." + std::to_string(s.precision);
  f += lenmod;
  f += s.conv;
  return f;
}

// Pads a converted string to the width (left or right aligned).
std::string Pad(const Conversion& s, std::string v) {
  // Only the '-' flag is honoured, and padding is always spaces.
  if (s.width > 0 && v.size() < size_t(s.width)) {
    if (s.flags.find('-') != std::string::npos)
      v.append(size_t(s.width) - v.size(), ' ');
    else
      v.insert(0, size_t(s.width) - v.size(), ' ');
  }
  return v;
}

// Parses flags, width, precision and length after a '%'. Returns the
// position of the conversion character or nullptr at the end of the text.
const char* ParseConversion(const char* p, Conversion* s, va_list* ap) {
  while (*p && strchr("-+ #0", *p)) s->flags += *p++;
  // A '*' width reads an int argument. A negative one means left alignment with its absolute
  // value.
  if (*p == '*') {
    int w = va_arg(*ap, int);
    if (w < 0) {
      s->flags += '-';
      w = -w;
    }
    s->width = w;
    ++p;
  } else if (*p >= '0' && *p <= '9') {
    s->width = 0;
    while (*p >= '0' && *p <= '9') s->width = s->width * 10 + (*p++ - '0');
  }
  if (*p == '.') {
    ++p;
    s->precision = 0;
    if (*p == '*') {
      // A negative '*' precision counts as none.
      s->precision = va_arg(*ap, int);
      if (s->precision < 0) s->precision = -1;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') s->precision = s->precision * 10 + (*p++ - '0');
    }
  }
  if (p[0] == 'h' && p[1] == 'h') {
    s->len = Conversion::kHH;
    p += 2;
  } else if (p[0] == 'l' && p[1] == 'l') {
    s->len = Conversion::kLL;
    p += 2;
  } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
    s->len = Conversion::kLL;
    p += 3;
  } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
    p += 3;
  } else if (*p == 'h') {
    s->len = Conversion::kH;
    ++p;
  } else if (*p == 'l') {
    s->len = Conversion::kL;
    ++p;
  } else if (*p == 'w') {
    s->len = Conversion::kW;
    ++p;
  } else if (*p == 'L') {
    s->len = Conversion::kBigL;
    ++p;
  } else if (*p == 'j') {
    s->len = Conversion::kJ;
    ++p;
  } else if (*p == 'z' || *p == 'I') {
    s->len = Conversion::kZ;
    ++p;
  } else if (*p == 't') {
    s->len = Conversion::kT;
    ++p;
  }
  // Returns nullptr when the text ends inside a directive, so a trailing "%" or "%5" is dropped.
  if (!*p) return nullptr;
  s->conv = *p;
  return p;
}

// Converts one argument to UTF-8 text. wideStrings: "%s" takes UTF-16.
std::string ConvertOne(const Conversion& s, va_list* ap, bool wideStrings) {
  char tmp[512];
  switch (s.conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      // Each length picks the type va_arg must read so the argument list stays aligned. z and t
      // are widened to long long and printed with "ll" whatever their size, and hh and h read the
      // promoted int and narrow it.
      const bool sig = s.conv == 'd' || s.conv == 'i';
      switch (s.len) {
        case Conversion::kLL:
        case Conversion::kJ:
          if (sig)
            snprintf(tmp, sizeof tmp, CConversion(s, "ll").c_str(), (long long)va_arg(*ap, long long));
          else
            snprintf(tmp, sizeof tmp, CConversion(s, "ll").c_str(), (unsigned long long)va_arg(*ap, unsigned long long));
          break;
        case Conversion::kL:
          if (sig)
            snprintf(tmp, sizeof tmp, CConversion(s, "l").c_str(), va_arg(*ap, long));
          else
            snprintf(tmp, sizeof tmp, CConversion(s, "l").c_str(), va_arg(*ap, unsigned long));
          break;
        case Conversion::kZ:
        case Conversion::kT:
          if (sig)
            snprintf(tmp, sizeof tmp, CConversion(s, "ll").c_str(), (long long)va_arg(*ap, ptrdiff_t));
          else
            snprintf(tmp, sizeof tmp, CConversion(s, "ll").c_str(), (unsigned long long)va_arg(*ap, size_t));
          break;
        case Conversion::kHH:
          if (sig)
            snprintf(tmp, sizeof tmp, CConversion(s, "").c_str(), int((signed char)va_arg(*ap, int)));
          else
            snprintf(tmp, sizeof tmp, CConversion(s, "").c_str(), unsigned((unsigned char)va_arg(*ap, unsigned)));
          break;
        case Conversion::kH:
          if (sig)
            snprintf(tmp, sizeof tmp, CConversion(s, "").c_str(), int((short)va_arg(*ap, int)));
          else
            snprintf(tmp, sizeof tmp, CConversion(s, "").c_str(), unsigned((unsigned short)va_arg(*ap, unsigned)));
          break;
        default:
          if (sig)
            snprintf(tmp, sizeof tmp, CConversion(s, "").c_str(), va_arg(*ap, int));
          else
            snprintf(tmp, sizeof tmp, CConversion(s, "").c_str(), va_arg(*ap, unsigned));
          break;
      }
      return tmp;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (s.len == Conversion::kBigL)
        snprintf(tmp, sizeof tmp, CConversion(s, "L").c_str(), va_arg(*ap, long double));
      else
        snprintf(tmp, sizeof tmp, CConversion(s, "").c_str(), va_arg(*ap, double));
      return tmp;
    case 'p':
      // Flags and precision are not passed on here; only Pad applies the width.
      snprintf(tmp, sizeof tmp, "%p", va_arg(*ap, void*));
      return Pad(s, tmp);
    case 'c':
    case 'C': {
      // The character is wide when the conversion is upper case, the modifier is w or l, or the
      // caller asked for wide strings without h. With QxFormatW, "%s" reads a char16_t pointer and
      // "%hs" a char pointer.
      const bool wide = s.conv == 'C' || s.len == Conversion::kW || s.len == Conversion::kL || (wideStrings && s.len != Conversion::kH);
      if (wide) {
        char16_t c = char16_t(va_arg(*ap, int));
        return Pad(s, Utf16ToUtf8(std::u16string_view(&c, 1)));
      }
      return Pad(s, std::string(1, char(va_arg(*ap, int))));
    }
    case 's':
    case 'S': {
      const bool wide = s.conv == 'S' || s.len == Conversion::kW || s.len == Conversion::kL || (wideStrings && s.len != Conversion::kH);
      std::string v;
      if (wide) {
        const char16_t* w = va_arg(*ap, const char16_t*);
        if (!w) w = u"(null)";
        size_t n = Len16(w);
        // Precision limits UTF-16 units here and bytes in the narrow branch, counted before
        // conversion to UTF-8.
        if (s.precision >= 0 && size_t(s.precision) < n) n = size_t(s.precision);
        v = Utf16ToUtf8(std::u16string_view(w, n));
      } else {
        const char* a = va_arg(*ap, const char*);
        if (!a) a = "(null)";
        size_t n = strlen(a);
        if (s.precision >= 0 && size_t(s.precision) < n) n = size_t(s.precision);
        v.assign(a, n);
      }
      return Pad(s, v);
    }
    case 'n':
      // Never written through: the pointer is consumed and ignored.
      (void)va_arg(*ap, void*);
      return std::string();
    default:
      // An unknown conversion character is written as itself and reads no argument, so "%q" prints
      // "q".
      return std::string(1, s.conv);
  }
}

// The shared engine: walks the format and sends pieces to the sink.
void FormatInto(Sink& out, const char* fmt, va_list ap0, bool wideStrings) {
  va_list ap;
  // A local copy lets the helpers take its address. Taking the address of a va_list parameter does
  // not give a va_list pointer where va_list is an array type.
  va_copy(ap, ap0);
  const char* p = fmt;
  while (*p) {
    const char* pct = strchr(p, '%');
    if (!pct) {
      out.Put(p, strlen(p));
      break;
    }
    out.Put(p, size_t(pct - p));
    // "%%" writes a single percent sign.
    if (pct[1] == '%') {
      out.Put("%", 1);
      p = pct + 2;
      continue;
    }
    Conversion s;
    const char* conv = ParseConversion(pct + 1, &s, &ap);
    if (!conv) break;
    std::string v = ConvertOne(s, &ap, wideStrings);
    out.Put(v.data(), v.size());
    p = conv + 1;
  }
  va_end(ap);
}

}  // namespace

size_t QxFormatV(char* buf, size_t cap, const char* fmt, va_list ap) {
  Sink out{buf, cap};
  // The buffer is emptied first, so a null format still leaves a terminated string. With cap 0,
  // nothing is written and 0 is returned.
  if (cap) buf[0] = 0;
  if (!fmt) return 0;
  FormatInto(out, fmt, ap, false);
  return out.len;
}

size_t QxFormat(char* buf, size_t cap, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t n = QxFormatV(buf, cap, fmt, ap);
  va_end(ap);
  return n;
}

std::u16string QxFormatWV(const char16_t* fmt, va_list ap) {
  if (!fmt) return std::u16string();
  std::string f8 = Utf16ToUtf8(fmt);
  // Output is capped at 8191 UTF-8 bytes, since the Sink keeps the last byte for the terminator.
  // The string is then cut to what was written.
  std::string buf(8192, '\0');
  Sink out{&buf[0], buf.size()};
  FormatInto(out, f8.c_str(), ap, true);
  buf.resize(out.len);
  return Utf8ToUtf16(buf);
}

std::u16string QxFormatW(const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::u16string r = QxFormatWV(fmt, ap);
  va_end(ap);
  return r;
}
