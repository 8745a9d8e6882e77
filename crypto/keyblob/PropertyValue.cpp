/*
 * Builds values of each type and converts between them on read. Integers keep their number in a
 * separate field, and the other types keep raw bytes. Each conversion therefore picks its result
 * by type: text parses as a decimal number, an integer prints as decimal text, and only the two
 * byte types give bytes.
 */
#include "crypto/keyblob/PropertyValue.h"

#include <climits>

CPropertyValue CPropertyValue::FromInt(int32_t v) {
  CPropertyValue r;
  // Always type 4, never type 1.
  r.m_dwType = PROP_INT2;
  r.m_nInt = v;
  return r;
}

CPropertyValue CPropertyValue::FromText(const std::u16string& text) {
  CPropertyValue r;
  r.m_dwType = PROP_TEXT;
  if (!text.empty()) {
    // Two little-endian bytes per unit plus a zero terminator; empty text stores no bytes, which
    // matches the reader's size-0 case. Example: u"AES" gives 8 bytes.
    r.m_vData.resize((text.size() + 1) * 2);
    for (size_t i = 0; i < text.size(); ++i) {
      r.m_vData[2 * i] = uint8_t(text[i]);
      r.m_vData[2 * i + 1] = uint8_t(text[i] >> 8);
    }
  }
  return r;
}

CPropertyValue CPropertyValue::FromBytes(const uint8_t* p, size_t n) {
  CPropertyValue r;
  r.m_dwType = PROP_BYTES;
  // Zero length leaves the data empty without reading p.
  if (n) r.m_vData.assign(p, p + n);
  return r;
}

CPropertyValue CPropertyValue::FromRaw(uint32_t type, int32_t intValue, const uint8_t* p, size_t n) {
  CPropertyValue r;
  r.m_dwType = type;
  r.m_nInt = intValue;
  if (n) r.m_vData.assign(p, p + n);
  return r;
}

int32_t QxParseDecimal16(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    neg = text[i] == u'-';
    ++i;
  }
  int64_t v = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i] - u'0');
    // Capped at INT_MAX + 1, so long digit runs cannot overflow and "-2147483648" still reaches
    // INT_MIN.
    if (v > int64_t(INT_MAX) + 1) v = int64_t(INT_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return int32_t(v);
}

int32_t CPropertyValue::AsInt() const {
  switch (m_dwType) {
    case PROP_INT:
    case PROP_INT2:
      return m_nInt;
    case PROP_TEXT:
      return QxParseDecimal16(AsText());
    case PROP_BYTES:
      // A byte value gives its first byte, 0 to 255.
      return m_vData.empty() ? 0 : m_vData[0];
    default:
      return 0;
  }
}

std::u16string CPropertyValue::AsText() const {
  if (m_dwType == PROP_INT || m_dwType == PROP_INT2) {
    std::string s = std::to_string(m_nInt);
    return std::u16string(s.begin(), s.end());
  }
  if (m_dwType != PROP_TEXT) return std::u16string();
  std::u16string out;
  // Stops at the first zero unit; an odd trailing byte is ignored.
  for (size_t i = 0; i + 1 < m_vData.size(); i += 2) {
    char16_t c = char16_t(m_vData[i] | (m_vData[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

QxSecureBytes CPropertyValue::AsBytes() const {
  if (m_dwType == PROP_BYTES || m_dwType == PROP_BYTES2) return m_vData;
  return QxSecureBytes();
}
