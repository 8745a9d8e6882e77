// The language of the run: what the configuration says, or the user's UI
// language, as a two-letter code, and the STRINGS resource of that code.
#pragma once

#include <cstdint>
#include <string>

struct QxLanguageSources {
  // HKLM "SOFTWARE\Tarnwell\Ardentis" "LCID".
  bool bHasLcid = false;
  uint32_t uLcid = 0;
  // HKLM "SOFTWARE\Quorix\Vantrix" "Language" (ANSI).
  bool bHasLanguage = false;
  std::string strLanguage;
  // GetUserDefaultUILanguage().
  uint16_t uUiLanguage = 0x409;
};

// Two ASCII characters; "XX" when nothing was configured and the automatic
// choice found nothing either. *index (optional) gets the code's small
// index (0 EN or XX, 1 JP, 2 FR, 3 CA, 4 DE, 5 ES, 6 IT, 7 CS, 8 CT, 9 RU,
// 10 CZ, 11 PL; 0 for any other code).
std::string QxChooseLanguageCode(const QxLanguageSources& src, int* index = nullptr);

// The STRINGS resource id of a code (case-sensitive, first two characters);
// 0 when the code is in no row.
int QxLanguageResourceId(const std::string& code);

// The resource ids of all language files, English first.
extern const int kQxLanguageResourceIds[12];

#ifdef _WIN32
// The settings object of start-up: reads the sources above.
class CSkylaneSettings {
 public:
  std::string GetLanguage(int* index = nullptr) const;
  static QxLanguageSources ReadSources();
};
#endif
