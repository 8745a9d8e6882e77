/*
 * Picks a two-letter language code from three sources in order: the LCID table, then the
 * configured Language string unless it starts with "xx" in any case, then the user's UI language.
 * The small index and the STRINGS resource id are then looked up from the code in separate tables.
 */
#include "app/LanguageChoice.h"

#include <cctype>

const int kQxLanguageResourceIds[12] = {234, 237, 239, 240, 241, 242, 243, 244, 245, 246, 247, 343};

namespace {
const struct {
  const char* code;
  int id;
} kCodeToResource[] = {
    {"XX", 234}, {"EN", 234}, {"FR", 237}, {"CA", 240}, {"DE", 245}, {"IT", 244}, {"ES", 243},
    {"CS", 241}, {"CT", 242}, {"JP", 239}, {"RU", 246}, {"CZ", 247}, {"PL", 343},
};

const struct {
  uint32_t lcid;
  const char* code;
} kLcidToCode[] = {
    {0x409, "EN"}, {0x10411, "JP"}, {0x40C, "FR"}, {0xC0C, "FR"}, {0x407, "DE"}, {0x40A, "ES"},
    {0x410, "IT"}, {0x804, "CS"},   {0x404, "CT"}, {0x419, "RU"}, {0x405, "CZ"}, {0x415, "PL"},
};

const char* const kIndexOrder[] = {"EN", "JP", "FR", "CA", "DE", "ES", "IT", "CS", "CT", "RU", "CZ", "PL"};

// Any code not in kIndexOrder, "XX" included, gets index 0, the same as "EN".
int IndexOf(const std::string& code) {
  for (int i = 0; i < 12; ++i)
    if (code == kIndexOrder[i]) return i;
  return 0;
}

std::string FromUiLanguage(uint16_t lang) {
  // The low 10 bits are the primary language and the rest the sublanguage. 0x0C0C gives primary
  // 0x0C and sub 3, so "CA"; 0x040C gives sub 1, so "FR".
  const unsigned primary = lang & 0x3FF;
  const unsigned sub = lang >> 10;
  switch (primary) {
    case 0x07:
      return "DE";
    case 0x09:
      return "EN";
    case 0x0A:
      return "ES";
    case 0x0C:
      return sub == 3 ? "CA" : "FR";
    case 0x04:
      if (sub == 2) return "CS";
      if (sub == 1) return "CT";
      // Any other sublanguage of primary 0x04 gives "XX", which maps to resource 234.
      return "XX";
    case 0x10:
      return "IT";
    case 0x11:
      return "JP";
    case 0x15:
      return "PL";
    default:
      return "EN";
  }
}
}  // namespace

std::string QxChooseLanguageCode(const QxLanguageSources& src, int* index) {
  std::string code = "XX";
  bool found = false;
  if (src.bHasLcid) {
    for (const auto& row : kLcidToCode) {
      if (row.lcid == src.uLcid) {
        code = row.code;
        found = true;
        break;
      }
    }
  }
  if (!found && src.bHasLanguage) {
    const std::string& v = src.strLanguage;
    const char c0 = v.size() > 0 ? v[0] : 0;
    const char c1 = v.size() > 1 ? v[1] : 0;
    // Only the first two characters count: "xX" and "XXL" both select the automatic choice.
    const bool automatic = tolower((unsigned char)c0) == 'x' && tolower((unsigned char)c1) == 'x';
    if (!automatic) {
      // The configured characters are kept as given, with no case change.
      code.assign(1, c0);
      if (c0) code += c1;
      found = true;
    }
  }
  if (!found) code = FromUiLanguage(src.uUiLanguage);
  if (index) *index = IndexOf(code);
  return code;
}

int QxLanguageResourceId(const std::string& code) {
  if (code.size() < 2) return 0;
  // Only the first two characters are compared, so "ENx" maps to 234.
  for (const auto& row : kCodeToResource)
    if (code[0] == row.code[0] && code[1] == row.code[1]) return row.id;
  return 0;
}
