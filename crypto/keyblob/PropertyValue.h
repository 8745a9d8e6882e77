// One value of the key blob's property tree: a type code and its data.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/keyblob/SecureBytes.h"

enum : uint32_t {
  PROP_EMPTY = 0,
  PROP_INT = 1,    // 32-bit signed integer
  PROP_TEXT = 2,   // UTF-16LE with one terminating zero character
  PROP_BYTES = 3,  // any bytes
  PROP_INT2 = 4,   // 32-bit integer, the type the writer uses
  PROP_BYTES2 = 5, // any bytes
  PROP_TYPE_MAX = 5,
};

class CPropertyValue {
 public:
  CPropertyValue() = default;

  static CPropertyValue FromInt(int32_t v);
  static CPropertyValue FromText(const std::u16string& text);
  static CPropertyValue FromBytes(const uint8_t* p, size_t n);
  static CPropertyValue FromRaw(uint32_t type, int32_t intValue, const uint8_t* p, size_t n);

  uint32_t Type() const { return m_dwType; }
  bool IsInt() const { return m_dwType == PROP_INT || m_dwType == PROP_INT2; }
  // The stored integer of types 1 and 4.
  int32_t RawInt() const { return m_nInt; }
  // The stored data bytes of types 2, 3 and 5.
  const QxSecureBytes& Data() const { return m_vData; }

  // Conversions as every reader of the blob sees the value.
  int32_t AsInt() const;
  std::u16string AsText() const;
  QxSecureBytes AsBytes() const;

 private:
  uint32_t m_dwType = PROP_EMPTY;
  int32_t m_nInt = 0;
  QxSecureBytes m_vData;
};

// Decimal number at the start of a text: leading blanks, an optional sign,
// digits; stops at the first other character; clamps to the 32-bit range.
int32_t QxParseDecimal16(const std::u16string& text);
