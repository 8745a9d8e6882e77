/*
 * Reads the file version out of raw version-resource bytes and fills it into the About text.
 */
#include "ui/AboutText.h"

#include "platform/Endian.h"
#include "ui/UiServices.h"

namespace {
// VS_FIXEDFILEINFO: signature, struct version, then the file version as
// two double-words (most, least significant).
constexpr uint32_t kFixedSignature = 0xFEEF04BDu;
constexpr size_t kOffMs = 8;
constexpr size_t kOffLs = 12;
constexpr size_t kFixedSize = 52;
}  // namespace

bool ParseFileVersion(const uint8_t* data, size_t size, SFileVersion* out) {
  *out = SFileVersion();
  if (!data) return false;
  // Scans at 4-byte steps, and only where a whole 52-byte fixed block fits within size, so the
  // reads at +8 and +12 stay in bounds.
  for (size_t at = 0; at + kFixedSize <= size; at += 4) {
    if (LoadLE32(data + at) != kFixedSignature) continue;
    const uint32_t ms = LoadLE32(data + at + kOffMs);
    const uint32_t ls = LoadLE32(data + at + kOffLs);
    // For ms 0x00080002 and ls 0x00000007 the version is 8.2.7; the high word of ls is not used.
    out->major = uint16_t(ms >> 16);
    out->minor = uint16_t(ms & 0xFFFF);
    out->build = uint16_t(ls & 0xFFFF);
    return true;
  }
  return false;
}

std::u16string AboutText(const SFileVersion& v) {
  std::u16string text = UiText(u"$ID_ABT_TEXT");
  // Calls UiFormatInt once each for major, minor and build, in that order, on the localized text.
  text = UiFormatInt(text, v.major);
  text = UiFormatInt(text, v.minor);
  return UiFormatInt(text, v.build);
}
