/*
 * Converts between bytes and standard Base64 text. Decoding shifts each 6-bit digit into an
 * accumulator, emits three bytes for every four digits and flushes a trailing group of two or
 * three digits at the end. Encoding packs up to three bytes into 24 bits and writes four
 * characters, using '=' for the missing bytes.
 */
#include "crypto/policy/Base64.h"

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static int DigitValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Space and the control characters 7 to 13 are ignored. That range includes tab, line feed and
// carriage return, so wrapped text decodes.
static bool IsSkipped(unsigned char c) { return c == ' ' || (c >= 7 && c <= 13); }

bool QxBase64Decode(const char* text, size_t length, std::vector<uint8_t>* out) {
  if (!out || (!text && length)) return false;
  out->clear();
  out->reserve(length / 4 * 3 + 3);
  uint32_t acc = 0;
  int digits = 0;
  bool padded = false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsSkipped(c)) continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    int v = DigitValue(c);
    // Once an '=' has been seen, any later digit rejects the text. Further '=' characters are
    // still accepted, so padding can only end the data.
    if (v < 0 || padded) return false;
    acc = (acc << 6) | uint32_t(v);
    if (++digits == 4) {
      out->push_back(uint8_t(acc >> 16));
      out->push_back(uint8_t(acc >> 8));
      out->push_back(uint8_t(acc));
      acc = 0;
      digits = 0;
    }
  }
  // One leftover digit holds only 6 bits, which is not a whole byte.
  if (digits == 1) return false;
  // Two digits hold 12 bits, and the top 8 form one byte. For "QQ": Q = 16, so acc = 16<<6 | 16 =
  // 1040, and 1040 >> 4 = 65 ('A').
  if (digits == 2) out->push_back(uint8_t(acc >> 4));
  // Three digits hold 18 bits, giving two bytes: acc >> 10 and acc >> 2, with the low 2 bits
  // dropped.
  if (digits == 3) {
    out->push_back(uint8_t(acc >> 10));
    out->push_back(uint8_t(acc >> 2));
  }
  return true;
}

void QxBase64Encode(const uint8_t* data, size_t length, std::vector<uint8_t>* text) {
  text->clear();
  for (size_t i = 0; i < length; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < length) v |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < length) v |= data[i + 2];
    text->push_back(kAlphabet[(v >> 18) & 63]);
    text->push_back(kAlphabet[(v >> 12) & 63]);
    // When the final group has fewer than three input bytes, the unused positions become '='. One
    // byte gives "XY==" and two bytes give "XYZ=".
    text->push_back(i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=');
    text->push_back(i + 2 < length ? kAlphabet[v & 63] : '=');
  }
}
