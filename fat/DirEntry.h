// The 32-byte FAT directory entry and the long-name entry that precedes it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Win32Compat.h"

namespace FatDir {
constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kName = 0;  // 8 bytes base + 3 bytes extension
constexpr uint32_t kAttr = 11;
constexpr uint32_t kCaseFlags = 12;
constexpr uint32_t kCreateTenths = 13;
constexpr uint32_t kCreateTime = 14;
constexpr uint32_t kCreateDate = 16;
constexpr uint32_t kAccessDate = 18;
constexpr uint32_t kClusterHigh = 20;
constexpr uint32_t kWriteTime = 22;
constexpr uint32_t kWriteDate = 24;
constexpr uint32_t kClusterLow = 26;
constexpr uint32_t kSize = 28;

constexpr uint8_t kEndMarker = 0x00;
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kE5Escape = 0x05;

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kAttrLongName = 0x0F;

constexpr uint8_t kCaseLowerBase = 0x08;
constexpr uint8_t kCaseLowerExt = 0x10;

// Long-name entry.
constexpr uint32_t kLfnSeq = 0;
constexpr uint32_t kLfnChars1 = 1;   // 5 units
constexpr uint32_t kLfnAttr = 11;
constexpr uint32_t kLfnType = 12;
constexpr uint32_t kLfnChecksum = 13;
constexpr uint32_t kLfnChars2 = 14;  // 6 units
constexpr uint32_t kLfnCluster = 26;
constexpr uint32_t kLfnChars3 = 28;  // 2 units
constexpr uint8_t kLfnLast = 0x40;
constexpr uint32_t kLfnUnits = 13;
constexpr uint32_t kMaxLongUnits = 254;

const char kDotName[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const char kDotDotName[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
}  // namespace FatDir

uint32_t FatEntryCluster(const uint8_t* e);
void FatEntrySetCluster(uint8_t* e, uint32_t c);
uint32_t FatEntrySize(const uint8_t* e);
void FatEntrySetSize(uint8_t* e, uint32_t size);
bool FatEntryIsDotName(const uint8_t* e);  // "." or ".."

// Short-name checksum stored in each long-name entry.
uint8_t FatShortNameChecksum(const uint8_t* name11);

// Index'th 13-unit part of a long name (index 0 = units 1..13) into entry e.
void FatLfnBuild(uint8_t* e, const std::u16string& name, uint32_t index, bool last, uint8_t checksum);
// The 13 units of a long-name entry.
void FatLfnUnits(const uint8_t* e, char16_t out[13]);

// MS-DOS date and time of local time, and back. Dates before 1980 or after
// 2107 are refused by the encoder.
bool FatEncodeDosTime(const SYSTEMTIME& st, uint16_t* date, uint16_t* time);
void FatDecodeDosTime(uint16_t date, uint16_t time, SYSTEMTIME* st);
// The local time entries are stamped with: the host's clock, or a fixed one
// that tests set to compare images byte for byte (nullptr: the host's).
SYSTEMTIME FatLocalNow();
void FatSetClockForTests(SYSTEMTIME (*now)());
// Stamps creation, write and access with the current local time.
void FatEntryStampNew(uint8_t* e);
// FILETIME of a DOS date and time, taken as they stand (no time-zone shift).
FILETIME FatDosToFileTime(uint16_t date, uint16_t time);
bool FatFileTimeToDos(const FILETIME& ft, uint16_t* date, uint16_t* time);
