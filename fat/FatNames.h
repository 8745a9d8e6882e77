// Names inside the FAT engine: UTF-8 decoding, case-insensitive comparison,
// short 8.3 names and their numeric tails, short patterns and wildcard
// matching of long names.
#pragma once

#include <cstdint>
#include <string>

// Decodes one UTF-8 sequence at s[i]; returns its length (0 when malformed:
// overlong, surrogate, beyond U+10FFFF, truncated).
size_t FatUtf8Decode(const std::string& s, size_t i, uint32_t* cp);
// Strict conversions; FAT_EILSEQ on malformed input.
int FatUtf8ToUtf16(const std::string& s, std::u16string* out);
int FatUtf16ToUtf8(const char16_t* units, size_t count, std::string* out);

// Case-insensitive equality: ASCII by upper case, the rest through the simple
// lower-case mapping. FAT_EILSEQ for malformed UTF-8, else 1 equal / 0 not.
int FatNameEquals(const std::string& a, const std::string& b);
// Hash of a name's folded code points: names that FatNameEquals finds equal
// hash alike. False for malformed UTF-8 (such a name equals nothing).
bool FatNameFoldHash(const std::string& name, uint64_t* hash);

enum : int { FAT_SN_CASE = 1, FAT_SN_LOSSY = 2 };
// 11-byte short name of a long name; flags FAT_SN_CASE / FAT_SN_LOSSY.
int FatMakeShortName(const std::string& longName, bool allowWildcards, uint8_t out[11], int* flags);
// Puts the numeric tail "~n" into the base of a short name.
void FatApplyTail(uint8_t name[11], uint32_t n);
// 11-byte pattern of a name (wildcards '*' and '?'); *hasWild tells whether
// any was present.
int FatMakePattern(const std::string& name, uint8_t out[11], bool* hasWild);
bool FatMatchShortPattern(const uint8_t pattern[11], const uint8_t name[11]);
// Wildcard match of a long name; FAT_EILSEQ for malformed UTF-8.
int FatMatchLongPattern(const std::string& pattern, const std::string& name);
bool FatHasWildcards(const std::string& name);

// "BASE.EXT" text of a stored short name (OEM bytes shown as UTF-8), and the
// same with the stored case flags applied.
std::string FatShortNameText(const uint8_t* name11, uint8_t caseFlags, bool applyCase);
