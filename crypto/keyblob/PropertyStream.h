// The serialised form of a property node (little-endian, depth-first):
//   magic 0x2214000v (version v = 0 or 1 read, 1 written), name length (16
//   bits), name, value word (type in the top 4 bits, data size in the low 28),
//   data, flag byte, child count (signed 32 bits), children.
// Reader and writer are exact mirrors: what the reader accepts from a stream
// the writer made, the writer writes again byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/keyblob/PropertyNode.h"

// Status values of the stream, the platform's COM codes.
enum : uint32_t {
  QX_S_OK = 0,
  QX_E_POINTER = 0x80004003u,
  QX_E_FAIL = 0x80004005u,
  QX_E_OUTOFMEMORY = 0x8007000Eu,
};

constexpr uint32_t kPropertyStreamMagic = 0x22140001u;
// Nodes deeper than this are refused; the blob and the policy need four.
constexpr int kPropertyStreamMaxDepth = 32;

class CPropertyStreamReader {
 public:
  CPropertyStreamReader(const uint8_t* data, size_t length) : m_pData(data), m_nLength(length) {}
  // Reads one node (with its children) into *node.
  uint32_t ReadNode(CPropertyNode* node);
  size_t Position() const { return m_nPos; }

 private:
  uint32_t ReadNodeAt(CPropertyNode* node, int depth);
  bool Take(void* out, size_t n);
  const uint8_t* m_pData;
  size_t m_nLength;
  size_t m_nPos = 0;
};

class CPropertyStreamWriter {
 public:
  // Appends the stream of node to *out. QX_E_FAIL for a node the format cannot
  // hold (name over 65535 bytes, data over 2^28 - 1 bytes, type above 5).
  static uint32_t WriteNode(const CPropertyNode& node, QxSecureBytes* out);
};
